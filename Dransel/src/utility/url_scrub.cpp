// Credential removal for URLs that go into logs and reports.
#include "libvelmora/utility/url_scrub.hpp"

namespace libvelmora::utility {

namespace {

template <typename String>
String scrub(String const& url) {
    using char_type = typename String::value_type;
    static constexpr char_type separator[] = {':', '/', '/', 0};
    static constexpr char_type authority_end[] = {'/', '?', '#', 0};
    auto const scheme_end = url.find(separator);
    if (scheme_end == String::npos) return url;
    auto const start = scheme_end + 3;
    auto end = url.find_first_of(authority_end, start);
    if (end == String::npos) end = url.size();
    // The last "@" of the authority ends the user information (a password may hold "@"
    // only when encoded, but a careless one must not survive either).
    auto const at = url.rfind(char_type('@'), end == 0 ? 0 : end - 1);
    if (at == String::npos || at < start) return url;
    String out = url.substr(0, start);
    out.append(url, at + 1, String::npos);
    return out;
}

}  // namespace

std::string scrub_url(std::string const& url) { return scrub(url); }
std::wstring scrub_url(std::wstring const& url) { return scrub(url); }

}  // namespace libvelmora::utility
