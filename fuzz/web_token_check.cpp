// Fuzz target of the local web server's access-token check: arbitrary token bytes
// against the default word at a fixed time, then the same bytes with a valid header so
// the descrambled text is fuzzed too. The key file goes to a temporary HOME.
//
// links: dransel_web_server
#include "libvelmora/web_server/token_check.hpp"

#include "libvelmora/utility/scrambler.hpp"

#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("token", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace ws = libvelmora::web_server;
    std::int64_t const now = 1'700'000'000'000;
    std::string const raw(reinterpret_cast<char const*>(data), size);
    if (size > ws::token_buffer_size &&
        ws::check_token_bytes(raw, ws::default_service_word, now) != ws::token_result::token_len_error)
        std::abort();
    ws::token_checker checker;
    (void)checker.check(raw, ws::default_service_word, now);

    // A well-formed header around fuzzed text: the text after it is descrambled and read.
    if (size + 8 <= ws::token_buffer_size) {
        char buf[ws::token_buffer_size] = {};
        std::size_t const len = size + 8;
        buf[3] = static_cast<char>(len);
        buf[7] = static_cast<char>(len);
        std::memcpy(buf + 8, data, size);
        if (libvelmora::utility::encrypt(buf, static_cast<int>(len)) == static_cast<int>(len))
            (void)checker.check(std::string(buf, len), ws::default_service_word, now);
    }
    return 0;
}
