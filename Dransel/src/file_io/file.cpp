// The task file layout: construction, offset mapping, block reads and writes across
// sub-files, piece marking, piece geometry and the status flags.
#include "libvelmora/file_io/file.hpp"

#include "log_line.hpp"
#include "libvelmora/file_io/check_sum.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <algorithm>
#include <cerrno>

namespace libvelmora::file_io {

using detail::file_log;

file::file(std::string const& infohash, std::vector<subfile_info> const& infos, std::wstring const& task_name,
           std::wstring const& media_dir, std::uint32_t piece_len, std::uint64_t total_size)
    : piece_len_(piece_len == 0 ? 1 : piece_len),
      total_size_(total_size),
      task_name_(task_name),
      infohash_(infohash) {
    set_directory(media_dir);
    scan_backups();
    std::unique_lock<std::shared_mutex> lock(layout_mutex_);
    for (subfile_info const& info : infos) {
        if (info.index > max_file_idx_) max_file_idx_ = info.index;
        if (file_fragments_.count(info.index) != 0) continue;
        file_fragments_.emplace(info.index, make_fragment(info));
    }
}

file::~file() {
    std::unique_lock<std::shared_mutex> lock(layout_mutex_);
    for (auto& [idx, fragment] : file_fragments_) fragment->close_file();
    file_fragments_.clear();
    check_sum::instance().delete_SHA1(infohash_);
}

std::unique_ptr<file_fragment> file::make_fragment(subfile_info const& info) {
    bool held;
    {
        std::lock_guard<std::mutex> lock(backup_mutex_);
        const std::uint64_t first = info.offset / piece_len_;
        const std::uint64_t end = (info.offset + std::max<std::uint64_t>(info.length, 1) - 1) / piece_len_;
        auto it = backup_pieces_.lower_bound(static_cast<std::uint32_t>(std::min<std::uint64_t>(first, 0xFFFFFFFFu)));
        held = it != backup_pieces_.end() && it->first >= first && it->first <= end;
    }
    return std::make_unique<file_fragment>(infohash_, info.offset, info.length, piece_len_, info.bitfield,
                                           info.name, dir_, held, info.disk_name, &claims_);
}

int file::set_directory(std::wstring const& media_dir) {
    std::unique_lock<std::shared_mutex> lock(layout_mutex_);
    dir_ = utility::wadd_slash(media_dir + L"/");
    return 0;
}

std::wstring file::get_directory() {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    return dir_;
}

file_fragment* file::find(std::uint32_t idx) {
    auto it = file_fragments_.find(idx);
    return it == file_fragments_.end() ? nullptr : it->second.get();
}

int file::open(std::uint32_t file_idx, bool no_create) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    file_fragment* f = find(file_idx);
    return f == nullptr ? -1 : f->open_file(no_create);
}

std::int64_t file::find_idx_locked(std::uint64_t offset) {
    for (auto const& [idx, f] : file_fragments_) {
        const std::uint64_t start = f->get_offset_in_total();
        if (offset >= start + f->get_length()) continue;
        if (start > piece_len_ && offset <= start - piece_len_) continue;
        return idx;
    }
    return -1;
}

std::int64_t file::find_file_idx_by_offset(std::uint64_t offset) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    return find_idx_locked(offset);
}

int file::get_infos_by_offset(int length, std::uint64_t offset, std::uint32_t& first_piece,
                              std::uint32_t& last_piece, std::uint32_t& file_idx) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    return infos_locked(length, offset, first_piece, last_piece, file_idx);
}

int file::infos_locked(int length, std::uint64_t offset, std::uint32_t& first_piece, std::uint32_t& last_piece,
                       std::uint32_t& file_idx) {
    const std::int64_t idx = find_idx_locked(offset);
    if (idx < 0) return -1;
    file_idx = static_cast<std::uint32_t>(idx);
    first_piece = static_cast<std::uint32_t>(offset / piece_len_);
    last_piece = static_cast<std::uint32_t>((offset + static_cast<std::uint64_t>(length) - 1) / piece_len_);
    return 0;
}

