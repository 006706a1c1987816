// Credential removal from URLs headed for logs and reports.
#include "libvelmora/utility/url_scrub.hpp"

#include <gtest/gtest.h>

namespace {

using libvelmora::utility::scrub_url;

TEST(UrlScrub, RemovesUserInformationOnly) {
    struct Case {
        std::string in, out;
    } const cases[] = {
        {"ftp://ann:secret@127.0.0.1:21/dir/f.bin", "ftp://127.0.0.1:21/dir/f.bin"},
        {"http://ann@host/f", "http://host/f"},
        {"https://a:b@c@host", "https://host"},                      // "@" in the password
        {"http://host/path@x/y", "http://host/path@x/y"},           // "@" past the authority
        {"http://host?mail=a@b", "http://host?mail=a@b"},
        {"http://u:p@host#frag@x", "http://host#frag@x"},
        {"http://host/f", "http://host/f"},
        {"no scheme@host/f", "no scheme@host/f"},
        {"http:///@x", "http:///@x"},
        {"", ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(scrub_url(c.in), c.out) << c.in;
    }
    EXPECT_EQ(scrub_url(std::wstring(L"ftp://u:p@h/\u00e9")), L"ftp://h/\u00e9");
}

}  // namespace
