// 32-bit and 64-bit atomic word operations: results, wrap-around and races.
#include "libvelmora/utility/atomic.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace utility = libvelmora::utility;

// Each row works on a fresh word and checks both the answer and what is left in memory. Add and
// sub answer the value after the operation: 4294967290 + 10 passes 2^32 = 4294967296 by 4, so both
// columns hold 4.
TEST(Atomic, OperationsAnswerTheValueTheyDescribe) {
    enum Op { exchange, add, sub, cas };
    const struct {
        Op op;
        std::uint32_t start, a, b;
        std::uint32_t result, after;
    } cases[] = {
        {exchange, 7, 9, 0, 9, 9},             // answers the new value
        {add, 41, 0, 0, 41, 41},               // add 0 is a read
        {add, 41, 1, 0, 42, 42},
        {add, 4294967295u, 1, 0, 0, 0},        // wraps
        {add, 4294967290u, 10, 0, 4, 4},
        {sub, 0, 1, 0, 4294967295u, 4294967295u},
        {sub, 10, 3, 0, 7, 7},
        {cas, 5, 5, 8, 8, 8},                  // comparand matches: stored
        {cas, 5, 6, 8, 5, 5},                  // mismatch: unchanged and returned
    };
    for (const auto& c : cases) {
        std::uint32_t word = c.start;
        std::uint32_t result = 0;
        switch (c.op) {
            case exchange: result = utility::atomic_exchange(&word, c.a); break;
            case add: result = utility::atomic_exchange_add(&word, c.a); break;
            case sub: result = utility::atomic_exchange_sub(&word, c.a); break;
            // On a match the answer is the newly stored value c.b, otherwise the word as found. A
            // caller can recognise success by the answer alone if the new value differs from the
            // old one.
            case cas: result = utility::atomic_compare_swap(&word, c.a, c.b); break;
        }
        EXPECT_EQ(result, c.result) << "op " << c.op << " start " << c.start;
        EXPECT_EQ(word, c.after) << "op " << c.op << " start " << c.start;
    }
}

// Unlike atomic_exchange, this one answers the old content, so the second call gets the 0 that the
// first one stored.
TEST(Atomic, ExchangePointerAnswersThePreviousValue) {
    std::int64_t slot = 0x7fff12345678;
    EXPECT_EQ(utility::atomic_exchange_pointer(&slot, 0), 0x7fff12345678);
    EXPECT_EQ(utility::atomic_exchange_pointer(&slot, 0), 0);
    EXPECT_EQ(slot, 0);
}

TEST(Atomic, ConcurrentAddsAndSubsLoseNothing) {
    // A plain integer shared by all threads: the test relies on the utility calls alone to make
    // the updates atomic, and a lost update shows in the total.
    std::uint32_t counter = 0;
    constexpr int threads = 4, rounds = 50000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                utility::atomic_exchange_add(&counter, 3);
                if (t % 2) utility::atomic_exchange_sub(&counter, 1);
            }
        });
    for (auto& th : pool) th.join();
    // Adding 0 reads the counter. Four threads add 4 * 50000 * 3 = 600000 and threads 1 and 3 take
    // off 2 * 50000, which leaves 500000.
    EXPECT_EQ(utility::atomic_exchange_add(&counter, 0), std::uint32_t{threads * rounds * 3 - 2 * rounds});
}

TEST(Atomic, ExchangePointerHandsASlotToExactlyOneTaker) {
    for (int round = 0; round < 200; ++round) {
        // The slot starts nonzero in every round, so getting 0 back can only mean that another
        // thread took it first.
        std::int64_t slot = 1000 + round;
        std::atomic<int> takers{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < 4; ++t)
            pool.emplace_back([&] {
                if (utility::atomic_exchange_pointer(&slot, 0) != 0) ++takers;
            });
        for (auto& th : pool) th.join();
        ASSERT_EQ(takers.load(), 1);
    }
}

TEST(Atomic, CompareSwapLetsOneWinnerThrough) {
    std::uint32_t word = 0;
    std::atomic<int> winners{0};
    std::vector<std::thread> pool;
    // Ids start at 1 because 0 is the comparand: storing 0 would leave the word open for a second
    // winner.
    for (std::uint32_t t = 1; t <= 4; ++t)
        pool.emplace_back([&, t] {
            if (utility::atomic_compare_swap(&word, 0, t) == t) ++winners;
        });
    for (auto& th : pool) th.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_NE(word, 0u);
}
