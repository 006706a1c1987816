// Rate meter and token buckets, driven by a virtual clock.
#include "libvelmora/utility/flux.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"
#include "libvelmora/utility/clock.hpp"

namespace utility = libvelmora::utility;
using namespace std::chrono_literals;

namespace {

class Flux : public ::testing::Test {
protected:
    void advance(std::int64_t ms) { clock_.advance(std::chrono::milliseconds(ms)); }

    // Moves time on until the low 32 bits of run_time are `before` short of wrapping.
    void advance_to_wrap_minus(std::uint32_t before) {
        const auto now = static_cast<std::uint32_t>(utility::run_time());
        advance(static_cast<std::uint32_t>(0u - before - now));
        ASSERT_EQ(static_cast<std::uint32_t>(utility::run_time()), 0u - before);
    }

    platform::VirtualClock clock_;
    platform::ScopedClock use_{clock_};
};

// A token_bucket with the short window of the reliable-UDP transport's bucket.
class short_window_bucket : public utility::token_bucket {
public:
    short_window_bucket() { m_window = 100; }
};

}  // namespace

TEST_F(Flux, OneCallReadASecondLaterGivesItsRate) {
    utility::flux_statist meter;
    meter.add(1'500'000, 0);
    advance(1000);
    EXPECT_EQ(meter.get_average_flux(), 1'500'000u);
    EXPECT_EQ(meter.get_flux(), 1'500'000u);
    EXPECT_EQ(meter.get_max_flux(), 1'500'000u);
    EXPECT_EQ(meter.get_max_flux_in_last_watching(), 1'500'000u);

    // An idle second: average 4/5 of before, the peak stays.
    advance(1000);
    EXPECT_EQ(meter.get_average_flux(), 1'200'000u);
    EXPECT_EQ(meter.get_flux(), 0u);
    EXPECT_EQ(meter.get_max_flux(), 1'500'000u);
    meter.reset_max_flux_in_last_watching();
    EXPECT_EQ(meter.get_max_flux_in_last_watching(), 0u);
}

