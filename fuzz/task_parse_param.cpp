// links: dransel_task
// Fuzz target of the add command's entry check (task::parse_param): any task type with
// any info-hash text, URL, save path and backup URL. An accepted entry must carry a
// usable key: 40 hexadecimal digits that decode to 20 bytes other than all zeros, in
// upper case when the check wrote them itself (magnet, local torrent).
//
// Input: byte 0 picks the task type (its low 4 bits, 0-15) and, with bit 7 set, that
// the fields are raw 32-bit wide units (any value, surrogates and out-of-range ones
// included) instead of UTF-8. The rest is split at "\n" into info-hash text, URL, save
// path and backup URL. Local-torrent copies go to a control folder under a temporary
// HOME made on the first run.
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"

#include "libvelmora/utility/conversions.hpp"

#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace {

std::wstring field(std::string const& bytes, bool raw_wide) {
    if (!raw_wide) return libvelmora::utility::UTF8toWSTRING(bytes);
    std::wstring out;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t unit = 0;
        std::memcpy(&unit, bytes.data() + i, 4);
        out.push_back(static_cast<wchar_t>(unit));
    }
    return out;
}

bool is_hex_text(std::wstring const& text, bool upper_only) {
    if (text.size() != 40) return false;
    for (wchar_t c : text) {
        bool const digit = c >= L'0' && c <= L'9';
        bool const upper = c >= L'A' && c <= L'F';
        bool const lower = c >= L'a' && c <= L'f';
        if (!digit && !upper && !(lower && !upper_only)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace msg_pipe = libvelmora::msg_pipe;
    namespace utility = libvelmora::utility;
    if (size == 0) return 0;
    fuzz_support::temp_folder("task_parse_param", true);

    bool const raw_wide = (data[0] & 0x80) != 0;
    std::vector<std::string> parts(4);
    std::size_t at = 0;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == '\n' && at + 1 < parts.size()) {
            ++at;
            continue;
        }
        parts[at].push_back(static_cast<char>(data[i]));
    }

    msg_pipe::single_task entry;
    entry.task_type = data[0] & 0x0F;
    entry.infohash = field(parts[0], raw_wide);
    entry.url = field(parts[1], raw_wide);
    entry.save_path = field(parts[2], raw_wide);
    entry.backup_url = field(parts[3], raw_wide);
    std::wstring const requested = entry.infohash;

    bool const accepted = libvelmora::task::parse_param(&entry);
    int const type = entry.task_type;
    bool const by_url = type == 2 || type == 3 || type == 4;
    bool const rewrites = type == 5 || type == 10;

    if (!by_url && !rewrites && accepted) std::abort();
    if (by_url && entry.infohash != requested) std::abort();
    if (!accepted) return 0;
    if (!is_hex_text(entry.infohash, rewrites)) std::abort();
    if (by_url && (entry.save_path.empty() && type != 4)) std::abort();
    std::string const key = utility::wstring2id(entry.infohash);
    if (key.size() != 20) std::abort();
    if (by_url && key == std::string(20, '\0')) std::abort();
    return 0;
}
