// Fuzz target of the task tracker reply parser: parser::parse over arbitrary bytes
// into a task context with a recording receiver. Checks: no crash or sanitizer report;
// the result is one of the three parse results; a rejected reply reached the receiver
// not at all.
//
// Input: byte 0 bit 0 the context's transport (TCP or UDP); bit 1 makes the rest a
// clear reply that is scrambled first (total length and scrambled length filled in),
// so the parsers behind the scrambler see the bytes; without it the rest goes as it
// is.
// links: dransel_p2p
#include "libvelmora/p2p/krovs_tas.hpp"
#include "libvelmora/p2p/tas_context.hpp"
#include "libvelmora/p2p/tas_messages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace p2p = libvelmora::p2p;

namespace {

struct counting_receiver : p2p::i_task_receiver {
    int heard = 0;
    int notify_task_failure(std::string const&, std::uint32_t, char const*) override { return ++heard, 0; }
    int notify_peers(std::string const&, p2p::announce_notify_t const& n, int, short) override {
        for (auto const* p : n.peers) heard += p->nat_type == 255 ? 0 : 1;
        return ++heard, 0;
    }
    int notify_task_state(p2p::scp_notify_t const& n) override { return heard += static_cast<int>(n.items.size()) + 1, 0; }
    int notify_report_tracker(std::string const&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return ++heard, 0;
    }
    int notify_log(std::string const&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return ++heard, 0;
    }
    int notify_redirect(std::string const&, std::uint32_t, std::uint32_t) override { return ++heard, 0; }
};

struct empty_queryer : p2p::i_task_queryer {
    int query_task_state(std::string const&, p2p::task_info_t&) override { return 0; }
    int query_client_info(p2p::peer_info_t&) override { return 0; }
    int query_if_need_track(std::string const&, bool&) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static p2p::parser parser;
    counting_receiver receiver;
    empty_queryer queryer;
    p2p::tas_context_single ctx(0, "0123456789abcdefghij", 0x7F000001, 8080, &receiver, &queryer, 0, data[0] & 1, 0);
    // Exactly the reply's bytes on the heap: any access past them is caught.
    std::vector<char> reply(data + 1, data + size);
    const int len = static_cast<int>(reply.size());
    if ((data[0] & 2) != 0 && len >= 16) {
        auto* m = reinterpret_cast<unsigned char*>(reply.data());
        for (int k = 0; k < 4; ++k) m[4 + k] = static_cast<unsigned char>(static_cast<std::uint32_t>(len) >> (24 - 8 * k));
        const int n = std::min(len, 255);
        if (p2p::krovs_tas::encrypt(m, len, n) != n) std::abort();
    }
    const int result = parser.parse(reply.empty() ? nullptr : reply.data(), len, &ctx);
    if (result != p2p::tas_reply_done && result != p2p::tas_reply_redirected && result != p2p::tas_reply_rejected)
        std::abort();
    if (result == p2p::tas_reply_rejected && receiver.heard != 0) std::abort();
    return 0;
}
