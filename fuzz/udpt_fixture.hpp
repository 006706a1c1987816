// Set-up shared by the fuzz targets of the udpt connection set: the engine's clock
// replaced by a virtual one and HOME pointed at a private folder (once per run),
// passes of the set on that clock, and the packets and messages the targets feed.
#pragma once

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"
#include "base/Clock.hpp"
#include "temp_folder.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz_support {

// The virtual clock every pass advances; set by init_udpt_engine.
inline platform::VirtualClock* udpt_clock = nullptr;

// From LLVMFuzzerInitialize: a private HOME named after the target and the virtual clock.
inline void init_udpt_engine(char const* name) {
    temp_folder(name, true);
    udpt_clock = new platform::VirtualClock;
    platform::setClock(udpt_clock);
}

// Moves the clock on by `ms`, then runs one pass of the set.
inline void udpt_pass(libvelmora::net_io::udpts* set, int ms) {
    udpt_clock->advance(std::chrono::milliseconds(ms));
    set->run_pass();
}

// A received packet of `cmd` from (ip, port) with `seq`; with len > 0 its content is
// `len` bytes: the first `have` from `bytes`, the rest `fill`.
inline libvelmora::net_io::udpt_packet* udpt_received(int cmd, std::uint16_t port, std::uint32_t ip, int seq,
                                                     int len = 0, unsigned char const* bytes = nullptr,
                                                     std::size_t have = 0, unsigned char fill = 0) {
    auto* p = libvelmora::net_io::udpt_packet::produce_packet(cmd, port, ip, seq);
    if (len > 0) {
        auto* buf = new unsigned char[static_cast<std::size_t>(len)];
        std::memset(buf, fill, static_cast<std::size_t>(len));
        if (have > 0) std::memcpy(buf, bytes, have);
        p->set_content(buf, len);
    }
    return p;
}

// A message of `type` for the upper layer to post, with `payload` bytes of `fill`.
inline libvelmora::net_io::net_io_packet* udpt_message(int type, int payload, char fill) {
    auto* p = new libvelmora::net_io::net_io_packet;
    p->msg.type = type;
    if (payload > 0) {
        char* b = new char[static_cast<std::size_t>(payload)];
        std::memset(b, fill, static_cast<std::size_t>(payload));
        p->msg.attach_payload(b, payload);
    }
    return p;
}

}  // namespace fuzz_support
