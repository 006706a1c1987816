// Piece backup files: naming, writing through a temporary name, reading, and parsing
// names back into (file index, piece index, length); the folder readings a start
// shares (backup names, entry names, and resolved task folders).
#include "libvelmora/file_io/backup.hpp"

#include "resolved_folder.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <boost/format.hpp>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unordered_set>

namespace libvelmora::file_io {

namespace {

constexpr std::size_t header_length = 7;   // "sppart_"

// The hash text of a backup name: what lies between "sppart_" and the next "_".
std::wstring hash_of(std::wstring const& name) {
    const std::size_t end = name.find(L'_', header_length);
    return name.substr(header_length, end == std::wstring::npos ? std::wstring::npos : end - header_length);
}

using by_hash = std::map<std::wstring, std::vector<std::wstring>>;

// One reading of a folder: its backup names by their hash text, each list in name order
// (as alphasort orders them), and, when asked for, the names of all its entries;
// `listed` says whether the folder was read to its end (all names then tell what is
// missing from it).
struct folder_reading {
    by_hash backups;
    bool listed = false;
    std::unordered_set<std::string> names;
};

folder_reading read_folder(std::wstring const& dir, bool all_names) {
    folder_reading out;
    DIR* const folder = ::opendir(utility::wstring2string(dir).c_str());
    if (folder == nullptr) return out;
    std::vector<std::string> backups;
    for (;;) {
        errno = 0;
        dirent const* entry = ::readdir(folder);
        if (entry == nullptr) {
            out.listed = all_names && errno == 0;
            break;
        }
        if (std::strncmp(entry->d_name, "sppart_", header_length) == 0) backups.emplace_back(entry->d_name);
        if (all_names) out.names.emplace(entry->d_name);
    }
    ::closedir(folder);
    std::sort(backups.begin(), backups.end(),
              [](std::string const& a, std::string const& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
    for (std::string const& narrow : backups) {
        std::wstring name = utility::string2wstring(narrow);
        out.backups[hash_of(name)].push_back(std::move(name));
    }
    return out;
}

// The readings shared while a shared_listing is alive (all under `mutex`; a folder is
// read with it held, so two tasks of one folder never read it both): each folder's
// backup names and entry names, and each task folder's resolved form.
struct shared_readings {
    std::mutex mutex;
    int holders = 0;
    std::map<std::wstring, folder_reading> folders;
    std::map<std::wstring, std::string> resolved;

    // The shared reading of dir, read now when there is none.
    folder_reading const& of(std::wstring const& dir) {
        auto folder = folders.find(dir);
        if (folder == folders.end()) folder = folders.emplace(dir, read_folder(dir, true)).first;
        return folder->second;
    }
};

shared_readings& readings() {
    static shared_readings r;
    return r;
}

}  // namespace

std::vector<std::wstring> backup::names_in(std::wstring const& dir, std::wstring const& hash_text) {
    shared_readings& r = readings();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.holders == 0) {
        lock.unlock();
        by_hash folder = read_folder(dir, false).backups;
        auto it = folder.find(hash_text);
        return it == folder.end() ? std::vector<std::wstring>{} : std::move(it->second);
    }
    by_hash const& folder = r.of(dir).backups;
    auto it = folder.find(hash_text);
    return it == folder.end() ? std::vector<std::wstring>{} : it->second;
}

void backup::forget_listing(std::wstring const& dir) {
    shared_readings& r = readings();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.folders.erase(dir);
}

backup::shared_listing::shared_listing() {
    shared_readings& r = readings();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.holders;
}

backup::shared_listing::~shared_listing() {
    shared_readings& r = readings();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (--r.holders == 0) {
        r.folders.clear();
        r.resolved.clear();
    }
}

bool detail::listed_absent(std::wstring const& dir, std::wstring const& name) {
    shared_readings& r = readings();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.holders == 0) return false;
    folder_reading const& folder = r.of(dir);
    return folder.listed && folder.names.count(utility::wstring2string(name)) == 0;
}

void detail::folder_changed(std::wstring const& dir) {
    shared_readings& r = readings();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.folders.begin(); it != r.folders.end();) {
        if (dir.compare(0, it->first.size(), it->first) == 0) it = r.folders.erase(it);
        else ++it;
    }
}

std::string detail::resolve_path(std::wstring const& path) {
    char buf[PATH_MAX];
    if (::realpath(utility::wstring2string(path).c_str(), buf) == nullptr) return {};
    return buf;
}

