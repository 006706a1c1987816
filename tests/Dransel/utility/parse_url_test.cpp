// Tests of URL splitting, redirect resolution and status classification, including
// every deliberate difference from RFC 3986.
#include "libvelmora/utility/parse_url.hpp"

#include "libvelmora/utility/error_code.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace utility = libvelmora::utility;

// One call of parse_url_components and the tuple it must return. A port of -1 means the URL gave
// none. When parsing fails, path holds the text that was left unparsed.
struct url_row {
    std::string url;
    int error;  // engine error value, 0 for none
    std::string protocol;
    std::string auth;
    std::string hostname;
    int port;
    std::string path;
};

TEST(ParseUrl, ComponentsTable) {
    // Leading whitespace and NUL bytes are skipped, but trailing blanks stay in the path. User
    // information is split off when it holds a ":", so "u@h" stays whole as the hostname. A "?" or
    // "#" does not end the hostname; the first "/" does. Failing rows give back the text after
    // "://", as in "h:80x/", or the whole URL when it has no "://". The row starting with NUL
    // passes its length, 11, because a plain literal would end at that byte.
    url_row const rows[] = {
        {"http://h:6969/announce?x=1", 0, "http", "", "h", 6969, "/announce?x=1"},
        {"  http://h:6969/announce?x=1", 0, "http", "", "h", 6969, "/announce?x=1"},
        {"\t\r\n\f\v http://h/p", 0, "http", "", "h", -1, "/p"},
        {std::string("\0http://h/p", 11), 0, "http", "", "h", -1, "/p"},
        {"http://u:p@h:8080/d", 0, "http", "u:p", "h", 8080, "/d"},
        {"http://u@h/d", 0, "http", "", "u@h", -1, "/d"},
        {"http://u@h:80/", 0, "http", "", "u@h", 80, "/"},
        // The "@" after the end of the authority is no user information.
        {"http://h:1/u:p@x", 0, "http", "", "h", 1, "/u:p@x"},
        {"http://[fe80::1]:1900/desc.xml", 0, "http", "", "fe80::1", 1900, "/desc.xml"},
        {"http://[::1]/x", 0, "http", "", "::1", -1, "/x"},
        // The port is looked for at the first ":" after the "]".
        {"http://[::1]junk:81/x", 0, "http", "", "::1", 81, "/x"},
        {"http://[::1/x", 34, "http", "", "", -1, "[::1/x"},
        {"http://h:80x/", 32, "http", "", "h", -1, "h:80x/"},
        {"http://h:/p", 0, "http", "", "h", 0, "/p"},
        {"http://h:99999/p", 0, "http", "", "h", 99999, "/p"},
        {"http://h", 0, "http", "", "h", -1, ""},
        {"http://", 0, "http", "", "", -1, ""},
        {"http://h?x=1", 0, "http", "", "h?x=1", -1, ""},
        {"http://h#frag", 0, "http", "", "h#frag", -1, ""},
        {"HTTP://h/a/../b?q#f ", 0, "HTTP", "", "h", -1, "/a/../b?q#f "},
        {"udp://tracker.example:6969", 0, "udp", "", "tracker.example", 6969, ""},
        {"://h/p", 0, "", "", "h", -1, "/p"},
        {"mailto:x", 24, "mailto", "", "", -1, "mailto:x"},
        {"http:/h", 24, "http", "", "", -1, "http:/h"},
        {"h/p", 24, "h/p", "", "", -1, "h/p"},
        {"http:", 24, "http", "", "", -1, "http:"},
        {"", 24, "", "", "", -1, ""},
    };
    for (auto const& row : rows) {
        // Declared inside the loop because a successful parse does not reset the code, so an error
        // from one row would otherwise show up in the next.
        boost::system::error_code ec;
        auto const [protocol, auth, hostname, port, path] = utility::parse_url_components(row.url, ec);
        SCOPED_TRACE(row.url);
        if (row.error == 0) {
            EXPECT_FALSE(ec) << ec.message();
        } else {
            EXPECT_EQ(ec, boost::system::error_code(row.error, utility::get_libvelmora_category()));
        }
        // Compared for failing rows too, since the partial results are part of the contract.
        EXPECT_EQ(protocol, row.protocol);
        EXPECT_EQ(auth, row.auth);
        EXPECT_EQ(hostname, row.hostname);
        EXPECT_EQ(port, row.port);
        EXPECT_EQ(path, row.path);
    }
}

TEST(ParseUrl, SuccessLeavesTheErrorCodeAlone) {
    // Starts with an unrelated error to show that success does not clear it. Callers must pass a
    // fresh code if they want to test it afterwards.
    boost::system::error_code ec = utility::errors::timed_out;
    utility::parse_url_components("http://h/", ec);
    EXPECT_EQ(ec, utility::errors::timed_out);
}

struct redirect_row {
    std::string referrer;
    std::string location;
    std::string expected;
};

TEST(ParseUrl, RedirectTable) {
    redirect_row const rows[] = {
        {"http://a/b/c?q", "d", "http://a/b/d"},
        {"http://a/b/c?q", "/d", "http://a/d"},
        {"http://a/b/c?q", "http://z/y", "http://z/y"},
        {"http://a/b/c?q", "", "http://a/b/c?q"},
        {"http://a/b/c?q", "//z/y", "http://a//z/y"},
        {"http://a/b/c?q", "../d", "http://a/b/../d"},
        {"http://a/b/c?q", "?x", "http://a/b/?x"},
        {"http://a/b/c?q", "#f", "http://a/b/#f"},
        {"http://a/b/c?q", "  http://z/y", "  http://z/y"},
        // A location with a scheme but a bad port is joined as a relative path.
        {"http://a/b/c", "http://z:x/y", "http://a/b/http://z:x/y"},
        {"http://a", "d", "http://a/d"},
        {"http://a/", "d", "http://a/d"},
        {"http://a/b?x=1/2", "d", "http://a/b?x=1/d"},
        {"http://a?q", "/x", "http://a?q/x"},
        {"a/b", "d", "d"},
        {"a/b", "/d", "/d"},
        {"", "//z", "//z"},
        {"a/b", "", "a/b"},
        {"", "", ""},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(utility::resolve_redirect_location(row.referrer, row.location), row.expected)
            << row.referrer << " + " << row.location;
    }
}

TEST(ParseUrl, StatusClasses) {
    // Both ends of the redirect range, 300 to 399, and the values just outside it.
    EXPECT_TRUE(utility::is_redirect(300));
    EXPECT_TRUE(utility::is_redirect(399));
    EXPECT_FALSE(utility::is_redirect(299));
    EXPECT_FALSE(utility::is_redirect(400));
    // Redirects count as ok, but of the 2xx codes tried here just 200 and 206 do; 201, 204 and 299
    // are refused.
    for (int ok : {200, 206, 300, 301, 399}) EXPECT_TRUE(utility::is_ok_status(ok)) << ok;
    for (int bad : {-1, 0, 199, 201, 204, 299, 400, 404}) EXPECT_FALSE(utility::is_ok_status(bad)) << bad;
}

}  // namespace
