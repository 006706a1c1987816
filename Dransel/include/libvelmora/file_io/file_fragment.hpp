// One sub-file of a task on disk: where it lies in the task's whole content, which
// pieces it overlaps and holds, whether it is selected for download, and its name.
// While incomplete it lives under its name plus ".qv!"; complete, under its plain name.
//
// Names come from task records and commands. The name is split on "//" into folders
// and a bare file name; a name with an empty, "." or ".." component, a NUL, a single
// "/" inside a component or a leading "/" is refused: the sub-file stays usable as an
// object but acts as never selected, and nothing of it is created, renamed or deleted
// on disk. Its folder, once created, must resolve to a place under the task folder.
//
// Claiming the name: two tasks may name the same file in one folder. The first time a
// sub-file creates its file it claims a name that no other sub-file of this process
// holds and that names no finished file on disk: the plain name, else "<stem>.1<ext>",
// "<stem>.2<ext>", ... (utility::numbered_name). The claim creates the part file with
// O_EXCL; a part file nobody in this process holds (left by an earlier run) is taken
// over. A sub-file whose record gives a disk name, or that holds verified pieces,
// holds its name from construction. The name on disk (get_file_name) can so differ
// from the task's name for the sub-file (get_full_file_name).
//
// A lost file: once a sub-file has had its file open in this run, a write that finds
// the file gone (unlinked while open, or missing at the next open: its folder was
// removed) answers open_lost and nothing is created again until rearm.
//
// Threads: the file thread (writes, flushes, header hash reads), the task layer and
// the engine's worker thread (opens, closes, deletes, selection, bitfield updates), the
// local web server's threads (reads). Four recursive locks guard their own fields: the
// write-file lock (selection flag), the bitfield lock (bitfield), the file lock (handle
// and every open, read, write, rename, flush and close) and the header lock (header
// hash). Only update_bitfield holds two (bitfield, then file inside the rename), and
// get_file_header_hash calls the header hasher under the header lock.
#pragma once

#include "libvelmora/file_io/byte_spans.hpp"
#include "libvelmora/utility/bitfield.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace libvelmora::file_io {

// The claim generation of a layout: a number that moves, to a value never given before
// in this process, whenever the names on disk of the layout's sub-files may have
// changed (a sub-file claims a name other than its plain one, the layout gains or
// loses sub-files). A reader that noted the number at its last look at the names need
// not look again while the number is the same. Any thread.
class claim_generation {
public:
    claim_generation() { bump(); }
    claim_generation(claim_generation const&) = delete;
    claim_generation& operator=(claim_generation const&) = delete;

    // After the names changed.
    void bump();
    std::uint64_t value() const { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> value_{0};
};

class file_fragment {
public:
    static constexpr wchar_t const* temp_suffix = L".qv!";
    // Result of open_file and the writes when the sub-file's file, open earlier in this
    // run, is no longer on disk.
    static constexpr int open_lost = -4;

    // Arguments as the layout has them: info-hash (20 raw bytes), offset of the first
    // byte in the whole content, length, piece length, own piece bitfield (bit i is
    // piece offset / piece_size + i), the relative name with "//" separators, and the
    // task folder ending in "//". With completion_held the sub-file does not take its
    // final name until the hold is released (the layout holds sub-files that have
    // pieces kept only in backup files).
    // disk_name: the bare name the sub-file's file was claimed under in an earlier run
    // (empty: the plain name, claimed at the first create unless the bitfield already
    // holds a piece). claims: the layout's claim generation, bumped when this sub-file
    // claims a name other than its plain one (null: none to tell); it must outlive the
    // sub-file.
    file_fragment(std::string infohash, std::uint64_t offset_in_total, std::uint64_t length,
                  std::uint32_t piece_size, utility::bitfield const& bitfield, std::wstring name,
                  std::wstring directory, bool completion_held = false, std::wstring disk_name = {},
                  claim_generation* claims = nullptr);
    // Neither closes the handle nor touches the disk: the owner closes it first. Gives
    // its claimed name back.
    ~file_fragment();
    file_fragment(file_fragment const&) = delete;
    file_fragment& operator=(file_fragment const&) = delete;

