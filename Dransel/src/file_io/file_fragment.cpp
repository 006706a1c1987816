// One sub-file on disk: its name checks, completion rename, positioned reads and
// writes, flushing and deletion.
#include "libvelmora/file_io/file_fragment.hpp"

#include "log_line.hpp"
#include "resolved_folder.hpp"
#include "libvelmora/file_io/header_sha_mgmt.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/path.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace libvelmora::file_io {

using detail::file_log;

namespace {

constexpr std::uint32_t closed = utility::closed_descriptor;

bool bad_component(std::wstring const& c) {
    return c.empty() || c == L"." || c == L"..";
}

using detail::resolve_path;

bool lies_under(std::string const& path, std::string const& base) {
    if (path.empty() || base.empty()) return false;
    if (base == "/" || path == base) return true;
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
           path[base.size()] == '/';
}

bool entry_exists(std::wstring const& path) {
    struct stat st;
    return utility::file_stat64(path, &st) == 0 || ::lstat(utility::wstring2string(path).c_str(), &st) == 0;
}

// Renames without replacing: false with errno set when the target exists or the
// rename fails.
bool rename_no_replace(std::wstring const& from, std::wstring const& to) {
    const std::string f = utility::wstring2string(from), t = utility::wstring2string(to);
    if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: test, then rename.
    if (entry_exists(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(f.c_str(), t.c_str()) == 0;
}

// Alternative names tried for one file before giving up: the same bound as the
// alternatives a taken name may move to on completion.
constexpr unsigned max_name_alternatives = 10000;

// The final paths that sub-files of this process hold, with the number of holders
// (more than one only for records written before names were claimed). One lock for
// the claim's look-up, create and entry, so two sub-files never take one name.
std::mutex g_claims_mutex;
std::map<std::string, int>& claims() {
    static auto* held = new std::map<std::string, int>;   // outlives every sub-file
    return *held;
}

// The key of a final path: its folder resolved when it exists (one folder reached
// through a link is one folder), else the path with repeated separators collapsed.
std::string claim_key(std::wstring const& directory, std::wstring const& bare) {
    std::string folder = detail::resolved_folder(directory);
    if (folder.empty()) {
        for (char c : utility::wstring2string(directory))
            if (c != '/' || folder.empty() || folder.back() != '/') folder += c;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    }
    return folder + "/" + utility::wstring2string(bare);
}

// The source of claim generations: every bump takes a value never given before, so a
// layout made afresh for a task never repeats a number a reader noted from the old one.
std::atomic<std::uint64_t> g_next_generation{1};

}  // namespace

void claim_generation::bump() {
    value_.store(g_next_generation.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
}

file_fragment::file_fragment(std::string infohash, std::uint64_t offset_in_total, std::uint64_t length,
                             std::uint32_t piece_size, utility::bitfield const& bitfield,
                             std::wstring name, std::wstring directory, bool completion_held,
                             std::wstring disk_name, claim_generation* claims)
    : infohash_(std::move(infohash)),
      suffix_(temp_suffix),
      piece_size_(piece_size == 0 ? 1 : piece_size),
      offset_in_total_(offset_in_total),
      length_(length),
      directory_(directory),
      name_(name),
      full_name_(name),
      task_directory_(std::move(directory)),
      completion_held_(completion_held),
      claims_(claims) {
    if (length_ > static_cast<std::uint64_t>(static_cast<std::uint32_t>(piece_size_ * 10u)))
        last_piece_ = static_cast<std::int64_t>((offset_in_total_ + length_ - 1) / piece_size_);
    if (length_ == 0) suffix_.clear();

    // Split "a//b//c.mkv" into the folders a//b// (appended to the directory) and the
    // bare name c.mkv, refusing any name that could leave the task folder.
    if (name_.find(L'\0') != std::wstring::npos || (!name_.empty() && name_[0] == L'/'))
        name_allowed_ = false;
    for (std::size_t pos; (pos = name_.find(L'/')) != std::wstring::npos;) {
        std::wstring component = name_.substr(0, pos);
        if (bad_component(component) || pos + 1 >= name_.size() || name_[pos + 1] != L'/')
            name_allowed_ = false;
        directory_ += component + L"//";
        name_.erase(0, pos + 2);
        has_subdirectory_ = true;
    }
    if (bad_component(name_)) name_allowed_ = false;
    plain_name_ = name_;
    // A disk name from the record replaces the bare name; one that is no plain file
    // name of this folder is ignored.
    if (!disk_name.empty() && !bad_component(disk_name) && disk_name.find(L'/') == std::wstring::npos &&
        disk_name.find(L'\0') == std::wstring::npos)
        name_ = disk_name;
    else
        disk_name.clear();
    // A name the record gave, or a file that already holds verified pieces, is this
    // sub-file's from the start.
    if (name_allowed_ && (!disk_name.empty() || bitfield.count() > 0)) hold_name(name_);

    update_bitfield(bitfield);

    file_log("file_fragment|filename=%1%|offset_in_total=%2%|piece_size=%3%|len=%4%|last_piece=%5%|dir=%6%|",
             utility::wstring2string(name_), offset_in_total_, piece_size_, length_, last_piece_,
             utility::wstring2string(directory_));
}

file_fragment::~file_fragment() {
    if (claim_key_.empty()) return;
    std::lock_guard<std::mutex> lock(g_claims_mutex);
    auto it = claims().find(claim_key_);
    if (it != claims().end() && --it->second <= 0) claims().erase(it);
}

void file_fragment::hold_name(std::wstring const& bare) {
    std::string const key = claim_key(directory_, bare);
    std::lock_guard<std::mutex> lock(g_claims_mutex);
    ++claims()[key];
    claim_key_ = key;
}

std::wstring file_fragment::get_file_name() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    return name_;
}

std::wstring file_fragment::get_disk_name() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    return name_ == plain_name_ ? std::wstring() : name_;
}

int file_fragment::claim_locked(int& err) {
    const std::string plain = utility::wstring2string(plain_name_);
    for (unsigned n = 0; n < max_name_alternatives; ++n) {
        const std::wstring bare = utility::string2wstring(utility::numbered_name(plain, n));
        const std::wstring final_name = directory_ + bare;
        const std::string part = utility::wstring2string(final_name + suffix_);
        const std::string key = claim_key(directory_, bare);
        std::lock_guard<std::mutex> lock(g_claims_mutex);
        if (claims().count(key) != 0) continue;   // another sub-file of this process has it
        int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) folder_changed();
        if (fd < 0) {
            if (errno != EEXIST) {
                err = errno;
                return -1;
            }
            // A part file that no sub-file of this process holds: left by an earlier
            // run (of this task, or of a removed one). Only verified pieces count in it,
            // so it is taken over, unless a finished file has the name too.
            if (!suffix_.empty() && entry_exists(final_name)) continue;
            fd = ::open(part.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);   // never through a link
            if (fd < 0) {
                err = errno;
                return -1;
            }
        } else if (!suffix_.empty() && entry_exists(final_name)) {
            // A finished file of that name (another task's, or the user's): not ours.
            ::close(fd);
            ::unlink(part.c_str());
            continue;
        }
        ++claims()[key];
        claim_key_ = key;
        name_ = bare;
        handle_ = static_cast<std::uint32_t>(fd);
        // Readers of the disk names look again only once the generation moved.
        if (n != 0 && claims_ != nullptr) claims_->bump();
        if (n != 0)
            file_log("claim file name|hash=%1%|name=%2%|taken=%3%|", utility::id2string(infohash_), plain,
                     utility::wstring2string(bare));
        return 0;
    }
    err = EEXIST;
    return -1;
}

