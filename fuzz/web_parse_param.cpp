// Fuzz target of the local web server's parameter parser: any text into a header
// collection. Every stored name must be a non-empty piece of the input.
//
// links: dransel_web_server
#include "libvelmora/web_server/web_server_base_handler.hpp"

#include <Poco/Net/NameValueCollection.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    Poco::Net::NameValueCollection params;
    int const count = libvelmora::web_server::web_server_base_handler::parse_param(text, params);
    if (count < 0 || static_cast<std::size_t>(count) < params.size()) std::abort();
    for (auto const& [name, value] : params) {
        if (name.empty() || text.find(name) == std::string::npos)
            std::abort();
    }
    (void)libvelmora::web_server::web_server_base_handler::loggable(text);
    return 0;
}
