// Normal form C through utf8proc, with a shortcut for plain ASCII (its own normal form).
#include "Corbelle/store/CanonicalPathKey.hpp"

#include <cstdlib>

#include <utf8proc.h>

namespace corbelle {

std::string canonicalPathKey(std::string_view path) {
    bool ascii = true;
    for (unsigned char c : path) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(path);
    utf8proc_uint8_t* normal = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(path.data()),
                                            static_cast<utf8proc_ssize_t>(path.size()), &normal,
                                            static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0 || !normal) { // not valid UTF-8 (or out of memory): the bytes themselves
        std::free(normal);
        return std::string(path);
    }
    std::string key(reinterpret_cast<const char*>(normal), static_cast<std::size_t>(n));
    std::free(normal);
    return key;
}

} // namespace corbelle
