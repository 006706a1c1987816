// The access token: age bounds on an injected clock, replays, malformed lengths, and
// the switch (setting 189) as the local settings and the remote merge treat it.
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
#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using namespace libvelmora::web_server;
namespace utility = libvelmora::utility;
namespace config = libvelmora::logger::config;

class TokenCheck : public ::testing::Test {
protected:
    void SetUp() override { utility::scrambler_peer::forget_keys(); }
    void TearDown() override { utility::scrambler_peer::forget_keys(); }

    // A packet of `real_len` bytes whose length field (bytes 4..7) states `stated`.
    static std::string packet(std::uint32_t real_len, std::uint32_t stated, std::string const& text) {
        std::array<char, 255> buf{};
        buf[3] = static_cast<char>(real_len);
        buf[4] = static_cast<char>(stated >> 24);
        buf[5] = static_cast<char>(stated >> 16);
        buf[6] = static_cast<char>(stated >> 8);
        buf[7] = static_cast<char>(stated);
        std::memcpy(buf.data() + 8, text.data(), std::min<std::size_t>(text.size(), real_len - 8));
        EXPECT_EQ(utility::encrypt(buf.data(), static_cast<int>(real_len)), static_cast<int>(real_len));
        return std::string(buf.data(), real_len);
    }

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

TEST_F(TokenCheck, WrongWordOrUnscrambledBytesAreRefused) {
    EXPECT_EQ(check_token_bytes(make_token("Other123", now_), word_, now_), token_result::no_service_word);
    EXPECT_EQ(check_token_bytes(std::string(30, 'A'), word_, now_), token_result::token_len_error);
    EXPECT_EQ(check_token_bytes("", word_, now_), token_result::token_len_error);
}

// Tokens of 65 to 300 bytes, and stated lengths under 8, over 64 or over what arrived,
// are refused without reading outside the 64-byte buffer (ASan watches).
TEST_F(TokenCheck, MalformedLengthsAreRefusedWithinTheBuffer) {
    std::string const text = word_ + std::to_string(now_);
    for (std::size_t n : {65u, 100u, 255u, 300u}) {
        std::string big = make_token(word_, now_);
        big.resize(n, '7');
        EXPECT_EQ(check_token_bytes(big, word_, now_), token_result::token_len_error) << n;
    }
    for (std::uint32_t stated : {0u, 7u, 65u, 200u, 0xFFFFFFFFu, 40u}) {
        EXPECT_EQ(check_token_bytes(packet(29, stated, text), word_, now_), token_result::token_len_error)
            << stated;
    }
    // Stated shorter than the packet but long enough: the word is read from what it states.
    EXPECT_EQ(check_token_bytes(packet(29, 29, text), word_, now_), token_result::valid);
}

// A captured token with bytes appended is no new token: a token is exactly its
// stated length.
TEST_F(TokenCheck, hardening_BytesAppendedToAValidTokenAreRefused) {
    std::string const token = make_token(word_, now_);
    ASSERT_EQ(check_token_bytes(token, word_, now_), token_result::valid);
    for (std::string const& tail : {std::string("1"), std::string("A"), std::string(1, '\0'), std::string(20, '9')}) {
        EXPECT_EQ(check_token_bytes(token + tail, word_, now_), token_result::token_len_error)
            << tail.size();
    }
    token_checker checker;
    EXPECT_EQ(checker.check(token, word_, now_), token_result::valid);
    EXPECT_EQ(checker.check(token + "0", word_, now_), token_result::token_len_error);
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

TEST_F(TokenCheck, ReplayOfTheLastTokenFails) {
    token_checker checker;
    std::string const a = make_token(word_, now_ - 5);
    std::string const b = make_token(word_, now_ - 4);
    EXPECT_EQ(checker.check(a, word_, now_), token_result::valid);
    EXPECT_EQ(checker.check(a, word_, now_), token_result::same_as_last_token);
    EXPECT_EQ(checker.check(b, word_, now_), token_result::valid);
    EXPECT_EQ(checker.check(a, word_, now_), token_result::valid);   // only the last one counts
}

// The request-level check reads the engine clock; a virtual clock moves it.
TEST_F(TokenCheck, RequestCheckFollowsInjectedClockAndSetting189) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    web_server_peer::reset_last_token();
    config::lvalue(config::force_check_web_token, 1);

    Poco::Net::HTTPRequest request("POST", "/command");
    EXPECT_FALSE(web_server_base_handler::is_token_valid(request));     // none

    request.set("token", make_token(word_, utility::get_tick_count()));
    clock.advance(std::chrono::milliseconds(60000));
    EXPECT_TRUE(web_server_base_handler::is_token_valid(request));
    EXPECT_FALSE(web_server_base_handler::is_token_valid(request));     // replay

    request.set("token", make_token(word_, utility::get_tick_count()));
    clock.advance(std::chrono::milliseconds(60001));
    EXPECT_FALSE(web_server_base_handler::is_token_valid(request));

    // A header of that name counts as the parameter, in any letter case.
    request.erase("token");
    request.set("Token", make_token(word_, utility::get_tick_count()));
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
