// Tests of the engine's error categories: message tables, names, identity and the
// error-code enumeration registration.
#include "libvelmora/utility/error_code.hpp"

#include "libvelmora/utility/gzip.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace utility = libvelmora::utility;
using boost::system::error_code;

// Holds the category by reference, so a row must not outlive it. The rows below bind to the
// objects the accessors return, which outlive the test body.
struct message_row {
    boost::system::error_category const& category;
    int value;
    std::string text;
};

TEST(ErrorCategories, MessagesByValue) {
    auto const& engine = utility::get_libvelmora_category();
    auto const& http = utility::get_http_category();
    auto const& gzip = utility::get_gzip_category();
    // The engine values -1 and 170 lie just outside its table and give "Unknown error", while 82
    // and 159 lie inside it and give an empty text. The gzip table ends the same way between 15
    // and 16. The http category builds a text for a value it does not list, so 418 and -1 come
    // back with their number in front.
    message_row const rows[] = {
        {engine, -1, "Unknown error"},
        {engine, 0, "no error"},
        {engine, 24, "unsupported URL protocol"},
        {engine, 45, "out of memory"},
        {engine, 82, ""},
        {engine, 96, "session is closing"},
        {engine, 18, "session is closing"},
        {engine, 121, "not authorized to create port map (enable NAT-PMP on your router)"},
        {engine, 150, "Invalid HTTP header"},
        {engine, 151, "missing Location header in HTTP redirect"},
        {engine, 152, "failed to decompress HTTP response"},
        {engine, 159, ""},
        {engine, 169, "invalid action field in udp tracker response"},
        {engine, 170, "Unknown error"},
        {http, 100, "100 Continue"},
        {http, 200, "200 OK"},
        {http, 204, "204 No Content"},
        {http, 302, "302 Moved Temporarily"},
        {http, 404, "404 Not Found"},
        {http, 503, "503 Service Unavailable"},
        {http, 418, "418 (unknown HTTP error)"},
        {http, -1, "-1 (unknown HTTP error)"},
        {gzip, -1, "Unknown error"},
        {gzip, 0, "no error"},
        {gzip, 1, "invalid gzip header"},
        {gzip, 6, "stored block length did not match one's complement"},
        {gzip, 15, "unknown gzip error"},
        {gzip, 16, "Unknown error"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(row.category.message(row.value), row.text) << row.category.name() << " " << row.value;
    }
}

// Every value of the engine table: the empty ones are exactly the reserved values,
// and each other text is set.
TEST(ErrorCategories, EngineTableHasTextsWhereExpected) {
    auto const& engine = utility::get_libvelmora_category();
    // The reserved values are 82 alone and four runs: 1 + 5 + 5 + 6 + 7 = 24, the count checked
    // after the loop. Giving one of them a text means changing both this test and that count.
    auto reserved = [](int v) {
        return v == 82 || (v >= 115 && v <= 119) || (v >= 125 && v <= 129) || (v >= 144 && v <= 149) ||
               (v >= 153 && v <= 159);
    };
    int empty = 0;
    for (int v = 0; v < utility::errors::error_code_max; ++v) {
        std::string const text = engine.message(v);
        // Compares in both directions: a reserved value with a text fails, and so does an ordinary
        // value without one.
        EXPECT_EQ(text.empty(), reserved(v)) << v;
        empty += text.empty() ? 1 : 0;
    }
    EXPECT_EQ(utility::errors::error_code_max, 170);
    EXPECT_EQ(empty, 24);
}

TEST(ErrorCategories, NamesAndSingleInstances) {
    EXPECT_STREQ(utility::get_libvelmora_category().name(), "libvelmora");
    EXPECT_STREQ(utility::get_http_category().name(), "http error");
    EXPECT_STREQ(utility::get_gzip_category().name(), "gzip error");
    // Boost.System tells categories without an id apart by address, so a second instance would
    // make equal codes compare unequal.
    EXPECT_EQ(&utility::get_libvelmora_category(), &utility::get_libvelmora_category());
    EXPECT_EQ(&utility::get_gzip_category(), &utility::get_gzip_category());
}

TEST(ErrorCategories, EnumerationsConvertToErrorCodes) {
    // This implicit conversion compiles only because the enumeration is registered with
    // Boost.System as an error-code enumeration.
    error_code ec = utility::errors::unsupported_url_protocol;
    EXPECT_EQ(ec.value(), 24);
    EXPECT_STREQ(ec.category().name(), "libvelmora");
    EXPECT_EQ(ec.message(), "unsupported URL protocol");
    EXPECT_TRUE(ec == utility::errors::unsupported_url_protocol);
    EXPECT_EQ(ec, utility::errors::make_error_code(utility::errors::unsupported_url_protocol));

    error_code gz(utility::gzip_errors::invalid_block_type);
    EXPECT_EQ(gz.value(), 5);
    EXPECT_EQ(gz.category(), utility::get_gzip_category());
    EXPECT_EQ(gz.message(), "invalid block type (type == 3)");

    // Same value, other category: not equal.
    EXPECT_NE(error_code(utility::gzip_errors::invalid_gzip_header),
              error_code(utility::errors::file_collision));
    // The number 404 alone does not decide equality; the category counts too.
    EXPECT_NE(error_code(404, utility::get_http_category()), error_code(404, boost::system::generic_category()));
    // The default condition stays in the http category, so 404 is not mapped to a generic
    // condition.
    EXPECT_EQ(error_code(404, utility::get_http_category()).default_error_condition().category(),
              utility::get_http_category());
}

}  // namespace