bool file_fragment::lost_locked() {
    return created_ && utility::is_file_exist(directory_ + name_ + suffix_) != 0;
}

bool file_fragment::is_lost() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    return lost_locked();
}

void file_fragment::rearm() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    if (lost_locked()) {
        close_file();
        created_ = false;
    }
}

std::wstring file_fragment::current_path() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    return directory_ + name_ + suffix_;
}

std::wstring file_fragment::get_suffix() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    return suffix_;
}

std::vector<std::wstring> file_fragment::folder_levels() const {
    std::vector<std::wstring> levels;
    std::wstring rest = directory_.substr(task_directory_.size());
    std::wstring path = task_directory_;
    for (std::size_t pos; (pos = rest.find(L"//")) != std::wstring::npos;) {
        path += rest.substr(0, pos + 2);
        levels.push_back(path);
        rest.erase(0, pos + 2);
    }
    return levels;
}

bool file_fragment::folder_confined(bool must_exist) {
    if (!name_allowed_) return false;
    if (!has_subdirectory_) return true;
    const std::string base = resolve_path(task_directory_);
    if (base.empty()) return false;
    const std::vector<std::wstring> levels = folder_levels();
    // The deepest level that exists decides; the missing ones below it are made with
    // mkdir, which never follows a link in the level it creates.
    for (std::size_t j = levels.size(); j-- > 0;) {
        const std::string real = resolve_path(levels[j]);
        if (real.empty()) {
            if (must_exist) return false;
            continue;
        }
        return lies_under(real, base);
    }
    return !must_exist;
}