int file::read(char* buffer, std::uint32_t piece, std::uint32_t offset, std::uint32_t length) {
    if (buffer == nullptr || length == 0) return -1;
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    const std::uint64_t begin = static_cast<std::uint64_t>(piece) * piece_len_ + offset;
    const std::int64_t found = find_idx_locked(begin);
    const std::string hash_text = detail::file_log_on() ? utility::id2string(infohash_) : std::string();
    file_log("Read data from files|infohash_id:%1%|fileidx:%4%|offset:%2%|len:%3%|", hash_text, begin, length,
             found);

    // A range touching a piece kept only in a backup file is served from that backup
    // (the sub-file does not hold those bytes) when it lies within the one piece.
    {
        const std::uint64_t first = begin / piece_len_, last = (begin + length - 1) / piece_len_;
        std::unique_lock<std::mutex> backup_lock(backup_mutex_);
        auto it = backup_pieces_.lower_bound(static_cast<std::uint32_t>(std::min<std::uint64_t>(first, 0xFFFFFFFFu)));
        if (it != backup_pieces_.end() && it->first >= first && it->first <= last) {
            backup_lock.unlock();
            if (first != last) return -1;
            return read_backup_locked(buffer, static_cast<int>(first), static_cast<int>(begin - first * piece_len_),
                                      static_cast<int>(length));
        }
    }

    if (found < 0) return -1;
    std::uint32_t idx = static_cast<std::uint32_t>(found);
    file_fragment* f = find(idx);
    if (f == nullptr || begin < f->get_offset_in_total()) return -1;
    std::uint64_t position = begin - f->get_offset_in_total();
    std::uint64_t remaining = length;
    char* out = buffer;
    for (;;) {
        if (!f->if_can_read_piece(piece)) return -1;
        const std::uint64_t k = std::min<std::uint64_t>(remaining, f->get_length() - position);
        if (k > 0) {   // an empty sub-file in the way holds nothing to read
            const int read = f->read_opened(out, position, static_cast<int>(k));
            if (read == -2) {
                file_error_ = true;
                return -1;
            }
            if (read != 0) return -1;
            file_error_ = false;
        }
        remaining -= k;
        if (remaining == 0) break;
        if (idx == 0xFFFFFFFFu) return -1;
        f = find(++idx);
        if (f == nullptr) return -1;   // no gap is skipped when reading
        position = 0;
        out += k;
    }
    file_log("Read data from files success |infohash_id:%1%|fileidx:%4%|offset:%2%|len:%3%|", hash_text, begin,
             length, idx);
    return 0;
}

int file::write(char const* data, std::uint64_t offset, int length, bool& flush) {
    if (data == nullptr || length <= 0) return -1;
    return write(one_span(data, static_cast<std::uint64_t>(length)), offset, flush);
}

int file::write(byte_spans const& data, std::uint64_t offset, bool& flush) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    return write_locked(data, offset, flush, false);
}

