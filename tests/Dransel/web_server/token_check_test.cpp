// The access token: its MAC, forgeries made from an observed token, age bounds on an
// injected clock, replays, malformed tokens, and the switch (setting 189) as the local
// settings and the remote merge treat it.
#include "libvelmora/web_server/token_check.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_imp.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/scrambler.hpp"
#include "libvelmora/web_server/web_server_base_handler.hpp"

#include "base/Clock.hpp"
#include "support/TempDir.hpp"
#include "support/scrambler_peer.hpp"
#include "web_server_peer.hpp"

#include <Poco/Net/HTTPRequest.h>
#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::web_server;
namespace utility = libvelmora::utility;
namespace config = libvelmora::logger::config;

class TokenCheck : public ::testing::Test {
protected:
    void SetUp() override { utility::scrambler_peer::forget_keys(); }
    void TearDown() override { utility::scrambler_peer::forget_keys(); }

    support::TempHome home_;
    std::string const word_ = default_service_word;
    std::int64_t const now_ = 1'700'000'000'000;
};

TEST_F(TokenCheck, AgeBoundsAreInclusiveOfOneMinute) {
    struct row { std::int64_t made; token_result expected; };
    std::vector<row> const rows{
        {now_, token_result::valid},
        {now_ - 60000, token_result::valid},
        {now_ - 60001, token_result::time_longer_than_one_minute},
        {now_ + 1, token_result::time_later_than_now},
        {0, token_result::time_longer_than_one_minute},
    };
    for (auto const& r : rows) {
        std::string const token = make_token(word_, r.made);
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(check_token_bytes(token, word_, now_), r.expected) << r.made;
    }
}