void file_fragment::update_bitfield(utility::bitfield bitfield) {
    bool complete;
    int size, count;
    {
        std::lock_guard<std::recursive_mutex> lock(bitfield_mutex_);
        bitfield_ = std::move(bitfield);
        size = bitfield_.size();
        count = bitfield_.count();
        complete = count == size;
    }
    // The rename runs after the bitfield lock is released, so no thread ever waits for
    // the file lock while holding the bitfield lock (write takes them the other way).
    if (complete) remove_file_suffix();
    file_log("update_bitfield|bitfield_.size()=%1%|bitfield_.count()=%2%", size, count);
}

int file_fragment::set_bitfield_g(int piece, bool set) {
    if (!is_write_file()) return -1;
    if (piece >= 0 && static_cast<std::uint64_t>(piece) >= first_piece() &&
        static_cast<std::uint64_t>(piece) <= end_piece()) {
        std::lock_guard<std::recursive_mutex> lock(bitfield_mutex_);
        const int bit = static_cast<int>(static_cast<std::uint64_t>(piece) - first_piece());
        if (bit < bitfield_.size()) {
            if (set) bitfield_.set_bit(bit);
            else bitfield_.clear_bit(bit);
            return 0;
        }
    }
    file_log("set_bitfield_g fail|piece_idx=%1%|offset_in_total=%2%|piece_size=%3%|len=%4%", piece,
             offset_in_total_, piece_size_, length_);
    return -1;
}

int file_fragment::remove_file_suffix() {
    if (completion_held_ || !name_allowed_ || !folder_confined(true)) return -1;
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    const std::wstring final_name = final_path();
    const std::wstring temp = directory_ + name_ + suffix_;
    if (utility::is_file_exist(final_name) != 0) {
        if (rename_file(temp, final_name) != 0) return -1;
        suffix_.clear();
        return 0;
    }
    if (!suffix_.empty() && is_file_exist()) {
        // Both exist: the file already at the final name is not ours. It moves to the
        // first free "<stem>.<n><ext>" and the download takes the final name; nothing
        // is deleted.
        const std::string bare = utility::wstring2string(name_);
        bool moved = false;
        for (unsigned n = 1; n < max_name_alternatives && !moved; ++n) {
            const std::wstring aside = directory_ + utility::string2wstring(utility::numbered_name(bare, n));
            if (rename_no_replace(final_name, aside)) {
                folder_changed();
                moved = true;
                file_log("remove_file_suffix moved existing file|from=%1%|to=%2%|",
                         utility::wstring2string(final_name), utility::wstring2string(aside));
            } else if (errno != EEXIST && errno != ENOTEMPTY) {
                file_log("file::delete_file|err_code=%1%|full_path=%2%", errno,
                         utility::wstring2string(final_name));
                return -1;
            }
        }
        if (!moved || rename_file(temp, final_name) != 0) return -1;
    }
    suffix_.clear();
    return 0;
}

bool file_fragment::if_can_read_piece(std::uint32_t piece) {
    if (piece < first_piece() || piece > end_piece()) return false;
    std::lock_guard<std::recursive_mutex> lock(bitfield_mutex_);
    const std::uint64_t bit = piece - first_piece();
    return bit < static_cast<std::uint64_t>(bitfield_.size()) && bitfield_.get_bit(static_cast<int>(bit));
}

bool file_fragment::is_in_range(std::uint64_t offset) {
    if (offset >= offset_in_total_ + length_) return false;
    if (offset_in_total_ <= piece_size_) return true;
    return offset > offset_in_total_ - piece_size_;
}

int file_fragment::close_file() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    std::uint32_t h = handle_.load();
    if (h != closed) {
        utility::close_file(h);
        handle_ = closed;
    }
    return 0;
}