int file::write_locked(byte_spans const& data, std::uint64_t offset, bool& flush, bool merging) {
    const std::uint64_t total = spans_size(data);
    if (total == 0 || total > 0x7FFFFFFFu) return -1;
    const int length = static_cast<int>(total);
    if (!utility::engine_folder_guard::intact_lately()) {
        // The engine's folder path names another folder now (moved or replaced while
        // this engine runs): another engine may resume this task from there, so this
        // one writes no more of its files; the task stops with a file error.
        file_log("file::write,engine_folder_lost|dir_=%1%|", utility::wstring2string(dir_));
        write_failed_ = true;
        return -1;
    }
    if (utility::is_dir_exist(dir_) != 0) {
        // The folder held files of this task in this run and is gone: removed under the
        // task. Made again it would hold none of the pieces written so far, so the task
        // stops with a file error until the user starts it again.
        for (auto const& [idx, f] : file_fragments_) {
            if (!f->is_lost()) continue;
            file_log("file::write,folder_lost|dir_=%1%|", utility::wstring2string(dir_));
            for (auto const& [i, each] : file_fragments_) each->close_file();
            write_failed_ = true;
            return -1;
        }
        int err = 0;
        if (utility::create_directory(dir_, err) != 0) {
            file_log("file::write,create_directory_error|err_code=%1%|dir_=%2%|", err,
                     utility::wstring2string(dir_));
            if (err == ENOSPC) disk_full_ = true;
            file_error_ = true;
            return -1;
        }
    }
    file_error_ = false;
    std::uint32_t first = 0, last = 0, idx = 0;
    if (infos_locked(length, offset, first, last, idx) != 0) return 2;
    if (detail::file_log_on())
        file_log("Write data to files|infohash_id:%1%|fileidx:%2%|offset:%3%|len:%4%|piece_idx=%5%",
                 utility::id2string(infohash_), idx, offset, length, offset / piece_len_);
    file_fragment* f = find(idx);
    if (f == nullptr) return 2;

    int outcome = 0;
    bool no_space = false;
    const std::uint64_t start = f->get_offset_in_total();
    std::uint64_t position;
    std::uint64_t at = 0;   // the next byte of data to write
    std::int64_t count;
    if (offset < start) {   // the block begins in an absent sub-file before this one
        position = 0;
        at += start - offset;
        count = std::min<std::int64_t>(length, piece_len_) - static_cast<std::int64_t>(start - offset);
        outcome = 1;
    } else {
        position = offset - start;
        count = length;
    }
    std::uint64_t cur = idx;
    while (count > 0) {
        f = find(static_cast<std::uint32_t>(cur));
        const std::int64_t k = std::min<std::int64_t>(static_cast<std::int64_t>(f->get_length() - position), count);
        const int e = write_one_locked(static_cast<std::uint32_t>(cur), slice_spans(data, at, static_cast<std::uint64_t>(k)),
                                       position, flush, merging);
        if (e == -3) {
            outcome = 1;   // not selected: the bytes are passed over
        } else if (e == file_fragment::open_lost) {
            // Its file was removed under it: no backup either (it would stand for
            // pieces whose neighbours are lost); stopped until started again.
            write_failed_ = true;
            return -1;
        } else if (e != 0) {
            no_space = e == -2;
            if (no_space) disk_full_ = true;
            outcome = -1;
            break;
        }
        count -= k;
        if (count <= 0) break;
        const std::uint64_t cur_end = f->get_offset_in_total() + f->get_length();
        std::uint64_t next = cur + 1;
        while (next <= max_file_idx_ && file_fragments_.count(static_cast<std::uint32_t>(next)) == 0) ++next;
        if (next > max_file_idx_) {
            outcome = 1;   // past the last present sub-file
            break;
        }
        const std::uint64_t next_start = find(static_cast<std::uint32_t>(next))->get_offset_in_total();
        if (next_start < cur_end) {   // overlapping records: nothing sound to write
            outcome = 1;
            break;
        }
        const std::int64_t gap = static_cast<std::int64_t>(next_start - cur_end);
        if (gap > 0) outcome = 1;   // bytes in the gap belong to no sub-file: not stored
        count -= gap;
        position = 0;
        at += static_cast<std::uint64_t>(k + gap);
        cur = next;
    }

    if (outcome == 0 || outcome == 1) {
        for (std::uint64_t piece = first; piece <= last; ++piece) set_bitfield_locked(static_cast<std::uint32_t>(piece), true);
        return outcome;
    }
    // A merge never falls back to backups; nor does a block that does not start a
    // piece, because a backup file is named by the piece its bytes start.
    if (merging || offset % piece_len_ != 0) return -1;
    // A backup file takes one contiguous block: the rare fall-back gathers the bytes.
    std::unique_ptr<char[]> gathered;
    char const* contiguous = static_cast<char const*>(data.front().iov_base);
    if (data.size() > 1) {
        gathered.reset(new (std::nothrow) char[total]);
        if (!gathered) return -1;
        gather_spans(data, gathered.get());
        contiguous = gathered.get();
    }
    const int r = backup_data(contiguous, infohash_, 0, length, first, last);
    if (r == 0) {
        for (std::uint64_t piece = first; piece <= last; ++piece) set_bitfield_locked(static_cast<std::uint32_t>(piece), true);
        disk_full_ = false;
        return 0;
    }
    if (r == -2 || no_space)
        disk_full_ = true;
    else
        write_failed_ = true;   // refused (read-only, no right): it would fail again
    return -1;
}

