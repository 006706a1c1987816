// links: dransel_utility
// Fuzz target of URL splitting and redirect resolution: both must answer for any
// text, stay inside it, and report only their documented errors.
//
// Input: referrer, a LF, then the location (without a LF the whole input is both).
#include "libvelmora/utility/parse_url.hpp"

#include "libvelmora/utility/error_code.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

namespace utility = libvelmora::utility;

void check(bool ok) {
    if (!ok) std::abort();
}

void parse(std::string const& url) {
    boost::system::error_code ec;
    auto const [protocol, auth, hostname, port, path] = utility::parse_url_components(url, ec);
    if (ec) {
        check(ec.category() == utility::get_libvelmora_category());
        check(ec.value() == 24 || ec.value() == 32 || ec.value() == 34);
        check(port == -1);
    } else {
        check(port >= -1);
        // A bracketed host runs to the first "]" anywhere, so it may overlap the path.
        check(protocol.size() + auth.size() + path.size() <= url.size() && hostname.size() <= url.size());
        check(path.empty() || path[0] == '/');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::size_t const lf = input.find('\n');
    std::string const referrer = lf == std::string::npos ? input : input.substr(0, lf);
    std::string const location = lf == std::string::npos ? input : input.substr(lf + 1);

    parse(referrer);
    parse(location);
    std::string const next = utility::resolve_redirect_location(referrer, location);
    check(next.size() <= referrer.size() + location.size() + 1);
    if (location.empty()) check(next == referrer);
    parse(next);
    utility::is_redirect(static_cast<int>(size) + 290);
    utility::is_ok_status(static_cast<int>(size) + 190);
    return 0;
}
