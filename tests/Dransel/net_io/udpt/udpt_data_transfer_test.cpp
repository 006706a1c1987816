// A whole transfer between two connections of one set over the simulated wire with
// loss, duplication and reordering, on the virtual clock: the test plays the upper
// layer on both ends (requests 16 KiB sub-pieces in random order, cancels some and
// asks again, answers block requests from a seeded source, collects delivered pieces)
// and checks the reassembled data equals the source with no stall; and a transfer of
// minutes, paced by one posted receive a side as the udpt transmit keeps it, with
// requests withdrawn and asked again at once, that must keep delivering right pieces.
#include "libvelmora/net_io/udpt/udpt_send_req.hpp"

#include "udpt_peer.hpp"
#include "udpt_wire.hpp"

#include <gtest/gtest.h>

#include <set>

namespace udpt_test {
namespace data_transfer {

constexpr std::uint32_t sub_len = 16384;
constexpr std::uint32_t piece_len = 4 * sub_len;

// Piece index and offset of sub-piece number sub (four to a piece).
std::pair<std::uint32_t, std::uint32_t> where(std::uint64_t sub) {
    return {static_cast<std::uint32_t>(sub * sub_len / piece_len), static_cast<std::uint32_t>(sub * sub_len % piece_len)};
}

// The upper layer's request (message type 6) for sub-piece number sub.
net_io_packet* sub_request(std::uint64_t sub) {
    auto [idx, off] = where(sub);
    auto* p = message(6);
    p->msg.set_index(idx);
    p->msg.set_begin(off);
    p->msg.set_length(sub_len);
    return p;
}

struct transfer_case {
    std::uint32_t seed;
    double loss;
    double dup;
    std::size_t bytes;
};

class udpt_transfer : public ::testing::TestWithParam<transfer_case> {};

TEST_P(udpt_transfer, ReassembledDataEqualsTheSource) {
    const transfer_case c = GetParam();
    wire_model m;
    m.loss = c.loss;
    m.duplicate = c.dup;
    m.jitter_ms = 30;
    m.long_delay = 0.01;
    m.long_delay_ms = 400;
    udpt_bench b(c.seed, m);
    b.wire->keep_log = false;
    b.keep_completions = false;
    ASSERT_TRUE(b.open_pair(A, B));
    const std::uint64_t down_key = get_ip_port_idx(A.ip, A.port);
    const std::uint64_t up_key = get_ip_port_idx(B.ip, B.port);

    std::mt19937 rng(c.seed);
    std::string source(c.bytes, '\0');
    for (auto& ch : source) ch = static_cast<char>(rng() & 0xff);
    const std::size_t subs = c.bytes / sub_len;
    std::vector<std::size_t> order(subs);
    for (std::size_t i = 0; i < subs; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);

    std::string got(c.bytes, '\0');
    std::vector<bool> have(subs, false);
    std::size_t delivered = 0;
    std::size_t duplicates = 0;
    std::set<std::size_t> outstanding;
    std::vector<std::size_t> asked_again;
    std::size_t next = 0;
    std::size_t cancels = 0;

    auto ask = [&](std::size_t sub) {
        b.post(A, sub_request(sub), udpt_irp_send);
        outstanding.insert(sub);
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> block_requests;
    b.on_completion = [&](completion const& done) {
        if (done.kind != udpt_irp_receive || done.packet == nullptr) return;
        if (done.key == up_key && done.type == 6)
            block_requests.emplace_back(done.packet->msg.index(), done.packet->msg.begin());
        if (done.key == down_key && done.type == 7) {
            const std::size_t sub = (done.packet->msg.index() * piece_len + done.packet->msg.begin()) / sub_len;
            if (sub < subs && !have[sub] && done.payload.size() == sub_len) {
                have[sub] = true;
                got.replace(sub * sub_len, sub_len, done.payload);
                ++delivered;
            } else {
                ++duplicates;
            }
            outstanding.erase(sub);
        }
    };
    // The peer protocol's handshake opens the control channel's deliveries.
    b.post(A, message(10, handshake_bytes("transfer")), udpt_irp_send);
    for (int i = 0; i < 8; ++i) b.post(A, message(-1), udpt_irp_receive);
    b.post(B, message(-1), udpt_irp_receive);
    const std::int64_t deadline = b.now() + 600000;
    while (delivered < subs && b.now() < deadline) {
        while (outstanding.size() < 16 && (next < subs || !asked_again.empty())) {
            if (!asked_again.empty()) {
                ask(asked_again.back());
                asked_again.pop_back();
            } else {
                ask(order[next++]);
            }
        }
        // Now and then the downloader withdraws one request and asks for it later.
        if (!outstanding.empty() && rng() % 200 == 0) {
            const std::size_t sub = *std::next(outstanding.begin(), static_cast<long>(rng() % outstanding.size()));
            if (!have[sub]) {
                auto [idx, off] = where(sub);
                b.conn(A)->cancel_irp(static_cast<int>(idx), static_cast<int>(off), static_cast<int>(sub_len));
                outstanding.erase(sub);
                asked_again.push_back(sub);
                ++cancels;
            }
        }
        b.pass();
        // The upper layer of the serving side answers its block requests, and both
        // keep receives posted.
        for (auto [idx, off] : block_requests) {
            const std::size_t at = static_cast<std::size_t>(idx) * piece_len + off;
            auto* p = message(7, source.substr(at, sub_len));
            p->msg.set_index(idx);
            p->msg.set_begin(off);
            b.post(B, p, udpt_irp_send);
        }
        while (udpt_peer::posted_receives(*b.conn(B)) < 1) b.post(B, message(-1), udpt_irp_receive);
        while (udpt_peer::posted_receives(*b.conn(A)) < 8) b.post(A, message(-1), udpt_irp_receive);
        block_requests.clear();
    }
    EXPECT_EQ(delivered, subs) << "stalled at " << b.now() << " ms";
    // A control message after the data still reaches the serving side.
    b.post(A, message(4, "after the data"), udpt_irp_send);
    bool control_arrived = false;
    b.on_completion = [&](completion const& done) {
        if (done.kind == udpt_irp_receive && done.key == up_key && done.payload == "after the data") control_arrived = true;
    };
    EXPECT_TRUE(b.run_until([&] { return control_arrived; }, 20000));
    auto& g = b.set->get_global_meter();
    std::printf("transfer: %zu sub-pieces in %lld ms, %zu cancelled, %u minipieces sent, %u lost, %u timeout and %u "
                "ageing resends, limit %u\n",
                subs, static_cast<long long>(b.now() - deadline + 600000), cancels, g.send_packet, g.loss_packet,
                g.send_timeout_req, g.send_age_req, b.set->get_total_upload_rate_limit());
    EXPECT_TRUE(got == source);
    EXPECT_GT(b.set->get_global_meter().send_packet, 0u);
    EXPECT_GE(b.set->get_total_upload_rate_limit(), 40000u);
}

INSTANTIATE_TEST_SUITE_P(wire, udpt_transfer,
                         ::testing::Values(transfer_case{1, 0.0, 0.0, 512 * 1024}, transfer_case{2, 0.01, 0.01, 2 * 1024 * 1024},
                                           transfer_case{3, 0.05, 0.02, 2 * 1024 * 1024}),
                         [](auto const& info) {
                             return "seed_" + std::to_string(info.param.seed) + "_loss_" +
                                    std::to_string(static_cast<int>(info.param.loss * 100));
                         });

// A transfer that runs for minutes of virtual time, paced as a peer over its udpt
// transmit drives it: one receive posted on each side and posted again only after the
// previous one came back, 16 sub-pieces asked for in ascending order with no end (each
// sub-piece's bytes are a function of its place, checked as it arrives), and now and
// then one withdrawn and asked for again at once, over a wire with some loss,
// duplication and reordering. Deliveries must go on through the whole run, each piece
// whole and right: a rule that stops the link after a while (a clock, a limit or a
// counter that ages or saturates, requests lost to a withdrawal) shows as a gap.
TEST(udpt_transfer_long, KeepsDeliveringForMinutesWithWithdrawals) {
    wire_model m;
    m.loss = 0.01;
    m.duplicate = 0.01;
    m.jitter_ms = 30;
    udpt_bench b(7, m);
    b.wire->keep_log = false;
    b.keep_completions = false;
    ASSERT_TRUE(b.open_pair(A, B));
    const std::uint64_t down_key = get_ip_port_idx(A.ip, A.port);
    const std::uint64_t up_key = get_ip_port_idx(B.ip, B.port);
    auto bytes_of = [](std::uint64_t sub) {
        std::string s(sub_len, '\0');
        std::uint32_t x = static_cast<std::uint32_t>(sub * 2654435761u) | 1u;
        for (auto& ch : s) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            ch = static_cast<char>(x & 0xff);
        }
        return s;
    };
    std::mt19937 rng(7);
    std::set<std::uint64_t> outstanding;
    std::uint64_t next = 0;
    std::uint64_t delivered = 0;
    std::uint64_t bad = 0;
    std::uint64_t withdrawn = 0;
    int receives_back_a = 0;
    int receives_back_b = 0;
    std::int64_t last_delivery = b.now();
    std::int64_t longest_gap = 0;
    std::int64_t gap_at = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> block_requests;
    b.on_completion = [&](completion const& done) {
        if (done.kind != udpt_irp_receive || done.packet == nullptr) return;
        if (done.key == up_key) {
            ++receives_back_b;
            if (done.type == 6) block_requests.emplace_back(done.packet->msg.index(), done.packet->msg.begin());
        }
        if (done.key != down_key) return;
        ++receives_back_a;
        if (done.type != 7) return;
        const std::uint64_t sub =
            (std::uint64_t{done.packet->msg.index()} * piece_len + done.packet->msg.begin()) / sub_len;
        // Like a peer, the downloader takes a delivered piece as the answer to its
        // request and does not ask again; one that is not the sub-piece's bytes counts.
        if (outstanding.erase(sub) == 0) return;
        if (done.payload != bytes_of(sub)) ++bad;
        ++delivered;
        if (b.now() - last_delivery > longest_gap) {
            longest_gap = b.now() - last_delivery;
            gap_at = b.now();
        }
        last_delivery = b.now();
    };
    auto ask = [&](std::uint64_t sub) {
        b.post(A, sub_request(sub), udpt_irp_send);
        outstanding.insert(sub);
    };
    b.post(A, message(10, handshake_bytes("long transfer")), udpt_irp_send);
    b.post(A, message(-1), udpt_irp_receive);
    b.post(B, message(-1), udpt_irp_receive);
    const std::int64_t start = b.now();
    const std::int64_t end = start + 200000;
    while (b.now() < end && b.now() - last_delivery < 30000) {
        while (outstanding.size() < 16) ask(next++);
        if (rng() % 12 == 0) {
            const std::uint64_t sub = *std::next(outstanding.begin(), static_cast<long>(rng() % outstanding.size()));
            auto [idx, off] = where(sub);
            b.conn(A)->cancel_irp(static_cast<int>(idx), static_cast<int>(off), static_cast<int>(sub_len));
            outstanding.erase(sub);
            ask(sub);
            ++withdrawn;
        }
        b.pass();
        for (auto [idx, off] : block_requests) {
            const std::uint64_t sub = (std::uint64_t{idx} * piece_len + off) / sub_len;
            auto* p = message(7, bytes_of(sub));
            p->msg.set_index(idx);
            p->msg.set_begin(off);
            b.post(B, p, udpt_irp_send);
        }
        block_requests.clear();
        for (; receives_back_a > 0; --receives_back_a) b.post(A, message(-1), udpt_irp_receive);
        for (; receives_back_b > 0; --receives_back_b) b.post(B, message(-1), udpt_irp_receive);
    }
    std::printf("long transfer: %llu sub-pieces in %lld ms, %llu withdrawn, longest gap %lld ms ending at %lld ms, "
                "limit %u\n",
                static_cast<unsigned long long>(delivered), static_cast<long long>(b.now() - start),
                static_cast<unsigned long long>(withdrawn), static_cast<long long>(longest_gap),
                static_cast<long long>(gap_at - start), b.set->get_total_upload_rate_limit());
    EXPECT_GE(b.now(), end) << "no sub-piece delivered for 30 s from " << (last_delivery - start) << " ms";
    EXPECT_LT(longest_gap, 10000) << "ending at " << (gap_at - start) << " ms";
    EXPECT_EQ(bad, 0u);
}

}  // namespace data_transfer
}  // namespace udpt_test