// Before the first interval closes the estimate is the bytes over at least one whole
// interval, in steps of a thousand: a block read a few milliseconds after it came does
// not read as megabytes per second (2999 bytes after 2 ms once gave 1,499,000).
TEST_F(Flux, EarlyEstimateCountsAtLeastOneIntervalAndMovesInStepsOfAThousand) {
    utility::flux_statist meter;
    meter.add(2'999, 0);
    advance(2);
    EXPECT_EQ(meter.get_average_flux(), 2'000u);  // (2999 / 1000) * 1000
    EXPECT_EQ(meter.peek_average_flux(), 2'000u);
    meter.add(16'384, 0);
    advance(1);
    EXPECT_EQ(meter.peek_average_flux(), 19'000u);  // (19383 / 1000) * 1000
    advance(997);
    // 1000 ms: estimate (19383/1000)*1000 = 19000, then 15200 + 19383/5 = 19076.
    EXPECT_EQ(meter.get_average_flux(), 19'076u);

    // A longer refresh interval is counted whole as well.
    utility::flux_statist other;
    other.set_fresh_time_interval(4'000);
    other.add(40'000, 0);
    advance(2'000);
    EXPECT_EQ(other.get_average_flux(), 10'000u);  // (40000 / 4000) * 1000
}

TEST_F(Flux, IntervalRateCountsWholeSeconds) {
    utility::flux_statist meter;
    meter.add(2000, 0);
    advance(1999);
    EXPECT_EQ(meter.get_flux(), 2000u);

    meter.add(9000, 0);
    advance(3500);
    EXPECT_EQ(meter.get_flux(), 3000u);  // 9000 bytes over 3 whole seconds
}

TEST_F(Flux, IdleMeterRestartsUntilItsFirstByte) {
    utility::flux_statist meter;
    advance(5000);
    EXPECT_EQ(meter.get_average_flux(), 0u);
    EXPECT_EQ(meter.get_total_average_flux(), 0u);
    meter.add(3000, 0);
    advance(999);
    EXPECT_EQ(meter.get_total_average_flux(), 0u);
    advance(1);
    EXPECT_EQ(meter.get_total_average_flux(), 3000u);
    advance(1000);
    EXPECT_EQ(meter.get_total_average_flux(), 1000u);  // (3000 / 2000) * 1000
}

TEST_F(Flux, CategoryTotalsAreClearedWhenRead) {
    utility::flux_statist meter;
    meter.add(100, 1);
    meter.add(50, 2);
    meter.add(7, 0);
    meter.add(3, -4);
    EXPECT_EQ(meter.get_total_len(1), 100u);
    EXPECT_EQ(meter.get_total_len(1), 0u);
    EXPECT_EQ(meter.get_total_len(2), 50u);
    EXPECT_EQ(meter.get_total_len(2), 0u);
    EXPECT_EQ(meter.get_total_len(0), 160u);
    EXPECT_EQ(meter.get_total_len(0), 160u);
    EXPECT_EQ(meter.get_total_len(9), 160u);
}

TEST_F(Flux, LongWindowAnswersOnlyAfterThirtySeconds) {
    utility::flux_statist meter;
    meter.add(5000, 0);  // before the window: not counted
    EXPECT_EQ(meter.get_interval_average_flux(0), 0u);
    meter.add(600'000, 0);
    advance(30000);
    EXPECT_EQ(meter.get_interval_average_flux(1), 0u);
    advance(1);
    EXPECT_EQ(meter.get_interval_average_flux(1), 19'000u);  // (600000 / 30001) * 1000
    EXPECT_EQ(meter.get_interval_average_flux(-1), 19'000u);
}

TEST_F(Flux, ResetFluxSetsRatesAndKeepsTotals) {
    utility::flux_statist meter;
    meter.add(4000, 1);
    advance(1000);
    meter.get_flux();
    EXPECT_EQ(meter.get_interval_average_flux(0), 0u);
    meter.add(1000, 0);

    meter.reset_flux(777);
    EXPECT_EQ(meter.get_flux(), 777u);
    EXPECT_EQ(meter.get_average_flux(), 777u);
    EXPECT_EQ(meter.get_max_flux(), 4000u);
    EXPECT_EQ(meter.get_total_len(0), 5000u);
    advance(30001);
    EXPECT_EQ(meter.get_interval_average_flux(1), 0u);  // window bytes were cleared
}

TEST_F(Flux, RefreshIntervalBelowASecondIsRaised) {
    utility::flux_statist meter;
    meter.set_fresh_time_interval(10);  // would divide by zero whole seconds
    meter.add(5000, 0);
    advance(500);
    EXPECT_EQ(meter.get_flux(), 0u);
    advance(500);
    EXPECT_EQ(meter.get_flux(), 5000u);

    utility::flux_statist slow;
    slow.set_fresh_time_interval(2000);
    slow.add(6000, 0);
    advance(1999);
    EXPECT_EQ(slow.get_flux(), 0u);
    advance(1);
    EXPECT_EQ(slow.get_flux(), 3000u);
}

TEST_F(Flux, IntervalsStayRightAcrossThe32BitWrap) {
    advance_to_wrap_minus(400);
    utility::flux_statist meter;
    utility::token_bucket bucket;
    meter.add(2000, 0);
    advance(1000);
    EXPECT_EQ(meter.get_flux(), 2000u);
    EXPECT_EQ(bucket.get_token(1), 1u);
    EXPECT_EQ(bucket.get_count(), 104'857'599u);  // capped at the depth after 1000 ms
}

// The read that leaves the meter alone gives, at every clock time, the figure the
// updating read gives from the same state; a meter its owner brings up to date at the
// same times as another is read follows that other one exactly.
TEST_F(Flux, PeekGivesWhatAnUpdatingReadGivesAtEveryClockTime) {
    advance_to_wrap_minus(7'500);  // the script crosses the 32-bit wrap
    const struct {
        std::int64_t advance_ms;
        std::uint32_t bytes;  // added after the advance (0: none)
        bool reset;           // reset_flux(0) after the advance
    } script[] = {
        {0, 0, false},          {3'000, 0, false},      // before the first byte
        {0, 2'999, false},      {2, 0, false},          // first-interval estimate
        {998, 0, false},        {1, 0, false},          // the interval closes at 1000 ms
        {500, 700'000, false},  {499, 0, false},        {1, 300'000, false},
        {2'500, 0, false},      {1'000, 0, false},      {4'000, 0, false},  // idle: decay
        {0, 5'000'000, false},  {999, 5, false},        {1'001, 0, false},
        {10, 0, true},          {1'000, 40'000, false}, {3'700, 0, false},  // after a reset
    };
    utility::flux_statist owner;   // brought up to date with refresh, read with peek
    utility::flux_statist reader;  // read with get_average_flux
    for (std::size_t i = 0; i < std::size(script); ++i) {
        SCOPED_TRACE(i);
        advance(script[i].advance_ms);
        for (auto* m : {&owner, &reader}) {
            if (script[i].reset) m->reset_flux(0);
            if (script[i].bytes != 0) m->add(script[i].bytes, 0);
        }
        utility::flux_statist read_copy = owner;
        const std::uint32_t peeked = owner.peek_average_flux();
        EXPECT_EQ(peeked, read_copy.get_average_flux());
        EXPECT_EQ(owner.peek_average_flux(), peeked);

        owner.refresh();
        EXPECT_EQ(owner.peek_average_flux(), reader.get_average_flux());
        EXPECT_EQ(owner.get_max_flux(), reader.get_max_flux());
    }
    // The script reached the decay, the closes and the reset it is there for.
    EXPECT_GT(reader.get_max_flux(), 500'000u);
}

TEST_F(Flux, BucketServesOnlyWhenItHoldsMoreThanAsked) {
    utility::token_bucket bucket;
    bucket.give_back_token(16384);
    EXPECT_EQ(bucket.get_token(16384), 0u);
    EXPECT_EQ(bucket.get_count(), 16384u);
    bucket.give_back_token(1);
    EXPECT_EQ(bucket.get_token(16384), 16384u);
    EXPECT_EQ(bucket.get_count(), 1u);
}

TEST_F(Flux, DepthHasAFloorAndGiveBackStopsAtIt) {
    const struct {
        std::uint32_t asked, depth;
    } cases[] = {{0, 28672}, {100, 28672}, {28671, 28672}, {28672, 28672}, {40000, 40000}};
    for (const auto& c : cases) {
        utility::token_bucket bucket;
        bucket.set_bucket_depth(c.asked);
        EXPECT_EQ(bucket.get_bucket_depth(), c.depth) << c.asked;
    }

    utility::token_bucket bucket;
    bucket.give_back_token(30000);
    bucket.set_bucket_depth(100);
    EXPECT_EQ(bucket.get_count(), 30000u);  // not trimmed by the depth change
    bucket.give_back_token(0);
    EXPECT_EQ(bucket.get_count(), 28672u);
    bucket.give_back_token(0xffffffffu);  // no 32-bit wrap
    EXPECT_EQ(bucket.get_count(), 28672u);
}

TEST_F(Flux, TokenBucketRateRoundsToWholeThousands) {
    const struct {
        std::uint32_t rate, stored, depth;
    } cases[] = {
        {1999, 1000, 28672},
        {999, 0, 28672},
        {0, 0, 28672},
        {1'000'000, 1'000'000, 1'000'000},
        {2147483647, 2147483000, 2147483000},
        {4294967295u, 4294967000u, 4294967000u},
    };
    for (const auto& c : cases) {
        utility::token_bucket bucket;
        bucket.set_token_generate_rate(c.rate);
        EXPECT_EQ(bucket.get_token_generate_rate(), c.stored) << c.rate;
        EXPECT_EQ(bucket.get_bucket_depth(), c.depth) << c.rate;
    }
}

TEST_F(Flux, ZeroRateBucketFillsOnlyByGiveBack) {
    utility::token_bucket bucket;
    bucket.set_token_generate_rate(999);
    advance(5000);
    EXPECT_EQ(bucket.get_token(1), 0u);
    bucket.give_back_token(100);
    EXPECT_EQ(bucket.get_token(50), 50u);
    EXPECT_EQ(bucket.get_count(), 50u);
}

TEST_F(Flux, TokenBucketRefillUsesA64BitProduct) {
    utility::token_bucket bucket;  // 100 MiB/s until a rate is set
    advance(50);  // 50 * 104857600 does not fit 32 bits
    bucket.generate();
    EXPECT_EQ(bucket.get_count(), 5'242'880u);
    advance(2000);
    bucket.generate();
    EXPECT_EQ(bucket.get_count(), 104'857'600u);  // capped at the depth
}

TEST_F(Flux, ShortWindowBucketHoldsATenthOfASecond) {
    short_window_bucket bucket;
    bucket.set_token_generate_rate(1'000'000);
    EXPECT_EQ(bucket.get_token_generate_rate(), 100'000u);  // per 100 ms
    EXPECT_EQ(bucket.get_bucket_depth(), 100'000u);
    advance(10);
    bucket.generate();
    EXPECT_EQ(bucket.get_count(), 10'000u);
    advance(1000);
    bucket.generate();
    EXPECT_EQ(bucket.get_count(), 100'000u);
}

TEST_F(Flux, FeedbackBucketAimsBetweenPeakAndLimit) {
    // Meter: peak 800,000 B/s after the first second, average 700,000 after the second.
    const struct {
        std::uint32_t limit, tokens;
    } cases[] = {
        {1'000'000, 175},   // target (800000+1000000)/2 - 1/8 = 787500; 2000 * 87500 / 1e6
        {900'000, 0},       // 7/8 of the limit is not above the peak: 700000, not above average
        {2'000'000, 1050},  // target 1225000; 2000 * 525000 / 1e6
    };
    for (const auto& c : cases) {
        std::uint32_t limit = c.limit;
        utility::flux_statist meter;
        utility::flux_bucket_feedback bucket(meter, limit);
        meter.add(800'000, 0);
        advance(1000);
        ASSERT_EQ(meter.get_average_flux(), 800'000u);
        advance(500);
        meter.add(300'000, 0);
        advance(500);
        bucket.generate();  // the meter closes its interval here: average 700000
        EXPECT_EQ(meter.get_max_flux(), 800'000u);
        EXPECT_EQ(bucket.get_count(), c.tokens) << "limit " << c.limit;
    }
}

TEST_F(Flux, FeedbackBucketDepthAndRate) {
    std::uint32_t limit = 300'000;
    utility::flux_statist meter;
    utility::flux_bucket_feedback bucket(meter, limit);
    EXPECT_EQ(bucket.get_bucket_depth(), 104'857'600u);
    bucket.set_token_generate_rate(1000);
    EXPECT_EQ(bucket.get_bucket_depth(), 40960u);
    bucket.set_token_generate_rate(50'000);
    EXPECT_EQ(bucket.get_bucket_depth(), 50'000u);

    EXPECT_EQ(bucket.get_token_generate_rate(), 300'000u);
    limit = 450'000;  // read through the reference
    EXPECT_EQ(bucket.get_token_generate_rate(), 450'000u);

    // An idle meter (peak 0) aims at half the limit less 1/8, 196875 B/s; the
    // bucket fills at that rate, capped at its depth.
    advance(1000);
    EXPECT_EQ(bucket.get_token(1000), 0u);  // 1000 * 196875 / 1e6 = 196 tokens
    EXPECT_EQ(bucket.get_count(), 196u);
    advance(1'000'000);
    EXPECT_EQ(bucket.get_token(1000), 1000u);
    EXPECT_EQ(bucket.get_count(), 49'000u);
}
