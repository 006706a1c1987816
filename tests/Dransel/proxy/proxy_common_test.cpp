// The proxy's reply-form parser, its fixed texts, its token (read back with the
// engine's check) and its run-time clock.
#include "libvelmora/proxy/proxy_common.hpp"

#include "proxy_fixture.hpp"

#include "libvelmora/web_server/token_check.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

namespace proxy = libvelmora::proxy;
using form = std::map<std::string, std::string>;

TEST(proxy_common, ParseParaTable) {
    struct row {
        char const* text;
        form expected;
    };
    row const rows[] = {
        {"resp=%7B%22a%22%3A1%7D", {{"resp", "{\"a\":1}"}}},
        // The first occurrence wins; "%2B" is a plus sign, "+" a blank.
        {"resp=a%2Bb+c&resp=second", {{"resp", "a+b c"}}},
        {"a=&b=2", {{"a", ""}, {"b", "2"}}},
        {"a=1&", {{"a", "1"}}},
        {"a=1&b", {{"a", "1"}}},
        {"=x&a=1", {}},
        {"noequals", {}},
        {"", {}},
        // Keys stay as they came; a bad escape in a value is copied.
        {"k%41=v%4&x=%", {{"k%41", "v%4"}, {"x", "%"}}},
        {"a=b=c", {{"a", "b=c"}}},
    };
    for (auto const& r : rows) {
        form out;
        proxy::parse_para(r.text, out);
        EXPECT_EQ(out, r.expected) << r.text;
    }
}

TEST(proxy_common, FixedTexts) {
    for (char const* text : {proxy::connect_fail, proxy::request_invalid, proxy::response_invalid,
                             proxy::proxy_uninitial})
        EXPECT_EQ(std::string(text).size(), 13u) << text;
    EXPECT_STREQ(proxy::proxy_uninitial, "{\"status\": 4}");
    EXPECT_EQ(proxy::int2string(-42), "-42");
}

TEST(proxy_common, TokenCarriesTheBootClockAndPassesTheEnginesCheck) {
    std::string const word = libvelmora::web_server::service_word();
    std::string const token = proxy::get_token(word);
    std::int64_t const now = libvelmora::web_server::token_clock_ms();
    ASSERT_EQ(token.size(), libvelmora::web_server::token_size);
    EXPECT_EQ(libvelmora::web_server::check_token_bytes(token, word, now + 1000),
              libvelmora::web_server::token_result::valid);
    // The time stands in clear at its head, in hexadecimal.
    std::int64_t const stamped = std::stoll(token.substr(0, 16), nullptr, 16);
    EXPECT_LE(std::llabs(stamped - now), 1000);

    // The key table lives in the user's own key file, readable by the user alone.
    struct stat st {};
    ASSERT_EQ(::stat((proxy_test::program_home() + "/Documents/.kxkernel_token_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Two tokens made at once still differ (their nonces).
    int same = 0;
    for (int i = 0; i < 8; ++i) same += proxy::get_token(word) == proxy::get_token(word);
    EXPECT_LT(same, 2);
}

TEST(proxy_common, RunTimeFollowsTheProxyClockAndNeverGoesBack) {
    platform::VirtualClock clock;  // outlives the guard, which releases the proxy first
    proxy_test::proxy_guard guard;
    proxy::set_clock(&clock);
    std::int64_t const t0 = proxy::run_time();
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(proxy::run_time(), t0 + 1500);
    // The wall clock set back an hour: time stands still, then runs on from there.
    clock.setWall(clock.wallNow() - std::chrono::hours(1));
    EXPECT_EQ(proxy::run_time(), t0 + 1500);
    clock.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(proxy::run_time(), t0 + 1520);
    // Past what an int holds (24.8 days) it keeps counting.
    clock.advance(std::chrono::hours(24 * 30));
    EXPECT_EQ(proxy::run_time(), t0 + 1520 + std::int64_t{30} * 24 * 3600 * 1000);
}

}  // namespace
