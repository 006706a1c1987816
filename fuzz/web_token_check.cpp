// Fuzz target of the local web server's access-token check: arbitrary token bytes
// against the default word at a fixed time, then the fuzzed bytes spelled as a token
// (lower-case hexadecimal of the token's length) so the MAC and time checks run too.
// The key file goes to a temporary HOME.
//
// links: dransel_web_server
#include "libvelmora/web_server/token_check.hpp"

#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("token", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace ws = libvelmora::web_server;
    std::int64_t const now = 1'700'000'000'000;
    std::string const raw(reinterpret_cast<char const*>(data), size);
    if (size != ws::token_size &&
        ws::check_token_bytes(raw, ws::default_service_word, now) != ws::token_result::token_len_error)
        std::abort();
    ws::token_checker checker;
    (void)checker.check(raw, ws::default_service_word, now);

    // The bytes as a well-formed token: hexadecimal, cut or padded to the token's length.
    static constexpr char digits[] = "0123456789abcdef";
    std::string spelled;
    for (std::size_t i = 0; i < size && spelled.size() < ws::token_size; ++i) {
        spelled += digits[data[i] >> 4];
        spelled += digits[data[i] & 0x0F];
    }
    spelled.resize(ws::token_size, '0');
    // Without the key nothing the fuzzer writes may pass.
    if (checker.check(spelled, ws::default_service_word, now) == ws::token_result::valid) std::abort();
    return 0;
}