int file_fragment::open_file(bool no_create) {
    if (!is_write_file()) return 0;
    int err = 0;
    // A file this sub-file had in this run and that is gone now is not made again (its
    // folder may have been removed with it): the owner reports a file error.
    if (!no_create && is_lost()) {
        file_log("open file lost|hash=%1%|file_name=%2%|", utility::id2string(infohash_),
                 utility::wstring2string(current_path()));
        return open_lost;
    }
    if (utility::is_dir_exist(directory_) != 0) {
        const bool made = folder_confined(false) && utility::create_directory(directory_, err) == 0;
        folder_changed();
        if (!made) {
            file_log("file::write,create_directory_error|err_code=%1%|dir=%2%", err,
                     utility::wstring2string(directory_));
            return -1;
        }
        err = 0;
    }
    if (!folder_confined(true)) {
        file_log("file::write,create_directory_error|err_code=%1%|dir=%2%", EXDEV,
                 utility::wstring2string(directory_));
        return -1;
    }
    const std::int64_t start = utility::run_time();
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    close_file();
    int result;
    if (!no_create && claim_key_.empty()) {
        result = claim_locked(err);
    } else {
        // A file this sub-file already had is opened, never made again.
        int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
        if (!no_create && !created_) flags |= O_CREAT;
        std::uint32_t h = closed;
        result = utility::create_file(current_path(), h, flags, err);
        handle_ = h;
        if (result == 0 && (flags & O_CREAT) != 0) folder_changed();
        if (result != 0 && !no_create && created_ && err == ENOENT) result = open_lost;
    }
    if (result == 0) created_ = true;
    file_log("open file|hash=%1%|file_name=%2%|cost=%3%|err=%4%|", utility::id2string(infohash_),
             utility::wstring2string(current_path()), utility::run_time() - start, result == 0 ? 0 : err);
    return result;
}

int file_fragment::delete_file() {
    close_file();
    // A refused name, or a folder that resolves outside the task folder, is never
    // touched on disk.
    if (!name_allowed_ || !folder_confined(true)) return 0;
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    for (std::wstring const& path : {final_path(), directory_ + name_ + temp_suffix}) {
        if (utility::is_file_exist(path) != 0) continue;
        int err = 0;
        utility::delete_file(path, err);
        file_log("file::delete_file|err_code=%1%|full_path=%2%|", err, utility::wstring2string(path));
    }
    if (has_subdirectory_) utility::delete_directory(directory_);
    folder_changed();
    created_ = false;   // deleted on purpose: the next write makes it again
    return 0;
}

void file_fragment::remove_empty_folders() {
    if (!name_allowed_ || !has_subdirectory_) return;
    const std::string base = resolve_path(task_directory_);
    if (base.empty()) return;
    const std::vector<std::wstring> levels = folder_levels();
    for (std::size_t j = levels.size(); j-- > 0;) {
        const std::string real = resolve_path(levels[j]);
        if (real.empty()) continue;   // gone already (another sub-file's removal)
        if (real == base || !lies_under(real, base)) return;
        // rmdir of an empty folder only: a folder still holding anything stops the walk.
        if (utility::delete_directory(levels[j]) != 0) return;
        folder_changed();
    }
}

int file_fragment::write(char const* data, std::uint64_t offset, int length, bool& flush) {
    if (data == nullptr || length < 0) return -1;
    return write_impl(one_span(data, static_cast<std::uint64_t>(length)), offset, flush, false);
}

int file_fragment::write_opened(char const* data, std::uint64_t offset, int length, bool& flush) {
    if (data == nullptr || length < 0) return -1;
    return write_impl(one_span(data, static_cast<std::uint64_t>(length)), offset, flush, true);
}

int file_fragment::write_opened(byte_spans const& data, std::uint64_t offset, bool& flush) {
    return write_impl(data, offset, flush, true);
}

int file_fragment::write_impl(byte_spans const& data, std::uint64_t offset, bool& flush, bool open_when_closed) {
    const std::uint64_t length = spans_size(data);
    if (offset > length_ || offset + length > length_) return -1;
    if (!is_write_file()) return -3;
    // The bitfield is read before the file lock is taken (never both at once).
    std::uint32_t bits, count;
    {
        std::lock_guard<std::recursive_mutex> lock(bitfield_mutex_);
        bits = static_cast<std::uint32_t>(bitfield_.size());
        count = static_cast<std::uint32_t>(bitfield_.count());
    }
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    if (open_when_closed && handle_.load() == closed) {
        const int opened = open_file(false);
        if (opened != 0) return opened == open_lost ? open_lost : -1;
    }
    const std::uint32_t h = handle_.load();
    if (h == closed) return -1;
    const std::int64_t start = utility::run_time();
    int err = 0;
    const int result = utility::write_file(h, data.data(), static_cast<int>(data.size()), offset, err);
    file_log("write data|hash=%1%|file_name=%2%|cost=%3%|err=%4%|err_code=%5%", utility::id2string(infohash_),
             utility::wstring2string(name_), utility::run_time() - start, result, err);
    if (result != 0) {
        if (err == ENOSPC) return -2;
        close_file();
        return -1;
    }
    // Written into a file that was removed while open (its folder removed, say): the
    // bytes are in no file anyone can reach.
    struct stat st {};
    if (::fstat(static_cast<int>(h), &st) == 0 && st.st_nlink == 0) {
        file_log("write data lost|hash=%1%|file_name=%2%|", utility::id2string(infohash_),
                 utility::wstring2string(name_));
        close_file();
        return open_lost;
    }
    if (flush || bits <= 0x100000u / piece_size_ + count + 1u) {
        const std::int64_t flush_start = utility::run_time();
        const int flushed = utility::flush(h, err);
        file_log("flush data|hash=%1%|file_name=%2%|cost=%3%|err=%4%|", utility::id2string(infohash_),
                 utility::wstring2string(name_), utility::run_time() - flush_start, flushed);
        flush = true;
        return flushed;
    }
    return 0;
}

