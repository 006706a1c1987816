// Log archives: their names, zipping a log, the debug bundle, and removing the
// upload log file and old archives.
#include "libvelmora/logger/upload_logger_proxy.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/platform_info.hpp"

#include "base/Clock.hpp"

#include "own_log.hpp"

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Zip/Compress.h>

#include <dirent.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace libvelmora::logger {

namespace {

// Both limits are inclusive and are applied in upload_log_to_server only when the log is not a
// previous one: a count of 2 is refused, 3 is accepted.
constexpr int min_recorded_lines = 3;
constexpr int max_recorded_lines = 1500000;
// These two lengths tie get_zip_name to filter_log_zip: the first cuts its fields to them, the
// second derives the longest tail it accepts from them. Change them in one place only, so that the
// filter keeps recognising the names that are built.
constexpr std::size_t mac_length = 12;
constexpr std::size_t field_length = 63;

bool safe_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// A setting's text as a name field: safe characters only, cut to `limit`.
std::string name_field(int id, wchar_t const* def, std::size_t limit) {
    std::wstring value;
    config::svalue_of(id, def, value);
    std::string text = utility::wstring2string(value);
    for (char& c : text)
        if (!safe_char(c)) c = '_';
    // Cut after cleaning: a multi-byte character became several "_", never half a one.
    if (text.size() > limit) text.resize(limit);
    return text;
}

std::string log_folder() { return utility::WSTRINGtoUTF8(utility::log_pathw()); }

// The range is half open, from `from` up to but not including `to`, and an empty range counts as a
// failure. The caller must keep `to` within the string.
bool all_digits(std::string const& s, std::size_t from, std::size_t to) {
    if (to <= from) return false;
    for (std::size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Makes a zip at `path` with the given entries (path on disk or text, stored under
// the entry name). True only when the whole archive was written.
struct zip_entry {
    std::string name;
    std::string source_path;   // read from disk when not empty
    std::string text;          // the bytes otherwise
};

bool write_zip(std::string const& path, std::vector<zip_entry> const& entries) {
    try {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        // The flag says that the output can seek, which holds for a file and lets Poco go back and
        // complete an entry's header after writing its data.
        Poco::Zip::Compress zip(out, true);
        for (auto const& entry : entries) {
            if (!entry.source_path.empty()) {
                zip.addFile(Poco::Path(entry.source_path), Poco::Path(entry.name),
                            Poco::Zip::ZipCommon::CM_DEFLATE, Poco::Zip::ZipCommon::CL_MAXIMUM);
            } else {
                std::istringstream in(entry.text);
                zip.addFile(in, Poco::DateTime(), Poco::Path(entry.name), Poco::Zip::ZipCommon::CM_DEFLATE,
                            Poco::Zip::ZipCommon::CL_MAXIMUM);
            }
        }
        // The order matters: closing the zip writes its central directory into the stream, and
        // closing the stream flushes it. Only then does fail() also cover the last bytes, for
        // example on a full disk.
        zip.close();
        out.close();
        return !out.fail();
    } catch (std::exception const& e) {   // Poco's zip and file errors
        dump_failure(own_log_module, "log_archive|write_zip", e);
        return false;
    }
}

void remove_if_present(std::string const& path) {
    int error = 0;
    if (utility::is_file_exist(path) == 0) utility::delete_file(path, error);
}

// "kxkernel.ini" as the settings store reads it, written in the store's own layout
// without the section "deployment" (server names and credentials stay home).
std::string settings_without_deployment() {
    profile_imp copy(L"kxkernel.ini");
    // Keys without a section are gathered apart and returned first, because after a "[section]"
    // line they would be read as part of that section.
    std::string bare, sections, open_section;
    for (auto const& [key, value] : copy.entries()) {
        auto const dot = key.find('.');
        if (dot == std::string::npos) {
            bare += key + "=" + value + "\n";
            continue;
        }
        // The key is split at its first dot only, so "a.b.c" with value 1 becomes "b.c=1" under
        // "[a]".
        std::string const section = key.substr(0, dot);
        if (Poco::icompare(section, std::string("deployment")) == 0) continue;
        // A header is written only when the section differs from the last one written, so
        // neighbouring keys of one section share a single header.
        if (section != open_section) {
            sections += "[" + section + "]\n";
            open_section = section;
        }
        sections += key.substr(dot + 1) + "=" + value + "\n";
    }
    return bare + sections;
}

}  // namespace

// Returns 1 to select an entry and 0 to skip it. A name must have the shape get_zip_name("log")
// gives for the current versionmA(), so the "IOS" debug bundles never match.
int filter_log_zip(const struct dirent* entry) {
    if (entry == nullptr || entry->d_type == DT_DIR) return 0;
    std::string const name = entry->d_name;
    std::string const head = "log_" + utility::versionmA() + "_";
    if (name.compare(0, head.size(), head) != 0) return 0;
    // The length test comes first so that ".zip" cannot overlap the head and the subtraction
    // cannot wrap below zero.
    if (name.size() < head.size() + 4 || name.compare(name.size() - 4, 4, ".zip") != 0) return 0;
    std::size_t const date_end = name.find('_', head.size());
    if (date_end == std::string::npos || !all_digits(name, head.size(), date_end)) return 0;
    std::size_t const time_end = name.find('_', date_end + 1);
    if (time_end == std::string::npos || !all_digits(name, date_end + 1, time_end)) return 0;
    // MAC, client version and platform: safe characters with two separators at least.
    std::size_t const body_end = name.size() - 4;
    if (body_end < time_end + 1) return 0;
    // Two separators are the minimum, not the exact number, because name_field turns unsafe
    // characters into "_" and a field may therefore contain more of them.
    int separators = 0;
    for (std::size_t i = time_end + 1; i < body_end; ++i) {
        if (!safe_char(name[i])) return 0;
        separators += name[i] == '_';
    }
    // The tail may be at most 12 + 2 * 63 + 2 = 140 characters: the three fields at full length
    // and the two separators between them.
    return separators >= 2 && body_end - time_end - 1 <= mac_length + 2 * field_length + 2 ? 1 : 0;
}

// Returns a full path, with the log folder put directly before the file name and no separator
// added here.
std::string upload_logger_proxy::get_zip_name(std::string const& prefix) {
    using namespace std::chrono;
    auto const now = platform::clock().wallNow();
    auto const ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t const seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::string name = log_folder();
    name += prefix + "_" + utility::versionmA() + "_";
    // The parts are in UTC and not padded with zeros: 5 March 2024, 09:05:07.042 gives "202435"
    // and then "95742". This is why filter_log_zip checks for digits but not for a fixed length.
    name += std::to_string(utc.tm_year + 1900) + std::to_string(utc.tm_mon + 1) + std::to_string(utc.tm_mday);
    name += "_" + std::to_string(utc.tm_hour) + std::to_string(utc.tm_min) + std::to_string(utc.tm_sec) +
            std::to_string(ms % 1000);
    name += "_" + name_field(config::record_mac_address, L"F0E1D2C3B4A5", mac_length);
    name += "_" + name_field(config::record_ui_version, nullptr, field_length);
    name += "_" + name_field(config::record_platform_name, nullptr, field_length);
    return name + ".zip";
}

// upload_file places this name under "upload_log/". A client type without its own case still gets
// a folder name, "vlog_unknown".
std::string upload_logger_proxy::get_log_server_dir() {
    switch (utility::get_client_type()) {
    case 136: return "vlog_pc";
    case 197:
    case 198: return "vlog_ios";
    case 199:
    case 200: return "vlog_android";
    case 203: return "vlog_ott";
    case 204: return "vlog_pellow";
    default: return "vlog_unknown";
    }
}

void upload_logger_proxy::upload_log_to_server(std::string const& log_file_name, bool previous_log) {
    if (!previous_log) {
        int const count = recorded_lines_.load();
        if (count < min_recorded_lines || count > max_recorded_lines) return;
    }
    // The default of 0 means nothing is zipped or sent unless the setting turns uploading on.
    if (config::lvalue_of(config::enable_log_upload, 0) == 0) return;
    // Declared outside the try block so that the cleanup below knows the path. It stays empty if
    // building the name threw, and then there is no file to remove.
    std::string archive;
    bool zipped = false;
    try {
        archive = get_zip_name("log");
        zipped = write_zip(archive, {{log_file_name, log_folder() + log_file_name, {}}});
    } catch (std::exception const& e) {
        dump_failure(own_log_module, "log_archive|upload_log_to_server", e);
        zipped = false;
    }
    if (archive.empty()) return;
    if (!zipped) {
        // A broken archive is not sent; it is not kept either.
        remove_if_present(archive);
        return;
    }
    // upload_file deletes the archive itself, whether or not it was sent, so no cleanup follows.
    upload_file(archive, get_log_server_dir());
}

// The log thread is stopped before the files are packed and started again only after the upload
// attempt. Neither the line count nor enable_log_upload is consulted here.
void upload_logger_proxy::upload_debug_info() {
    stop_log_thread();
    std::string archive;
    bool zipped = false;
    try {
        archive = get_zip_name("IOS");
        // The log is read from disk, while the settings entry has an empty source path and is
        // packed from memory, so the filtered text never becomes a separate file.
        zipped = write_zip(archive, {{"kxkernel.log", log_folder() + "kxkernel.log", {}},
                                     {"kxkernel.ini", {}, settings_without_deployment()}});
    } catch (std::exception const& e) {
        dump_failure(own_log_module, "log_archive|upload_debug_info", e);
        zipped = false;
    }
    if (!archive.empty()) {
        if (zipped) upload_file(archive, "user_feedback");
        else remove_if_present(archive);
    }
    // A failed zip is caught above and leads here too, so it does not leave the log thread
    // stopped.
    start_log_thread();
}

// Returns 0 without touching the file when the setting asks to keep it, otherwise the result of
// delete_file.
int upload_logger_proxy::remove_log() {
    if (config::lvalue_of(config::keep_upload_log, 0) != 0) return 0;
    int error = 0;
    return utility::delete_file(utility::user_profile_path() + "/kxkernel.log", error);
}

long upload_logger_proxy::remove_old_log_zip() {
    std::vector<std::wstring> names;
    std::wstring const folder = utility::user_profile_pathw();
    utility::find_file_recursive(folder, names, &filter_log_zip);
    for (auto const& name : names) {
        int error = 0;
        // The error is not examined, so the loop goes on to the next name, and the function
        // returns 0 rather than a number of deleted files.
        utility::delete_file(folder + L"/" + name, error);
    }
    return 0;
}

}  // namespace libvelmora::logger
