// The shared generator and the kernel random bytes: spread, bounds, threads.
#include "libvelmora/utility/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace utility = libvelmora::utility;

TEST(Random, SpreadsOverTheWhole32BitRange) {
    constexpr int draws = 160000, buckets = 16;
    int high[buckets] = {}, low[buckets] = {};
    std::uint32_t lo = 0xffffffff, hi = 0;
    for (int i = 0; i < draws; ++i) {
        const std::uint32_t v = utility::random();
        ++high[v >> 28];
        ++low[v & 15];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // 10000 expected per bucket, standard deviation about 97: 10 % is ten of them.
    for (int b = 0; b < buckets; ++b) {
        EXPECT_NEAR(high[b], draws / buckets, draws / buckets / 10) << "top bits " << b;
        EXPECT_NEAR(low[b], draws / buckets, draws / buckets / 10) << "low bits " << b;
    }
    EXPECT_LT(lo, 1u << 20);
    EXPECT_GT(hi, 0xffffffffu - (1u << 20));
}

TEST(Randint, StaysBelowItsBoundAndReachesEveryValue) {
    for (std::uint32_t n : {1u, 2u, 7u, 1000u, 0x80000001u, 0xffffffffu}) {
        std::set<std::uint32_t> seen;
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t v = utility::randint(n);
            ASSERT_LT(v, n) << "n " << n;
            seen.insert(v);
        }
        if (n <= 1000) {
            EXPECT_EQ(seen.size(), n) << "n " << n;
        }
    }
}

TEST(Random, ConcurrentCallersShareTheGeneratorSafely) {
    constexpr int threads = 8, per_thread = 20000;
    std::vector<std::vector<std::uint32_t>> drawn(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            drawn[t].reserve(per_thread);
            for (int i = 0; i < per_thread; ++i) drawn[t].push_back(utility::random());
        });
    for (auto& th : pool) th.join();

    // Two callers stepping the same generator state would hand out the same values
    // twice. 160000 honest draws from 2^32 repeat about three times.
    std::vector<std::uint32_t> all;
    for (auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    const auto repeats = all.end() - std::unique(all.begin(), all.end());
    EXPECT_LT(repeats, 40);
}

TEST(SecureRandomBytes, FillsLargeBuffersWhole) {
    // Above 32 MiB the kernel answers in parts, so this takes the short-read loop.
    std::vector<unsigned char> buffer(40u << 20, 0);
    utility::secure_random_bytes(buffer.data(), buffer.size());
    const auto tail = buffer.end() - (1 << 20);
    EXPECT_GT(std::count(tail, buffer.end(), 0), 0);
    EXPECT_LT(std::count(tail, buffer.end(), 0), 2 * (1 << 20) / 256);
    EXPECT_NE(std::count(buffer.begin(), buffer.begin() + 4096, 0), 4096);

    std::vector<unsigned char> a(32), b(32);
    utility::secure_random_bytes(a.data(), a.size());
    utility::secure_random_bytes(b.data(), b.size());
    EXPECT_NE(a, b);
    utility::secure_random_bytes(nullptr, 0);
}