int file_fragment::read(char* buffer, std::uint64_t offset, int length) {
    const std::int64_t start = utility::run_time();
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    const std::uint32_t h = handle_.load();
    if (buffer == nullptr || length < 0 || offset > length_ ||
        offset + static_cast<std::uint64_t>(length) > length_ || h == closed)
        return -1;
    int err = 0;
    const int result = utility::read_file(h, buffer, offset, length, err);
    file_log("read data|hash=%1%|file_name=%2%|cost=%3%|err=%4%|", utility::id2string(infohash_),
             utility::wstring2string(name_), utility::run_time() - start, result);
    if (result != 0) {
        close_file();
        return -1;
    }
    return 0;
}

int file_fragment::read_opened(char* buffer, std::uint64_t offset, int length) {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    if (handle_.load() == closed && open_file(true) != 0) return -2;
    return read(buffer, offset, length);
}

int file_fragment::rename_file(std::wstring old_path, std::wstring new_path) {
    close_file();
    int err = 0;
    const int result = utility::rename_file(old_path, new_path, err);
    folder_changed();
    file_log("rename file |oldname:%1%|newname:%2%|rt=%3%|error_code=%4%|", utility::wstring2string(old_path),
             utility::wstring2string(new_path), result, err);
    return result;
}

int file_fragment::flush_file() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    const std::uint32_t h = handle_.load();
    if (h == closed) return 0;
    int err = 0;
    return utility::flush(h, err);
}

void file_fragment::clear_suffix() {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    suffix_.clear();
}

void file_fragment::set_suffix(std::wstring suffix) {
    std::lock_guard<std::recursive_mutex> lock(file_mutex_);
    suffix_ = std::move(suffix);
}

bool file_fragment::is_file_exist() {
    if (!name_allowed_) return false;
    std::wstring bare;
    {
        std::lock_guard<std::recursive_mutex> lock(file_mutex_);
        bare = name_ + suffix_;
    }
    return !known_missing(bare) && utility::is_file_exist(directory_ + bare) == 0;
}

bool file_fragment::known_missing(std::wstring const& bare) const {
    if (!name_allowed_) return false;
    // Each folder below the task folder is an entry of the one above it: a missing one
    // answers for everything under it without reading further.
    std::wstring parent = task_directory_;
    for (std::wstring const& level : folder_levels()) {
        if (detail::listed_absent(parent, level.substr(parent.size(), level.size() - parent.size() - 2))) return true;
        parent = level;
    }
    return detail::listed_absent(parent, bare);
}

void file_fragment::folder_changed() const { detail::folder_changed(directory_); }

std::string file_fragment::get_file_header_hash(int file_idx) {
    std::lock_guard<std::recursive_mutex> lock(header_mutex_);
    if (header_hash_.empty())
        header_sha_mgmt::instance().add_file_info(infohash_, static_cast<std::uint32_t>(file_idx),
                                                  offset_in_total_);
    return header_hash_;
}

void file_fragment::set_file_header_hash(std::string hash) {
    std::lock_guard<std::recursive_mutex> lock(header_mutex_);
    header_hash_ = std::move(hash);
}

void file_fragment::set_write_file(bool flag) {
    if (!name_allowed_) return;
    std::lock_guard<std::recursive_mutex> lock(write_file_mutex_);
    write_file_ = flag;
}

bool file_fragment::is_write_file() {
    std::lock_guard<std::recursive_mutex> lock(write_file_mutex_);
    return write_file_;
}

utility::bitfield file_fragment::copy_bitfield() {
    std::lock_guard<std::recursive_mutex> lock(bitfield_mutex_);
    return bitfield_;
}

bool file_fragment::is_finish() {
    std::lock_guard<std::recursive_mutex> lock(bitfield_mutex_);
    return bitfield_.count() == bitfield_.size();
}

}  // namespace libvelmora::file_io
