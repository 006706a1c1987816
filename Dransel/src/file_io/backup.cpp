// Piece backup files: naming, writing through a temporary name, reading, and parsing
// names back into (file index, piece index, length); the folder readings a start
// shares (backup names, and resolved task folders).
#include "libvelmora/file_io/backup.hpp"

#include "resolved_folder.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <boost/format.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>

namespace libvelmora::file_io {

namespace {

constexpr std::size_t header_length = 7;   // "sppart_"

int filter_backup(const struct dirent* entry) { return std::strncmp(entry->d_name, "sppart_", header_length) == 0; }

// The hash text of a backup name: what lies between "sppart_" and the next "_".
std::wstring hash_of(std::wstring const& name) {
    const std::size_t end = name.find(L'_', header_length);
    return name.substr(header_length, end == std::wstring::npos ? std::wstring::npos : end - header_length);
}

using by_hash = std::map<std::wstring, std::vector<std::wstring>>;

// The folder's backup names by their hash text, each list in name order.
by_hash read_folder(std::wstring const& dir) {
    std::vector<std::wstring> names;
    utility::find_file_recursive(dir, names, &filter_backup);
    by_hash out;
    for (std::wstring& name : names) out[hash_of(name)].push_back(std::move(name));
    return out;
}

// The readings shared while a shared_listing is alive (all under `mutex`; a folder is
// read with it held, so two tasks of one folder never read it both): the backup names
// of each folder, and each task folder's resolved form.
struct shared_readings {
    std::mutex mutex;
    int holders = 0;
    std::map<std::wstring, by_hash> folders;
    std::map<std::wstring, std::string> resolved;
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
        by_hash folder = read_folder(dir);
        auto it = folder.find(hash_text);
        return it == folder.end() ? std::vector<std::wstring>{} : std::move(it->second);
    }
    auto folder = r.folders.find(dir);
    if (folder == r.folders.end()) folder = r.folders.emplace(dir, read_folder(dir)).first;
    auto it = folder->second.find(hash_text);
    return it == folder->second.end() ? std::vector<std::wstring>{} : it->second;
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