// The MAC is the standard HMAC-SHA-256: two known answers, one with a key longer than
// a SHA-256 block (the key table is 128 bytes, so it takes that road).
TEST_F(TokenCheck, MacIsHmacSha256) {
    struct row { std::string key; std::string data; std::string mac; };
    std::vector<row> const rows{
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (auto const& r : rows) {
        auto const mac = hmac_sha256(r.key.data(), r.key.size(), r.data);
        std::string hex;
        for (unsigned char b : mac) hex += (boost::format("%02x") % int(b)).str();
        EXPECT_EQ(hex, r.mac) << r.data;
    }
}

// One observed token gives nothing towards another: whatever bit of it is changed,
// the result is refused (its time, its nonce or its MAC no longer fit together).
TEST_F(TokenCheck, AnyChangeToAnObservedTokenIsRefused) {
    std::string const token = make_token(word_, now_ - 1000);
    ASSERT_EQ(check_token_bytes(token, word_, now_), token_result::valid);
    for (std::size_t i = 0; i < token.size(); ++i) {
        for (unsigned char const mask : {0x01, 0x02, 0x04, 0x08, 0x10, 0x40}) {
            std::string changed = token;
            changed[i] = static_cast<char>(changed[i] ^ mask);
            EXPECT_NE(check_token_bytes(changed, word_, now_), token_result::valid) << i << " ^ " << int(mask);
        }
    }
}

// The forger who knows the layout: the observed token's time rewritten to any other
// moment of the minute, with its nonce and MAC kept, is refused.
TEST_F(TokenCheck, TokenWithItsTimeRewrittenIsRefused) {
    std::string const seen = make_token(word_, now_ - 30000);
    for (std::int64_t const t : {now_, now_ - 1, now_ - 29999, now_ - 30001}) {
        std::string forged = seen;
        forged.replace(0, 16, (boost::format("%016x") % t).str());
        EXPECT_EQ(check_token_bytes(forged, word_, now_), token_result::mac_mismatch) << t;
    }
    // Made with another service word, or with another key table: refused the same way.
    EXPECT_EQ(check_token_bytes(make_token("Other123", now_), word_, now_), token_result::mac_mismatch);
    std::string const mine = make_token(word_, now_);
    utility::scrambler_peer::forget_keys();
    support::TempHome other_home;
    EXPECT_EQ(check_token_bytes(mine, word_, now_), token_result::mac_mismatch);
}

// Anything that is not exactly the token's form is refused unread: wrong lengths
// (ASan watches the reads), bytes appended to a valid token (no fresh-looking variants
// of a captured one), capitals, other characters.
TEST_F(TokenCheck, MalformedTokensAreRefused) {
    std::string const token = make_token(word_, now_);
    ASSERT_EQ(token.size(), token_size);
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> const rows{
        "", std::string(30, 'A'), token.substr(0, token_size - 1), token + "0", std::string(300, '7'),
        upper == token ? token + "x" : upper, std::string(token_size, 'g'), std::string(token_size, '\0'),
        token + "1", token + "A", token + std::string(1, '\0'), token + std::string(20, '9'),
    };
    for (auto const& t : rows) EXPECT_EQ(check_token_bytes(t, word_, now_), token_result::token_len_error) << t;
}

// The service word both sides read: a usable stored word is used as it is; an empty,
// short, over-long or control-byte word would lock every command out, so the default
// stands in for it.
TEST_F(TokenCheck, hardening_UnusableServiceWordFallsBackToTheDefault) {
    auto& store = libvelmora::logger::profile::profile_instance();
    struct row { char const* stored; std::string expected; };
    std::vector<row> const rows{
        {nullptr, default_service_word},
        {"AbCdEfGh", "AbCdEfGh"},
        {"", default_service_word},
        {"short", default_service_word},
        {"ThisWordIsFarTooLongToFitIntoTheSixtyFourByteTokenBuffer", default_service_word},
        {"Abc\tdefg", default_service_word},
        {"AbCdEfGhI", default_service_word},
    };
    for (row const& r : rows) {
        if (r.stored == nullptr)
            store.remove("deployment.web_service_word");
        else
            store.setString("deployment.web_service_word", r.stored);
        std::string const word = service_word();
        EXPECT_EQ(word, r.expected) << (r.stored ? r.stored : "(missing)");
        // A token made with the word read passes the check with the word read.
        EXPECT_EQ(check_token_bytes(make_token(word, now_), service_word(), now_), token_result::valid);
    }
    store.remove("deployment.web_service_word");
}

// Each token is taken once: a replay is refused whatever came between (A, B, A), and
// tokens made in the same millisecond still differ.
TEST_F(TokenCheck, EveryTokenIsTakenOnce) {
    token_checker checker;
    std::string const a = make_token(word_, now_ - 5);
    std::string const b = make_token(word_, now_ - 4);
    std::string const c = make_token(word_, now_ - 4);
    EXPECT_NE(b, c);
    EXPECT_EQ(checker.check(a, word_, now_), token_result::valid);
    EXPECT_EQ(checker.check(a, word_, now_), token_result::already_used);
    EXPECT_EQ(checker.check(b, word_, now_), token_result::valid);
    EXPECT_EQ(checker.check(a, word_, now_), token_result::already_used);
    EXPECT_EQ(checker.check(c, word_, now_), token_result::valid);
    EXPECT_EQ(checker.check(b, word_ , now_ + 1000), token_result::already_used);
    // Past its minute the token fails on its age, remembered or not.
    EXPECT_EQ(checker.check(a, word_, now_ + token_max_age_ms), token_result::time_longer_than_one_minute);
}

// The record of taken tokens is bounded: past its size the oldest is forgotten, and
// then no token made at or before that one passes, so none is ever taken twice.
TEST_F(TokenCheck, hardening_TakenTokenRecordIsBoundedAndStillTakesEachOnce) {
    token_checker checker;
    std::size_t const n = token_checker::max_remembered + 1;
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < n; ++i) tokens.push_back(make_token(word_, now_ - 50000 + std::int64_t(i)));
    for (auto const& t : tokens) ASSERT_EQ(checker.check(t, word_, now_), token_result::valid);
    EXPECT_EQ(checker.check(tokens.front(), word_, now_), token_result::already_used);   // forgotten, still refused
    EXPECT_EQ(checker.check(tokens.back(), word_, now_), token_result::already_used);
    EXPECT_EQ(checker.check(make_token(word_, now_ - 50000), word_, now_), token_result::already_used);
    EXPECT_EQ(checker.check(make_token(word_, now_), word_, now_), token_result::valid);
}

