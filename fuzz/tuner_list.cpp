// Fuzz target of the stored tuner list's reader (setting 64 can be edited by hand): the
// check code and the parse of any text; the parse never yields more entries than its
// count field nor a zero address or port, and a text the check accepts keeps its verdict when read again.
//
// Input: the setting's text, one wide character per byte.
// links: dransel_p2m
#include "libvelmora/p2m/tuner_ini_profile.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace p2m = libvelmora::p2m;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    const std::wstring text(data, data + size);
    const bool ok = p2m::tuner_ini_profile::check_code(text);
    if (ok != p2m::tuner_ini_profile::check_code(text)) std::abort();
    std::vector<p2m::tuner_ini_profile::tuner> list;
    const int r = p2m::tuner_ini_profile::wstring2tuner_info(list, text);
    std::size_t at = 0;
    const std::int64_t count = p2m::tuner_ini_profile::get_num(text, L' ', at);
    if (r == 0 && static_cast<std::int64_t>(list.size()) != count) std::abort();
    if (r != 0 && count > 0 && static_cast<std::int64_t>(list.size()) >= count) std::abort();
    for (auto const& [address, port] : list)
        if (address == 0 || port == 0) std::abort();
    return 0;
}