int file::write(std::uint32_t file_idx, char const* data, std::uint64_t position, int length, bool& flush) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    if (data == nullptr || length < 0) return -1;
    return write_one_locked(file_idx, one_span(data, static_cast<std::uint64_t>(length)), position, flush, false);
}

int file::write_one_locked(std::uint32_t idx, byte_spans const& data, std::uint64_t position, bool& flush,
                           bool merging) {
    const std::uint64_t length = spans_size(data);
    if (detail::file_log_on())
        file_log("Write data to file|infohash_id:%1%|fileidx:%2%|offset:%3%|len:%4%|", utility::id2string(infohash_),
                 idx, position, length);
    if (idx == 0xFFFFFFFFu) return -1;
    file_fragment* f = find(idx);
    if (f == nullptr) return -1;
    if (position > f->get_length() || position + length > f->get_length()) return -1;
    // A complete sub-file takes no more bytes, except from a merge of a backup: its
    // pieces are marked present while their bytes are still only in the backup.
    if ((!merging && f->is_finish()) || f->get_length() == 0) return 0;
    return f->write_opened(data, position, flush);
}

int file::set_bitfield_g(std::uint32_t piece, bool flag) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    return set_bitfield_locked(piece, flag);
}

int file::set_bitfield_locked(std::uint32_t piece, bool flag) {
    for (auto const& [idx, f] : file_fragments_) {
        if (f->set_bitfield_g(static_cast<int>(piece), flag) == 0 && f->is_finish()) {
            if (detail::file_log_on())
                file_log("Rename file|filename:%1%|", utility::wstring2string(f->get_file_name()));
            f->remove_file_suffix();
        }
    }
    return 0;
}

int file::get_piece_size(std::uint64_t piece) {
    if (piece >= (total_size_ + piece_len_ - 1) / piece_len_) return -1;
    const std::uint64_t rest = total_size_ - piece * piece_len_;
    return static_cast<int>(std::min<std::uint64_t>(rest, piece_len_));
}

bool file::is_the_last_piece(std::uint64_t piece) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    for (auto const& [idx, f] : file_fragments_)
        if (f->is_the_last_piece(piece)) return true;
    return false;
}

std::uint32_t file::get_file_status(std::uint32_t& status) {
    status &= ~std::uint32_t{0x6};
    if (disk_full_) status |= 0x2;
    if (file_error_ || write_failed_) status |= 0x4;
    return status;
}

void file::rearm() {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    disk_full_ = false;
    file_error_ = false;
    write_failed_ = false;
    for (auto const& [idx, f] : file_fragments_) f->rearm();
}

std::vector<std::pair<std::uint32_t, std::wstring>> file::get_disk_names() {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    std::vector<std::pair<std::uint32_t, std::wstring>> out;
    for (auto const& [idx, f] : file_fragments_) {
        std::wstring name = f->get_disk_name();
        if (!name.empty()) out.emplace_back(idx, std::move(name));
    }
    return out;
}

}  // namespace libvelmora::file_io