// A token made before the server started is refused, under a reason of its own: it may
// have been taken by an earlier run, but this run never saw it, so "already used"
// would be untrue. One made at the start passes.
TEST_F(TokenCheck, ATokenMadeBeforeTheStartIsRefusedAsSuch) {
    token_checker checker;
    checker.refuse_made_before(now_ - 1000);
    EXPECT_EQ(checker.check(make_token(word_, now_ - 1001), word_, now_), token_result::made_before_start);
    EXPECT_STREQ(token_result_name(token_result::made_before_start), "token_made_before_server_start");
    EXPECT_EQ(checker.check(make_token(word_, now_ - 1000), word_, now_), token_result::valid);
}

// Tokens are made and checked on the token clock, which setting the wall clock does not
// move: a token made just before the wall clock is set back or forward passes after it,
// as does one made after it, also with the process's earlier tokens refused.
TEST_F(TokenCheck, RequestCheckPassesTokensAcrossWallClockSteps) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    web_server_peer::reset_last_token();
    web_server_base_handler::refuse_earlier_tokens();
    config::lvalue(config::force_check_web_token, 1);
    for (auto const step : {std::chrono::seconds(-600), std::chrono::seconds(-30), std::chrono::seconds(600),
                            std::chrono::seconds(-86400 * 365)}) {
        SCOPED_TRACE(step.count());
        std::int64_t const before = token_clock_ms();
        Poco::Net::HTTPRequest request("POST", "/command");
        request.set("token", make_token(word_, token_clock_ms()));
        clock.setWall(clock.wallNow() + step);
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(token_clock_ms(), before + 1);
        EXPECT_TRUE(web_server_base_handler::is_token_valid(request));
        request.set("token", make_token(word_, token_clock_ms()));
        EXPECT_TRUE(web_server_base_handler::is_token_valid(request));
    }
    web_server_peer::reset_last_token();
}

// The request-level check reads the engine clock; a virtual clock moves it.
TEST_F(TokenCheck, RequestCheckFollowsInjectedClockAndSetting189) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    web_server_peer::reset_last_token();
    config::lvalue(config::force_check_web_token, 1);

    Poco::Net::HTTPRequest request("POST", "/command");
    EXPECT_FALSE(web_server_base_handler::is_token_valid(request));     // none

    request.set("token", make_token(word_, token_clock_ms()));
    clock.advance(std::chrono::milliseconds(60000));
    EXPECT_TRUE(web_server_base_handler::is_token_valid(request));
    EXPECT_FALSE(web_server_base_handler::is_token_valid(request));     // replay

    request.set("token", make_token(word_, token_clock_ms()));
    clock.advance(std::chrono::milliseconds(60001));
    EXPECT_FALSE(web_server_base_handler::is_token_valid(request));

    // A header of that name counts as the parameter, in any letter case.
    request.erase("token");
    request.set("Token", make_token(word_, token_clock_ms()));
    EXPECT_TRUE(web_server_base_handler::is_token_valid(request));

    config::lvalue(config::force_check_web_token, 0);
    request.erase("token");
    EXPECT_TRUE(web_server_base_handler::is_token_valid(request));      // switched off locally
    config::lvalue(config::force_check_web_token, 1);
}

// The remote settings merge never takes the switch, so the server cannot be opened
// from outside the machine.
TEST_F(TokenCheck, RemoteMergeNeverCopiesTheSwitch) {
    EXPECT_TRUE(libvelmora::logger::config_imp::merge_name("force_check_web_token").empty());
    EXPECT_TRUE(libvelmora::logger::config_imp::merge_name("FORCE_CHECK_WEB_TOKEN").empty());
    EXPECT_FALSE(libvelmora::logger::config_imp::merge_name("enable_upnp").empty());
}

}  // namespace