    // Replaces the bitfield; gives the file its final name when every bit is set.
    void update_bitfield(utility::bitfield bitfield);
    // Sets or clears the bit of a piece: 0, or -1 (not selected, or outside the range).
    int set_bitfield_g(int piece, bool set);
    // Completion: the temporary file takes the final name. 0, or -1 (rename failed,
    // completion held, or the name is refused).
    int remove_file_suffix();
    bool if_can_read_piece(std::uint32_t piece);
    bool is_in_range(std::uint64_t offset);
    int close_file();
    // Opens the current path read-write (created when missing unless no_create; the
    // first create claims the name). 0, -1 or open_lost; 0 without opening while the
    // sub-file is not selected. An open handle is closed first.
    int open_file(bool no_create);
    // Whether the file this sub-file had open in this run is gone from disk.
    bool is_lost();
    // After a lost file, lets the next write create it again (the user started the task
    // once more). The claimed name stays.
    void rearm();
    // The bare name on disk when it differs from the plain name (a claim took another
    // one); empty otherwise.
    std::wstring get_disk_name();
    int delete_file();
    // Removes the sub-file's folders below the task folder that are empty now, deepest
    // first, up to the first one that is not empty; the task folder itself (the user's
    // save folder) and anything resolving outside it are never removed.
    void remove_empty_folders();
    // 0, -1 (bad range, closed, failed), -2 (no space left; the handle stays open), -3
    // (not selected), open_lost (the file was removed while open: the handle is closed).
    // flush asks for an fdatasync and is set when one was made.
    int write(char const* data, std::uint64_t offset, int length, bool& flush);
    // write, opening the sub-file first (created when missing) when its handle is
    // closed, both under the file lock, so a close from another thread (a task stop, a
    // rename on completion) cannot fall between the open and the write. Results as
    // write; -1 also when the open fails.
    int write_opened(char const* data, std::uint64_t offset, int length, bool& flush);
    // write_opened for bytes held in several buffers (one vectored write).
    int write_opened(byte_spans const& data, std::uint64_t offset, bool& flush);
    // Exactly length bytes at offset: 0 or -1 (a failure closes the handle).
    int read(char* buffer, std::uint64_t offset, int length);
    // read, opening the sub-file first when its handle is closed, both under the file
    // lock, so a rename on completion (which closes the handle) cannot fall between the
    // open and the read. 0, -1 (read failed) or -2 (the file could not be opened).
    int read_opened(char* buffer, std::uint64_t offset, int length);
    int rename_file(std::wstring old_path, std::wstring new_path);
    // fdatasync of the open file: 0 (also when closed) or -1.
    int flush_file();
    void clear_suffix();
    void set_suffix(std::wstring suffix);
    bool is_file_exist();
    // Whether the start's shared reading of the folders (detail::listed_absent) shows
    // `bare`, a name in this sub-file's folder, missing, or a folder on its way there:
    // true only when a reading says so; false means "look at the path".
    bool known_missing(std::wstring const& bare) const;
    std::string get_file_header_hash(int file_idx);
    void set_file_header_hash(std::string hash);
    // Ignored for a refused name.
    void set_write_file(bool flag);
    bool is_write_file();
    void set_completion_hold(bool held) { completion_held_ = held; }

    // No lock: for the owner while no other thread changes the bitfield.
    utility::bitfield& get_bitfield() { return bitfield_; }
    // A copy taken under the bitfield lock.
    utility::bitfield copy_bitfield();
    bool is_finish();
    bool is_the_last_piece(std::uint64_t piece) const {
        return last_piece_ >= 0 && piece == static_cast<std::uint64_t>(last_piece_);
    }
    std::uint64_t get_offset_in_total() const { return offset_in_total_; }
    std::uint64_t get_length() const { return length_; }
    std::uint32_t get_file_handle() const { return handle_.load(); }
    // The bare name on disk (see get_disk_name).
    std::wstring get_file_name();
    std::wstring get_full_file_name() const { return full_name_; }
    std::wstring get_directory() const { return directory_; }
    std::wstring get_suffix();
    bool is_name_allowed() const { return name_allowed_; }
    // Piece range covered: first = offset / piece size, end = the piece of the last
    // byte (a zero-length sub-file covers one piece).
    std::uint64_t first_piece() const { return offset_in_total_ / piece_size_; }
    std::uint64_t end_piece() const {
        return (offset_in_total_ + (length_ > 0 ? length_ : 1) - 1) / piece_size_;
    }

private:
    std::wstring final_path() const { return directory_ + name_; }
    std::wstring current_path();
    // Whether the existing part of the sub-file's folder resolves under the task folder.
    bool folder_confined(bool must_exist);
    // The folders between the task folder and this file's folder, each a full path ending
    // in the separator, shallowest first.
    std::vector<std::wstring> folder_levels() const;
    int write_impl(byte_spans const& data, std::uint64_t offset, bool& flush, bool open_when_closed);
    // Under the file lock: claims the first free name and opens its part file (handle_).
    int claim_locked(int& err);
    // This sub-file made, renamed or removed an entry in its folder or a folder above it.
    void folder_changed() const;
    bool lost_locked();
    void hold_name(std::wstring const& bare);

    std::string infohash_;
    std::wstring suffix_;                 // guarded by file_mutex_
    bool has_subdirectory_ = false;
    std::uint32_t piece_size_;
    std::uint64_t offset_in_total_;
    std::uint64_t length_;
    std::int64_t last_piece_ = -1;
    bool write_file_ = false;
    std::recursive_mutex write_file_mutex_;
    utility::bitfield bitfield_;
    std::recursive_mutex bitfield_mutex_;
    std::atomic<std::uint32_t> handle_{0xFFFFFFFFu};
    std::recursive_mutex file_mutex_;
    std::wstring directory_;
    std::wstring name_;                   // bare name on disk; guarded by file_mutex_
    std::wstring plain_name_;             // bare name from the task's name
    std::wstring full_name_;
    std::string claim_key_;               // the name held in this process; guarded by file_mutex_
    bool created_ = false;                // the file was open in this run; guarded by file_mutex_
    std::recursive_mutex header_mutex_;
    std::string header_hash_;
    std::wstring task_directory_;
    bool name_allowed_ = true;
    std::atomic<bool> completion_held_{false};
    claim_generation* claims_;
};

}  // namespace libvelmora::file_io
