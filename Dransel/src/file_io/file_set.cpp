// The task file layout's set maintenance: following the task's sub-file list,
// selection, creating empty files, closing, deleting, listing and header hashes.
#include "libvelmora/file_io/backup.hpp"
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/check_sum.hpp"
#include "libvelmora/file_io/file.hpp"

#include "log_line.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace libvelmora::file_io {

using detail::file_log;

namespace {

// Name prefix of the backup files delete_all_file removes; one per thread, so two
// layouts scanning on different threads never see each other's prefix.
thread_local std::string file_filter_str;

int filter_file(const struct dirent* entry) {
    return std::strncmp(entry->d_name, file_filter_str.c_str(), file_filter_str.size()) == 0 ? 1 : 0;
}

}  // namespace

int file::update_download_info(std::vector<subfile_info>& infos) {
    std::unique_lock<std::shared_mutex> lock(layout_mutex_);
    std::set<std::uint32_t> leftover;
    for (auto const& [idx, f] : file_fragments_) leftover.insert(idx);
    bool set_changed = false;
    for (subfile_info const& info : infos) {
        if (detail::file_log_on())
            file_log("update_download_info|fileidx=%1%|filename=%2%|", info.index, utility::wstring2string(info.name));
        if (leftover.count(info.index) == 0) {
            if (info.index > max_file_idx_) max_file_idx_ = info.index;
            if (file_fragments_.count(info.index) == 0) {
                file_fragments_.emplace(info.index, make_fragment(info));
                set_changed = true;
            }
            continue;
        }
        file_fragment* f = find(info.index);
        leftover.erase(info.index);
        // A sub-file this storage has named final (every piece written, or recovered
        // complete at load) keeps its name and bits while its file is there: the list
        // may come from a record that has not yet received the verdicts of its last
        // pieces, and the temporary suffix would lose the file.
        if (f->get_length() > 0 && f->get_suffix().empty() && f->is_file_exist()) {
            utility::bitfield const held = f->copy_bitfield();
            if (held.count() == held.size() && info.bitfield.count() < held.count()) continue;
        }
        // An empty sub-file never carries the temporary suffix.
        if (f->get_length() > 0) f->set_suffix(file_fragment::temp_suffix);
        f->update_bitfield(info.bitfield);
    }
    for (std::uint32_t idx : leftover) {
        auto it = file_fragments_.find(idx);
        std::unique_ptr<file_fragment> f = std::move(it->second);
        file_fragments_.erase(it);
        if (detail::file_log_on())
            file_log("update_download_info delete file queue|fileidx=%1%|filename=%2%|", idx,
                     utility::wstring2string(f->get_file_name()));
        f->close_file();
        f->delete_file();
        set_changed = true;
    }
    // The disk names answer for another set of sub-files now.
    if (set_changed) claims_.bump();
    return 0;
}

void file::set_start_stop_file_list(std::vector<std::wstring> names, bool start) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    if (names.empty()) {
        for (auto const& [idx, f] : file_fragments_) f->set_write_file(start);
        return;
    }
    for (std::wstring const& name : names)
        for (auto const& [idx, f] : file_fragments_)
            if (f->get_full_file_name() == name) f->set_write_file(start);
}

void file::create_zero_size_file() {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    for (auto const& [idx, f] : file_fragments_) {
        if (f->get_length() != 0 || f->is_file_exist()) continue;
        f->open_file(false);
        f->close_file();
    }
}

int file::close_all_file() {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    for (auto const& [idx, f] : file_fragments_) f->close_file();
    disk_full_ = false;
    file_error_ = false;
    write_failed_ = false;
    return 0;
}

int file::delete_file(std::uint32_t file_idx) {
    std::unique_lock<std::shared_mutex> lock(layout_mutex_);
    file_log("delete file|fileidx=%1%|", file_idx);
    file_fragment* f = find(file_idx);
    if (f == nullptr) {
        file_log("delete file no file_infos");
        return -1;
    }
    f->delete_file();
    return 0;
}

int file::delete_all_file() {
    std::unique_lock<std::shared_mutex> lock(layout_mutex_);
    file_log("delete all file|");
    for (auto const& [idx, f] : file_fragments_) f->delete_file();
    file_filter_str = "sppart_" + utility::id2string(infohash_);
    std::vector<std::wstring> names;
    utility::find_file_recursive(dir_, names, filter_file);
    for (std::wstring const& name : names) {
        int err = 0;
        if (utility::delete_file(dir_ + name, err) != 0) file_log("file::restore_backup_file|err_code=%1%|", err);
    }
    if (!names.empty()) backup::forget_listing(dir_);
    {
        std::lock_guard<std::mutex> backup_lock(backup_mutex_);
        backup_pieces_.clear();
        for (auto const& [idx, f] : file_fragments_) f->set_completion_hold(false);
    }
    // The folders the sub-files made below it go once empty (the backups above may have
    // been the last thing in one, and a folder's own sub-folders may have been emptied
    // after it). The task folder is the user's save folder: it stays, even when empty.
    for (auto const& [idx, f] : file_fragments_) f->remove_empty_folders();
    return 0;
}

