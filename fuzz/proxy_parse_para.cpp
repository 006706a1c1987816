// Fuzz target of the engine proxy's reply-form parser (utility::parse_para, which the
// proxy reads its replies with): any text into a map. Every key is a non-empty piece of
// the input followed there by "=", holds no "=", and no value is longer than the input;
// ASan watches that parsing stays inside the text.
//
// links: dransel_utility
#include "libvelmora/utility/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::map<std::string, std::string> form;
    libvelmora::utility::parse_para(text, form);
    for (auto const& [key, value] : form) {
        if (key.empty() || key.find('=') != std::string::npos || text.find(key + "=") == std::string::npos)
            std::abort();
        // A decoded value never grows.
        if (value.size() > text.size()) std::abort();
    }
    return 0;
}
