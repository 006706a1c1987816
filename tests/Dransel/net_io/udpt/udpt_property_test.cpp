// Control messages across a lossy simulated wire: for every seed and wire model, the
// messages one connection delivers follow the order the other sent them in, without
// repeats, and include every message whose send completed with 0. 33,000 messages
// make the sequence numbers wrap from 32766 to 0.
#include "libvelmora/net_io/udpt/udpt_ctrl_msg.hpp"

#include "udpt_wire.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

namespace udpt_test {
namespace {

// Streams numbered control messages from A to B, driven by completions. Two sends start the run,
// and each finished send posts the next message, so about two stay in flight until the total is
// reached. B's accept and receive completions record the index parsed from each payload and post
// another receive. Message 0 is the handshake, and its completion switches the wire to the case's
// model. Once every send has completed, the recorded order is checked against the send results.
struct wire_case {
    std::uint32_t seed;
    double loss;
    double duplicate;
    double long_delay;
    int messages;
};

std::ostream& operator<<(std::ostream& os, wire_case const& c) {
    return os << "seed " << c.seed << " loss " << c.loss << " dup " << c.duplicate << " long " << c.long_delay;
}

// The index travels in the payload, followed by 0 to 200 filler letters: index 27 gives "m27:" and
// then a run of 'b'.
std::string body(int index, std::mt19937& rng) {
    std::string s = "m" + std::to_string(index) + ":";
    const int n = std::uniform_int_distribution<int>(0, 200)(rng);
    s.append(static_cast<std::size_t>(n), static_cast<char>('a' + index % 26));
    return s;
}

// atoi stops at the colon, so "m27:bbb" gives 27. A foreign payload gives -1, which fails the
// order check.
int index_of(std::string const& payload) {
    if (payload.size() < 2 || payload[0] != 'm') return -1;
    return std::atoi(payload.c_str() + 1);
}

class udpt_property : public ::testing::TestWithParam<wire_case> {};

TEST_P(udpt_property, DeliveriesFollowTheSentOrderWithoutRepeats) {
    const wire_case wc = GetParam();
    udpt_bench b(wc.seed);
    b.wire->keep_log = false;
    b.keep_completions = false;
    ASSERT_TRUE(b.open_pair(A, B));

    std::mt19937 rng(wc.seed);
    const int total = wc.messages;
    int next_to_post = 0;
    int completed = 0;
    // The initial 1 means no result yet and would count as failed, never as acknowledged.
    std::vector<int> send_result(static_cast<std::size_t>(total), 1);
    std::vector<int> delivered;
    bool handshake_done = false;

    auto post_next = [&] {
        if (next_to_post >= total) return;
        const int i = next_to_post++;
        const std::string payload = i == 0 ? handshake_bytes("m0:") : body(i, rng);
        ASSERT_EQ(b.post(A, message(4, payload), udpt_irp_send), 0);
    };
    b.on_completion = [&](completion const& c) {
        if (c.kind == udpt_irp_send && c.key == get_ip_port_idx(A.ip, A.port)) {
            const int i = index_of(c.payload);
            ASSERT_GE(i, 0);
            send_result[static_cast<std::size_t>(i)] = c.result;
            ++completed;
            if (i == 0) {
                // The handshake crossed a clean wire; from here on the model applies.
                handshake_done = true;
                b.wire->set_model({wc.loss, wc.duplicate, 30, wc.long_delay, 5000});
            }
            // Failed sends also post the next message, so losses cannot stall the stream.
            post_next();
        } else if ((c.kind == udpt_irp_accept || c.kind == udpt_irp_receive) &&
                   c.key == get_ip_port_idx(B.ip, B.port)) {
            delivered.push_back(index_of(c.payload));
            b.post(B, message(-1), udpt_irp_receive);
        }
    };
    post_next();
    post_next();
    for (int i = 0; i < 2; ++i) b.post(B, message(-1), udpt_irp_receive);

    // Bounded: far above what any of these models needs.
    const std::int64_t limit = std::int64_t{total} * 4000 + 60000;
    // For 33,000 messages the limit is 132,060,000. Completions count whatever their result.
    ASSERT_TRUE(b.run_until([&] { return completed == total; }, limit)) << completed << " of " << total;
    // Let late duplicates and resends land.
    b.run_for(12000);
    ASSERT_TRUE(handshake_done);

    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.front(), 0);
    // Strictly increasing rules out both repeats (4, 4) and reordering (5, 4), but allows the gap
    // a failed send leaves (4, 6).
    for (std::size_t k = 1; k < delivered.size(); ++k)
        ASSERT_LT(delivered[k - 1], delivered[k]) << "delivery " << k;
    std::set<int> got(delivered.begin(), delivered.end());
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        // This is checked one way only: a failed send may still have been delivered.
        if (send_result[static_cast<std::size_t>(i)] == 0)
            EXPECT_TRUE(got.count(i) != 0) << "message " << i << " acknowledged but not delivered";
        else
            ++failed;
    }
    // Only the seed 1 case meets this condition.
    if (wc.loss == 0 && wc.long_delay == 0) {
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(static_cast<int>(delivered.size()), total);
    }
    RecordProperty("failed", failed);
    RecordProperty("delivered", static_cast<int>(delivered.size()));
}

// The 5,000-message cases stop short of the wrap and use the highest duplicate and long-delay
// rates instead.
INSTANTIATE_TEST_SUITE_P(
    wire, udpt_property,
    ::testing::Values(wire_case{1, 0.0, 0.0, 0.0, 33000}, wire_case{2, 0.05, 0.05, 0.01, 33000},
                      wire_case{3, 0.15, 0.1, 0.02, 33000}, wire_case{4, 0.30, 0.1, 0.02, 33000},
                      wire_case{5, 0.30, 0.3, 0.05, 5000}, wire_case{6, 0.10, 0.0, 0.10, 5000}));

}  // namespace
}  // namespace udpt_test
