/*
 * Keeps a short list of tuner addresses and ports in memory and mirrors it to one configuration
 * text. The text is a count, then address and port pairs separated by spaces, then "&" and an XOR
 * check code. Recording a new pair rewrites the whole text, while the first read loads it back,
 * unless a record came first. One lock guards the list, and public methods call each other while
 * holding it, so mutex_ has to be recursive.
 */
#include "libvelmora/p2m/tuner_ini_profile.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <algorithm>
#include <cstdio>

namespace libvelmora::p2m {

namespace {
tuner_ini_profile* g_profile = nullptr;
std::mutex g_profile_mutex;
}

// Lookup threads may be first to ask: creation is serialised.
tuner_ini_profile* tuner_ini_profile::instance() {
    std::lock_guard lock(g_profile_mutex);
    if (g_profile == nullptr) g_profile = new tuner_ini_profile();
    return g_profile;
}

// Pointers from earlier instance() calls are invalid after this; the next call creates an empty
// profile that loads again.
int tuner_ini_profile::release() {
    std::lock_guard lock(g_profile_mutex);
    delete g_profile;
    g_profile = nullptr;
    return 0;
}

// True only when the pair was added; a full list or a duplicate gives false and leaves the saved
// text alone.
bool tuner_ini_profile::record_tuner_ip(std::uint32_t address, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    // From here the list in memory counts, and get_record_tuner no longer loads the saved text
    // over it.
    need_load_ = false;
    if (tuner_list_.size() >= max_tuners || is_turner_ip_recorded(address, port)) return false;
    tuner_list_.emplace_back(address, port);
    std::string text;
    tuner_info2str(text);
    add_code(text);
    logger::config::svalue(logger::config::tuner, utility::string2wstring(text));
    return true;
}

bool tuner_ini_profile::is_turner_ip_recorded(std::uint32_t address, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    return std::find(tuner_list_.begin(), tuner_list_.end(), tuner(address, port)) != tuner_list_.end();
}

// False when nothing is known, and out is then untouched.
bool tuner_ini_profile::get_record_tuner(std::vector<tuner>& out) {
    std::lock_guard lock(mutex_);
    if (need_load_) {
        // Cleared before the attempt, so a missing or damaged text is tried once and not on each
        // call.
        need_load_ = false;
        load_tuner_info(tuner_list_);
    }
    if (tuner_list_.empty()) return false;
    out = tuner_list_;
    return true;
}

// Appends to out rather than replacing it.
int tuner_ini_profile::tuner_info2str(std::string& out) {
    std::lock_guard lock(mutex_);
    // At most 10 entries of two numbers: far below any practical buffer.
    out += std::to_string(static_cast<int>(tuner_list_.size()));
    // Even two ten-digit numbers need only 1 + 10 + 1 + 10 characters and the terminator, 23
    // bytes.
    char entry[32];
    for (auto const& [address, port] : tuner_list_) {
        std::snprintf(entry, sizeof entry, " %u %u", static_cast<unsigned>(address), static_cast<unsigned>(port));
        out += entry;
    }
    return 0;
}

// XORs every character before the "&". For one tuner (1, 2) the text "1 1 2" leaves 50, because
// the pairs of '1' and ' ' cancel and '2' remains, so it is saved as "1 1 2&50".
int tuner_ini_profile::add_code(std::string& text) {
    signed char x = 0;
    for (char c : text) x = static_cast<signed char>(x ^ static_cast<signed char>(c));
    text += "&" + std::to_string(static_cast<int>(x));
    return 0;
}

// XORing the characters into the stored code must end at 0: 50 against "1 1 2" does.
bool tuner_ini_profile::check_code(std::wstring const& text) {
    const auto amp = text.find(L'&');
    if (amp == std::wstring::npos) return false;
    int code = utility::wstring2int(text.substr(amp + 1));
    for (std::size_t i = 0; i < amp; ++i) code ^= static_cast<int>(text[i]);
    return code == 0;
}

int tuner_ini_profile::load_tuner_info(std::vector<tuner>& out) {
    std::wstring text;
    logger::config::svalue_of(logger::config::tuner, L"", text);
    // A hand-edited text past the read buffer is refused rather than cut.
    if (text.size() >= max_text) return -1;
    if (!check_code(text)) return -1;
    // Parsed into a local list, so a failure halfway leaves out as it was.
    std::vector<tuner> list;
    if (wstring2tuner_info(list, text) != 0) return -1;
    out = std::move(list);
    return 0;
}

// Reads one field and moves position past its separator. In "2 5 80" the calls return 2, 5 and 80
// with position going 0, 2, 4, 6. An empty field or the end of the text gives 0 and does not
// advance.
std::int64_t tuner_ini_profile::get_num(std::wstring const& text, wchar_t separator, std::size_t& position) {
    std::size_t end = text.find(separator, position);
    if (end == std::wstring::npos) end = text.size();
    if (position >= end) return 0;
    const std::int64_t n = utility::string2int64(utility::wstring2string(text.substr(position, end - position)));
    position = end < text.size() ? end + 1 : end;
    return n;
}

// A count larger than the pairs present fails too, since get_num yields 0 at the end of the text.
int tuner_ini_profile::wstring2tuner_info(std::vector<tuner>& out, std::wstring const& text) {
    std::size_t at = 0;
    const std::int64_t count = get_num(text, L' ', at);
    if (count <= 0) return -1;
    for (std::int64_t i = 0; i < count; ++i) {
        // Addresses above 2147483647 come back modulo 2^32; the port keeps 16 bits. A
        // field that comes to 0 that way is as unusable as a written 0.
        const auto address = static_cast<std::uint32_t>(get_num(text, L' ', at));
        if (address == 0) return -1;
        const auto port = static_cast<std::uint16_t>(get_num(text, L' ', at));
        if (port == 0) return -1;
        out.emplace_back(address, port);
    }
    return 0;
}

}  // namespace libvelmora::p2m
