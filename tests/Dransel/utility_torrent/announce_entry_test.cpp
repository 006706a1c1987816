// Tests of the tracker announce entry on a virtual clock: the back-off table, the
// retry interval, the fail counter stopping at 127, the announce test, reset and trim.
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace libvelmora::utility;
using std::chrono::seconds;

// Fixture that gives each test its own virtual clock, so delays can be compared exactly instead of
// within a tolerance. The order of the two members matters: scoped is built from clock, so clock
// must be declared first and is destroyed last. Tests move time with clock.advance() and pass
// now() where an entry wants the current time.
class announce_entry_test : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    time_point now() const { return clock.now(); }
};

TEST_F(announce_entry_test, new_entry_is_due_at_once) {
    announce_entry const e("http://t/ann");
    EXPECT_EQ(e.url, "http://t/ann");
    EXPECT_EQ(e.next_announce, min_time());
    EXPECT_EQ(e.min_announce, min_time());
    EXPECT_EQ(e.incomplete, -1);
    EXPECT_EQ(e.complete, -1);
    EXPECT_EQ(e.downloaded, -1);
    EXPECT_EQ(e.tier, 0);
    EXPECT_EQ(e.fail_limit, 0);
    EXPECT_TRUE(e.is_working());
    // Both instants are still min_time(), so neither can lie after now.
    EXPECT_TRUE(e.can_announce(now(), false));
    // Unscheduled instants read as far in the past, without overflow.
    EXPECT_EQ(e.next_announce_in(), INT_MIN);
    EXPECT_EQ(e.min_announce_in(), INT_MIN);
}

TEST_F(announce_entry_test, back_off_table) {
    // The rows fit 5 + 12.5 * n * n seconds, fraction dropped and capped at 3600. For n = 3 that
    // is 117.5, read as 117; n = 16 gives 3205, and n = 17 would give 3617, so the cap applies.
    std::vector<std::pair<int, int>> const table = {
        {1, 17},    {2, 55},    {3, 117},   {4, 205},   {5, 317},   {6, 455},   {7, 617},
        {8, 805},   {9, 1017},  {10, 1255}, {12, 1805}, {14, 2455}, {16, 3205}, {17, 3600},
        {50, 3600}, {127, 3600}, {128, 3600}, {200, 3600},
    };
    announce_entry e("http://t/");
    int failures = 0;
    for (auto const& [n, delay] : table) {
        // One entry serves all rows and failures add up, so the rows must stay in ascending order
        // of n.
        while (failures < n) {
            e.failed(0);
            ++failures;
        }
        SCOPED_TRACE(n);
        EXPECT_EQ(e.next_announce - now(), seconds(delay));
        EXPECT_EQ(e.next_announce_in(), delay);
        // The counter stops at 127: a dead tracker never counts as working again.
        EXPECT_EQ(int(e.fail_counter), std::min(n, 127));
        EXPECT_FALSE(e.is_working());
    }
}

TEST_F(announce_entry_test, retry_interval_and_time_passing) {
    announce_entry e("http://t/");
    e.updating = true;
    // The first failure alone would wait 17 seconds; the longer interval of 60 wins.
    e.failed(60);
    EXPECT_FALSE(e.updating);
    EXPECT_EQ(e.next_announce_in(), 60);
    EXPECT_FALSE(e.can_announce(now(), false));
    // Half a second remains, so the rounded value is 0 although the entry is not yet due. Zero
    // seconds left therefore does not imply that can_announce() is true.
    clock.advance(seconds(59) + std::chrono::milliseconds(500));
    EXPECT_EQ(e.next_announce_in(), 0);   // truncated toward zero
    EXPECT_FALSE(e.can_announce(now(), false));
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(e.can_announce(now(), false));
    clock.advance(seconds(10));
    EXPECT_EQ(e.next_announce_in(), -10);

    // A retry interval below the back-off does not shorten it.
    announce_entry f("http://t/");
    f.failed(5);
    EXPECT_EQ(f.next_announce_in(), 17);
    // failed() leaves the minimum time, limit, strings and error alone.
    EXPECT_EQ(f.min_announce, min_time());
    EXPECT_EQ(f.url, "http://t/");
}

TEST_F(announce_entry_test, can_announce_conditions) {
    announce_entry e("http://t/");
    e.next_announce = now();
    e.min_announce = now() + seconds(30);
    EXPECT_FALSE(e.can_announce(now(), false));
    // The seed flag lifts only the min_announce wait, and only while completed_sent is false.
    EXPECT_TRUE(e.can_announce(now(), true));   // a seed that owes its completed event
    e.completed_sent = true;
    EXPECT_FALSE(e.can_announce(now(), true));
    e.min_announce = now();
    EXPECT_TRUE(e.can_announce(now(), false));

    e.updating = true;
    // An announce in flight blocks another one, even with both times long past.
    EXPECT_FALSE(e.can_announce(now() + seconds(3600), true));
    e.updating = false;

    e.fail_limit = 1;
    e.failed(0);
    // Goes well past the 17 second back-off, so only the fail limit can still refuse.
    clock.advance(seconds(10000));
    EXPECT_FALSE(e.can_announce(now(), false));
    // A limit of 0 means unlimited, so the same failed entry may announce again.
    e.fail_limit = 0;
    EXPECT_TRUE(e.can_announce(now(), false));
}

TEST_F(announce_entry_test, reset_keeps_counters) {
    announce_entry e("http://t/");
    // Two failures stay below this limit, which lets the entry announce again right after the
    // reset.
    e.fail_limit = 3;
    e.failed(0);
    e.failed(0);
    e.started_sent = true;
    e.completed_sent = true;
    e.min_announce = now() + seconds(100);
    e.reset();
    EXPECT_FALSE(e.started_sent);
    EXPECT_TRUE(e.completed_sent);
    EXPECT_EQ(e.fail_counter, 2);
    EXPECT_EQ(e.fail_limit, 3);
    EXPECT_EQ(e.next_announce, min_time());
    EXPECT_EQ(e.min_announce, min_time());
    EXPECT_TRUE(e.can_announce(now(), false));

    announce_entry const copy = e;
    EXPECT_EQ(copy.fail_counter, 2);
    EXPECT_EQ(copy.url, e.url);
}

TEST_F(announce_entry_test, trim) {
    // Only leading whitespace and control bytes go; inner and trailing blanks stay. The explicit
    // length 11 keeps the two NUL bytes, which a plain literal would end at.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"  http://a/", "http://a/"},
        {"http://a/  ", "http://a/  "},
        {" \t\n\r\f\v", ""},
        {std::string("\0\0http://b/", 11), "http://b/"},
        {"http://a b/", "http://a b/"},
        {"", ""},
    };
    for (auto const& [in, want] : cases) {
        announce_entry e(in);
        e.trim();
        EXPECT_EQ(e.url, want);
    }
}

}  // namespace