std::string detail::resolved_folder(std::wstring const& dir) {
    shared_readings& r = readings();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.holders == 0) {
        lock.unlock();
        return resolve_path(dir);
    }
    auto const known = r.resolved.find(dir);
    if (known != r.resolved.end()) return known->second;
    std::string folder = resolve_path(dir);
    if (!folder.empty()) r.resolved.emplace(dir, folder);
    return folder;
}

std::wstring backup::file_name(std::wstring const& dir, std::string const& infohash, int file_idx,
                               int piece_idx, int length) {
    boost::format f("%5%sppart_%1%_%2%_%3%_%4%.dat");
    f % utility::id2string(infohash) % file_idx % piece_idx % length % utility::wstring2string(dir);
    return utility::string2wstring(f.str());
}

int backup::write_data(std::wstring const& dir, char const* data, std::string const& infohash, int file_idx,
                       int piece_idx, int length, int offset, int count) {
    if (data == nullptr || count <= 0 || offset < 0 || offset > length ||
        static_cast<std::int64_t>(offset) + count > length)
        return -1;
    const std::wstring name = file_name(dir, infohash, file_idx, piece_idx, length);
    const std::wstring temp = name + L".part";
    int err = 0;
    // Whatever the outcome, a shared reading of the folder may no longer hold.
    struct forget_after {
        std::wstring const& dir;
        ~forget_after() { forget_listing(dir); }
    } const forget{dir};
    // A range short of the whole piece keeps the rest of an existing backup.
    if ((offset != 0 || count != length) && utility::is_file_exist(name) == 0 &&
        utility::copy_file(name, temp) != 0)
        return -1;
    std::uint32_t fd = utility::closed_descriptor;
    if (utility::create_file(temp, fd, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, err) != 0)
        return err == ENOSPC ? -2 : -1;
    const int written = utility::write_file(fd, data, static_cast<std::uint64_t>(offset), count, err);
    utility::close_file(fd);
    int ignored = 0;
    if (written != 0) {
        utility::delete_file(temp, ignored);
        return err == ENOSPC ? -2 : -1;
    }
    if (utility::rename_file(temp, name, err) != 0) {
        utility::delete_file(temp, ignored);
        return -1;
    }
    return 0;
}

int backup::read_data(std::wstring const& dir, char* buffer, std::string const& infohash, int file_idx,
                      int piece_idx, int length, int offset, int count) {
    if (buffer == nullptr || count <= 0 || offset < 0 || offset > length ||
        static_cast<std::int64_t>(offset) + count > length)
        return -1;
    const std::wstring name = file_name(dir, infohash, file_idx, piece_idx, length);
    std::uint32_t fd = utility::closed_descriptor;
    int err = 0;
    if (utility::create_file(name, fd, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, err) != 0) return -1;
    const int result = utility::read_file(fd, buffer, static_cast<std::uint64_t>(offset), count, err);
    utility::close_file(fd);
    return result == 0 ? 0 : -1;
}

int backup::get_backup_piece_info(wchar_t const* name, int name_len, std::wstring const& hash_text,
                                  int& file_idx, int& piece_idx, std::uint32_t& length) {
    static constexpr int header_len = 7;
    if (name == nullptr || name_len < header_len) return -1;
    if (std::wstring(name, header_len) != sppart_header) return -1;
    wchar_t const* cursor = name + header_len;
    int remaining = name_len - header_len;
    const int hash_len = static_cast<int>(hash_text.size());
    if (remaining < hash_len || std::wstring(cursor, static_cast<std::size_t>(hash_len)) != hash_text)
        return -1;
    if (!eat_slide(cursor, remaining)) return -1;
    file_idx = get_number(cursor, remaining);
    if (!eat_slide(cursor, remaining)) return -1;
    piece_idx = get_number(cursor, remaining);
    if (!eat_slide(cursor, remaining)) return -1;
    length = static_cast<std::uint32_t>(get_number(cursor, remaining));
    return 0;
}

int backup::get_number(wchar_t const*& cursor, int& remaining) {
    std::int64_t number = 0;
    while (remaining > 0 && *cursor >= L'0' && *cursor <= L'9') {
        number = number * 10 + (*cursor - L'0');
        ++cursor;
        --remaining;
        if (number > 0x7FFFFFFF) return -1;
    }
    return static_cast<int>(number);
}

bool backup::eat_slide(wchar_t const*& cursor, int& remaining) {
    while (remaining > 0 && *cursor != L'_') {
        ++cursor;
        --remaining;
    }
    if (remaining < 1) return false;
    ++cursor;
    --remaining;
    return true;
}

}  // namespace libvelmora::file_io
