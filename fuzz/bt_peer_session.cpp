// Fuzz target of a BitTorrent peer's session: a byte stream from the remote decoded by
// the BitTorrent codec (on an in-memory link pair) into a bt_peer on a scripted task,
// fed in chunks with a tick and sometimes a scheduler command between chunks. Nothing
// may crash or read out of bounds; the task's downloading- and uploading-peer counts
// stay 0 or 1 while the peer lives and return to 0 when it is released.
//
// Input: byte 0 bit 0 puts a valid handshake for the task in front of the stream, bit 1
// makes the peer passive, bits 2-3 pick the task's piece count (0, 1, 10, 77), bits 4-5
// the task's if_download answer (0, -1, -2, -3), bit 6 if_join_new_peer, bit 7
// if_upload; byte 1 seeds the chunk sizes and commands; the rest is the stream.
// links: dransel_peer_link
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"

#include "../tests/Dransel/peer/doubles/link_pair.hpp"
#include "../tests/Dransel/peer/doubles/scripted_task.hpp"
#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace libvelmora::peer;
using libvelmora::peer::testing::link_pair;
using libvelmora::peer::testing::scripted_task;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("bt_peer_session", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint8_t const flags = data[0];
    std::uint32_t seed = data[1] | 1u;
    static int const pieces[] = {0, 1, 10, 77};
    static int const answers[] = {0, -1, -2, -3};

    scripted_task task(pieces[(flags >> 2) & 3]);
    task.if_download_rc = answers[(flags >> 4) & 3];
    task.if_join_ok = flags & 0x40;
    task.if_upload_ok = flags & 0x80;

    std::string stream;
    if (flags & 1) {
        std::string const id = "-TR3000-fuzzfuzzfuzz";
        bt_handshake const h(task.info_hash.data(), 20, id.data(), 20);
        stream.assign(h.data(), bt_handshake::size);
    }
    stream.append(reinterpret_cast<char const*>(data + 2), size - 2);

    link_pair link{protocol_bt};
    libvelmora::utility::peer_link_node node;
    node.peer_type = libvelmora::utility::peer_link_node::type_bt_peer;
    node.public_ip_ = 0x7F000009u;
    auto* peer = new bt_peer((flags & 2) ? peer_mode_passive : peer_mode_active, link.a, &task, node);

    int counters[32] = {};
    std::size_t at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t const chunk = 1 + (seed >> 16) % 97;
        link.a->inject(stream.substr(at, chunk));
        at += chunk;
        if (((seed >> 8) & 15) == 0) peer->set_ctl_cmd(static_cast<int>((seed >> 12) & 3), 40);
        peer->do_run(counters, 32);
        check(task.downloading_peers == 0 || task.downloading_peers == 1);
        check(task.uploading_peers == 0 || task.uploading_peers == 1);
        check(peer->get_req_window().get_req() >= 0);
    }
    for (int i = 0; i < 4; ++i) peer->do_run(counters, 32);
    for (int c : counters) check(c >= 0);
    peer->release();
    check(task.downloading_peers == 0 && task.uploading_peers == 0);
    return 0;
}
