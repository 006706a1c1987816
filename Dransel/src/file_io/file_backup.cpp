// The task file layout's backup operations: writing a block to backup files, keeping
// the set of backed-up pieces, serving reads from backups and merging them back into
// the sub-files.
#include "libvelmora/file_io/backup.hpp"
#include "libvelmora/file_io/file.hpp"

#include "log_line.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <algorithm>
#include <vector>

namespace libvelmora::file_io {

using detail::file_log;

namespace {
bool ends_with(std::wstring const& s, std::wstring const& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

// Adds to backup_pieces_ the pieces whose backup files lie in the task folder. The folder is read
// before backup_mutex_ is taken, so the lock covers only the filling of the map. Existing entries
// are never removed here, and completion holds are not refreshed.
void file::scan_backups() {
    const std::wstring hash_text = utility::string2wstring(utility::id2string(infohash_));
    // Only the names that carry this task's hash text: the folder may hold any number of
    // other files, and at a start one reading of it serves every task saved there.
    const std::vector<std::wstring> names = backup::names_in(dir_, hash_text);
    std::lock_guard<std::mutex> lock(backup_mutex_);
    for (std::wstring const& name : names) {
        if (!ends_with(name, L".dat")) continue;
        int file_idx = -1, piece = -1;
        std::uint32_t length = 0;
        if (backup::get_backup_piece_info(name.c_str(), static_cast<int>(name.size()), hash_text, file_idx, piece,
                                          length) != 0)
            continue;
        // The length is later kept and passed on as a signed 32-bit value, hence the 0x7FFFFFFF
        // ceiling.
        if (file_idx != 0 || piece < 0 || length == 0 || length > 0x7FFFFFFFu) continue;
        // restore_backup_file rebuilds the name from piece and length alone, so a file is accepted
        // only if that rebuilt name is exactly its own.
        if (name != backup::file_name(L"", infohash_, 0, piece, static_cast<int>(length))) continue;
        backup_pieces_[static_cast<std::uint32_t>(piece)] = static_cast<std::int32_t>(length);
    }
}

// The caller holds backup_mutex_. One look-up settles whether any backed-up piece falls in the
// fragment: for pieces 4 to 7 and backups 2 and 9, lower_bound(4) gives 9, which is past 7, so the
// fragment is not held.
bool file::held_locked(file_fragment const& f) const {
    // Clamping keeps a piece index above 32 bits from wrapping to a small key; the comparison with
    // first_piece() then rejects whatever the clamped look-up found.
    auto it = backup_pieces_.lower_bound(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(f.first_piece(), 0xFFFFFFFFu)));
    return it != backup_pieces_.end() && it->first >= f.first_piece() && it->first <= f.end_piece();
}

// The caller holds backup_mutex_, and must call this after each change to backup_pieces_ that can
// start or end a hold.
void file::refresh_holds_locked() {
    for (auto const& [idx, f] : file_fragments_) {
        const bool held = held_locked(*f);
        // Set before the rename below, because remove_file_suffix refuses to run while the hold is
        // on.
        f->set_completion_hold(held);
        if (!held && f->get_length() > 0 && f->is_finish() && !f->get_suffix().empty()) f->remove_file_suffix();
    }
}

// Cuts the block into one backup file per piece, the last taking what is left: 40 bytes with a
// piece length of 16 give 16, 16 and 8. The first failed write ends the call with its code, and
// pieces written before it stay registered.
int file::backup_data(char const* data, std::string const& infohash, int file_idx, int length,
                      std::uint32_t first_piece, std::uint32_t last_piece) {
    if (data == nullptr || length <= 0) return -1;
    const bool ours = infohash == infohash_ && file_idx == 0;
    int remaining = length;
    // The counter is 64-bit so that the loop still ends when last_piece is the largest 32-bit
    // value.
    for (std::uint64_t piece = first_piece; piece <= last_piece; ++piece) {
        const int k = std::min<std::int64_t>(remaining, piece_len_);
        if (detail::file_log_on())
            file_log("Backup data|infohash_id:%1%|piece idx:%2%|len:%3%|", utility::id2string(infohash), piece, k);
        const int r = backup::write_data(dir_, data, infohash, file_idx, static_cast<int>(piece), k, 0, k);
        if (r != 0) return r;
        if (ours) {
            // Registered (and the sub-files holding the piece held back from their
            // final name) before the caller marks the piece present.
            std::lock_guard<std::mutex> lock(backup_mutex_);
            backup_pieces_[static_cast<std::uint32_t>(piece)] = k;
            refresh_holds_locked();
        }
        data += k;
        remaining -= k;
    }
    return 0;
}

// The caller holds layout_mutex_. The recorded length is needed because it is part of the backup's
// file name; backup_mutex_ is released before the disk is read.
int file::read_backup_locked(char* buffer, int piece, int offset, int length) {
    if (buffer == nullptr || piece < 0) return -1;
    std::int32_t backup_length;
    {
        std::lock_guard<std::mutex> lock(backup_mutex_);
        auto it = backup_pieces_.find(static_cast<std::uint32_t>(piece));
        if (it == backup_pieces_.end()) return -1;
        backup_length = it->second;
    }
    return backup::read_data(dir_, buffer, infohash_, 0, piece, backup_length, offset, length);
}

int file::read_backup_data(char* buffer, std::string const& infohash, int piece, int offset, int length) {
    if (infohash != infohash_) return -1;
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    return read_backup_locked(buffer, piece, offset, length);
}

std::vector<std::uint32_t> file::get_backup_pieces() {
    std::lock_guard<std::mutex> lock(backup_mutex_);
    std::vector<std::uint32_t> out;
    for (auto const& [piece, length] : backup_pieces_) out.push_back(piece);
    return out;
}

// The caller holds layout_mutex_ but not backup_mutex_, which is taken here. Only a name that does
// not parse gives -1; 0 also covers failed reads, writes and deletions, so it does not prove that
// the piece was merged.
int file::merge_locked(std::string const& infohash, std::wstring const& hash_text, std::wstring const& name) {
    int file_idx = -1, piece = -1;
    std::uint32_t length = 0;
    if (backup::get_backup_piece_info(name.c_str(), static_cast<int>(name.size()), hash_text, file_idx, piece,
                                      length) != 0)
        return -1;
    if (detail::file_log_on())
        file_log("restore_backup_file|infohash_id:%1%|file_idx:%2%|piece_idx:%3%|len:%4%|", utility::id2string(infohash),
                 file_idx, piece, length);
    if (piece < 0 || length == 0 || length > 0x7FFFFFFFu) return 0;
    std::vector<char> buffer(length);
    if (backup::read_data(dir_, buffer.data(), infohash, file_idx, piece, static_cast<int>(length), 0,
                          static_cast<int>(length)) != 0)
        return 0;
    // A flush is requested because the backup, the other copy of these bytes, is deleted next.
    bool flush = true;
    // The piece index is widened before multiplying: piece 5000 at 1048576 bytes starts at
    // 5242880000, beyond 32 bits.
    if (write_locked(one_span(buffer.data(), static_cast<std::uint64_t>(length)),
                     static_cast<std::uint64_t>(piece) * piece_len_, flush, true) != 0)
        return 0;   // the sub-files still cannot take it: the backup stays
    int err = 0;
    const int deleted = utility::delete_file(dir_ + name, err);
    backup::forget_listing(dir_);
    // The entry stays in backup_pieces_ when deletion fails, so the hold remains and a later
    // restore merges the same bytes again.
    if (deleted != 0) {
        file_log("file::restore_backup_file|err_code=%1%|filename=%2%", err, utility::wstring2string(name));
        return 0;
    }
    if (infohash == infohash_ && file_idx == 0) {
        std::lock_guard<std::mutex> lock(backup_mutex_);
        auto it = backup_pieces_.find(static_cast<std::uint32_t>(piece));
        // An entry with another length belongs to a different backup file, registered since, and
        // must stay.
        if (it != backup_pieces_.end() && it->second == static_cast<std::int32_t>(length)) backup_pieces_.erase(it);
        // Erasing a fragment's last backed-up piece lifts its hold, and a finished sub-file then
        // gets its final name here.
        refresh_holds_locked();
    }
    return 0;
}

int file::restore_backup_file(std::string const& infohash, std::wstring const& hash_text, std::wstring const& name) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    return merge_locked(infohash, hash_text, name);
}

int file::restore_backup_file(std::string const& infohash) {
    std::shared_lock<std::shared_mutex> lock(layout_mutex_);
    std::map<std::uint32_t, std::int32_t> pending;
    {
        std::lock_guard<std::mutex> backup_lock(backup_mutex_);
        if (backup_pieces_.empty()) return 0;
        // Copied because merge_locked locks backup_mutex_ itself and erases entries, which would
        // deadlock or upset a loop over the live map.
        pending = backup_pieces_;
    }
    const std::wstring hash_text = utility::string2wstring(utility::id2string(infohash_));
    for (auto const& [piece, length] : pending)
        merge_locked(infohash_, hash_text,
                     backup::file_name(L"", infohash_, 0, static_cast<int>(piece), static_cast<int>(length)));
    // Counted afresh after the merges, so the result is the number of pieces still backed up,
    // including any registered in the meantime.
    std::lock_guard<std::mutex> backup_lock(backup_mutex_);
    return static_cast<int>(backup_pieces_.size());
}

}  // namespace libvelmora::file_io