int file::get_exist_files(std::vector<std::uint32_t>& indices) {
    std::vector<std::uint32_t> recovered;
    {
        std::shared_lock<std::shared_mutex> lock(layout_mutex_);
        for (auto const& [idx, f] : file_fragments_)
            if (f->is_file_exist() || recover_completed_locked(*f, recovered)) indices.push_back(idx);
    }
    // The task records these pieces as it does every verified piece: through the
    // verdicts the downloader collects and reports back to it.
    for (std::uint32_t piece : recovered) cache::instance().inset_to_write_piece_map(infohash_, piece, 0);
    return 0;
}

bool file::recover_completed_locked(file_fragment& f, std::vector<std::uint32_t>& recovered) {
    // A sub-file is named final the moment its last piece is written, and the task
    // records that piece only when its verdict comes back. A process killed in between
    // leaves a record that lacks the last pieces while the file already has its final
    // name; a layout built from that record looks for the temporary name. Only our own
    // completed file (or an identical copy) holds every lacking piece, so a file that
    // fails a single check stays untouched and the sub-file counts as missing.
    if (f.get_length() == 0 || !f.is_name_allowed() || f.get_suffix() != file_fragment::temp_suffix) return false;
    struct stat st {};
    const std::wstring bare = f.get_file_name();
    if (f.known_missing(bare)) return false;
    const std::string final_name = utility::wstring2string(f.get_directory() + bare);
    if (::stat(final_name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != f.get_length())
        return false;
    check_sum& sums = check_sum::instance();
    if (!sums.has_SHA1(infohash_)) return false;

    utility::bitfield bits = f.copy_bitfield();
    std::vector<std::uint32_t> lacking;
    for (int bit = 0; bit < bits.size(); ++bit)
        if (!bits.get_bit(bit)) lacking.push_back(static_cast<std::uint32_t>(f.first_piece() + bit));
    if (lacking.empty()) return false;

    std::vector<char> image(piece_len_);
    for (std::uint32_t piece : lacking) {
        const int size = get_piece_size(piece);
        if (size <= 0 ||
            read_raw_locked(image.data(), static_cast<std::uint64_t>(piece) * piece_len_,
                            static_cast<std::uint32_t>(size), &f) != 0 ||
            !sums.chech(infohash_, static_cast<std::int32_t>(piece), image.data(), size)) {
            file_log("recover completed file refused|filename=%1%|piece_idx=%2%|", final_name, piece);
            return false;
        }
    }
    f.clear_suffix();
    for (int bit = 0; bit < bits.size(); ++bit) bits.set_bit(bit);
    f.update_bitfield(bits);
    recovered.insert(recovered.end(), lacking.begin(), lacking.end());
    file_log("recover completed file|filename=%1%|pieces=%2%|", final_name, lacking.size());
    return true;
}

int file::read_raw_locked(char* out, std::uint64_t begin, std::uint32_t length, file_fragment const* as_final) {
    const std::uint64_t end = begin + length;
    for (std::uint64_t pos = begin; pos < end;) {
        file_fragment* owner = nullptr;
        for (auto const& [idx, f] : file_fragments_) {
            const std::uint64_t start = f->get_offset_in_total();
            if (f->get_length() > 0 && pos >= start && pos < start + f->get_length()) {
                owner = f.get();
                break;
            }
        }
        if (owner == nullptr || !owner->is_name_allowed()) return -1;
        const std::uint64_t start = owner->get_offset_in_total();
        const std::uint64_t count = std::min(end, start + owner->get_length()) - pos;
        const std::wstring suffix = owner == as_final ? std::wstring() : owner->get_suffix();
        const std::string path = utility::wstring2string(owner->get_directory() + owner->get_file_name() + suffix);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return -1;
        const ssize_t got = ::pread(fd, out + (pos - begin), count, static_cast<off_t>(pos - start));
        ::close(fd);
        if (got != static_cast<ssize_t>(count)) return -1;
        pos += count;
    }
    return 0;
}

std::string file::get_file_header_hash(int file_idx) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    if (file_idx < 0) return {};
    file_fragment* f = find(static_cast<std::uint32_t>(file_idx));
    return f == nullptr ? std::string() : f->get_file_header_hash(file_idx);
}

void file::set_file_header_hash(int file_idx, std::string hash) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    if (file_idx < 0) return;
    if (file_fragment* f = find(static_cast<std::uint32_t>(file_idx))) f->set_file_header_hash(std::move(hash));
}

utility::bitfield file::get_subbitfield_fileidx(int file_idx) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    if (file_idx >= 0)
        if (file_fragment* f = find(static_cast<std::uint32_t>(file_idx))) return f->copy_bitfield();
    utility::bitfield empty;
    empty.resize(0);
    return empty;
}

int file::flush_all_file() {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    int result = 0;
    for (auto const& [idx, f] : file_fragments_)
        if (f->flush_file() != 0) result = -1;
    return result;
}

}  // namespace libvelmora::file_io
