// The content layout of one download task: its sub-files keyed by index, the piece
// length, the total size and the task folder. Maps byte offsets of the whole content
// (all sub-files end to end in index order; indices may have gaps) to sub-files, reads
// and writes blocks across sub-file boundaries, marks written pieces, keeps pieces that
// cannot be written in backup files and serves and merges them back, and keeps the
// two status flags (disk full, file error).
//
// Task folder form: the media folder plus "/", with every "/" doubled ("/a/b" gives
// "//a//b//"); sub-files and backup files are named by appending to it.
//
// Write results of a block: 0 stored (in sub-files or backup files) and its pieces
// marked; 1 stored as far as present, selected sub-files reach (part of it fell into an
// absent or deselected sub-file, a gap between sub-files, or past the last one); -1
// nothing stored; 2 no sub-file accepts the offset.
//
// Backed-up pieces: the layout keeps the set of pieces held in backup files (filled by
// one listing of the task folder when built). Reads of such a piece are served from its
// backup; a sub-file holding part of one does not take its final name; the one-argument
// restore_backup_file merges every backup back and deletes it once merged.
//
// Threads: reads from the peers' upload path, the player's web server threads and the
// file thread; block writes from the file thread (under the file pool's lock); queries,
// selection and set changes from the task layer. A reader/writer lock per layout keeps
// update_download_info, delete_file, delete_all_file and set_directory (exclusive)
// apart from reads, writes and the other operations (shared); the sub-files guard their
// own state, so reads and writes run side by side. The backup set has its own mutex.
#pragma once

#include "libvelmora/file_io/file_fragment.hpp"
#include "libvelmora/file_io/subfile_info.hpp"
#include "libvelmora/utility/bitfield.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::file_io {

class file {
public:
    file(std::string const& infohash, std::vector<subfile_info> const& infos, std::wstring const& task_name,
         std::wstring const& media_dir, std::uint32_t piece_len, std::uint64_t total_size);
    // Closes every sub-file (files stay on disk) and forgets the task's piece hashes.
    virtual ~file();
    file(file const&) = delete;
    file& operator=(file const&) = delete;

    int set_directory(std::wstring const& media_dir);
    std::wstring get_directory();
    // -1 for an absent index, else the sub-file's open_file answer.
    int open(std::uint32_t file_idx, bool no_create);
    // The sub-file whose accepting range holds the offset, or -1.
    std::int64_t find_file_idx_by_offset(std::uint64_t offset);
    int get_infos_by_offset(int length, std::uint64_t offset, std::uint32_t& first_piece,
                            std::uint32_t& last_piece, std::uint32_t& file_idx);

    // length bytes at piece * P + offset into buffer: 0 or -1.
    virtual int read(char* buffer, std::uint32_t piece, std::uint32_t offset, std::uint32_t length);
    // A block at a byte offset of the whole content; result as above.
    virtual int write(char const* data, std::uint64_t offset, int length, bool& flush);
    // The same for a block held in several buffers (a cached piece's subpieces), written
    // with vectored writes.
    int write(byte_spans const& data, std::uint64_t offset, bool& flush);
    // Into one sub-file at a position inside it: 0, -1, -2 (no space), -3 (not selected).
    int write(std::uint32_t file_idx, char const* data, std::uint64_t position, int length, bool& flush);
    int set_bitfield_g(std::uint32_t piece, bool flag);
    // The piece's length, or -1 past the end.
    virtual int get_piece_size(std::uint64_t piece);
    bool is_the_last_piece(std::uint64_t piece);
    std::uint32_t get_task_piece_len() const { return piece_len_; }
    // Bit 1 := disk full, bit 2 := file error (or a failed block write), other bits
    // kept; returns the word.
    std::uint32_t get_file_status(std::uint32_t& status);

    // ---- backup files ----
    int backup_data(char const* data, std::string const& infohash, int file_idx, int length,
                    std::uint32_t first_piece, std::uint32_t last_piece);
    // Merges one backup file (a name in the task folder) into the sub-files and deletes
    // it when stored; -1 when the name is not a backup of this task, else 0.
    int restore_backup_file(std::string const& infohash, std::wstring const& hash_text,
                            std::wstring const& name);
    // Merges every backup of the task; the number of backups still kept.
    int restore_backup_file(std::string const& infohash);
    // A range of a backed-up piece: 0 when served from its backup file, -1 otherwise.
    int read_backup_data(char* buffer, std::string const& infohash, int piece, int offset, int length);
    // Pieces currently kept in backup files.
    std::vector<std::uint32_t> get_backup_pieces();

    // ---- set maintenance ----
    int update_download_info(std::vector<subfile_info>& infos);
    void set_start_stop_file_list(std::vector<std::wstring> names, bool start);
    void create_zero_size_file();
    int close_all_file();
    // The user starts the task again after a failed write: both status flags and the
    // failed-write mark are cleared, and sub-files whose files were lost may make them
    // again (the task has cleared their pieces first).
    void rearm();
    // (index, bare name on disk) of each sub-file whose file was claimed under another
    // name than its own.
    std::vector<std::pair<std::uint32_t, std::wstring>> get_disk_names();
    // The claim generation (file_fragment.hpp): the same number means get_disk_names
    // answers what it answered when the number was read before it. No lock.
    std::uint64_t get_claim_generation() const { return claims_.value(); }
    int delete_file(std::uint32_t file_idx);
    int delete_all_file();
    // Sub-files present on disk. A sub-file missing under its temporary name is also
    // present when it is found complete under its final name (see
    // recover_completed_locked); its pieces the bitfield lacked are then handed out as
    // verdicts (result 0) through the piece cache.
    int get_exist_files(std::vector<std::uint32_t>& indices);
    std::string get_file_header_hash(int file_idx);
    void set_file_header_hash(int file_idx, std::string hash);
    utility::bitfield get_subbitfield_fileidx(int file_idx);
    // fdatasync of every open sub-file: 0, or -1 when any flush failed.
    int flush_all_file();

private:
    friend struct file_io_peer;

    using fragment_map = std::map<std::uint32_t, std::unique_ptr<file_fragment>>;

    file_fragment* find(std::uint32_t idx);
    std::unique_ptr<file_fragment> make_fragment(subfile_info const& info);
    std::int64_t find_idx_locked(std::uint64_t offset);
    int infos_locked(int length, std::uint64_t offset, std::uint32_t& first_piece, std::uint32_t& last_piece,
                     std::uint32_t& file_idx);
    int write_locked(byte_spans const& data, std::uint64_t offset, bool& flush, bool merging);
    int write_one_locked(std::uint32_t idx, byte_spans const& data, std::uint64_t position, bool& flush,
                         bool merging);
    int set_bitfield_locked(std::uint32_t piece, bool flag);
    int read_backup_locked(char* buffer, int piece, int offset, int length);
    int merge_locked(std::string const& infohash, std::wstring const& hash_text, std::wstring const& name);
    // Whether a backed-up piece falls in the sub-file's piece range (backup mutex held).
    bool held_locked(file_fragment const& f) const;
    // Takes back a sub-file whose temporary file is gone while a file of its length
    // holds its final name, when every piece the bitfield lacks matches its digest
    // there: the piece storage named it final on writing its last piece, before the
    // task had recorded the last verdicts (a process killed in between). Marks those
    // pieces and appends them to `recovered`. (layout_mutex_ held)
    bool recover_completed_locked(file_fragment& f, std::vector<std::uint32_t>& recovered);
    // length bytes of the content at `begin`, read straight from the sub-files' current
    // paths (`as_final` under its final name) whatever their bitfields say: 0, or -1
    // when a byte is not covered or unreadable. (layout_mutex_ held)
    int read_raw_locked(char* out, std::uint64_t begin, std::uint32_t length, file_fragment const* as_final);
    // Re-applies the completion holds and completes sub-files no longer held.
    void refresh_holds_locked();
    void scan_backups();

    std::atomic<bool> disk_full_{false};
    std::atomic<bool> file_error_{false};
    // A block could be stored nowhere for a reason other than space (a folder or file
    // refused or gone). Unlike file_error_ no later read or write clears it: the task
    // stays stopped until it is closed or started again.
    std::atomic<bool> write_failed_{false};
    std::uint32_t piece_len_;
    std::atomic<std::uint32_t> max_file_idx_{0};
    std::uint64_t total_size_;
    std::wstring dir_;
    std::wstring task_name_;
    std::string infohash_;
    claim_generation claims_;   // before the sub-files, which point to it
    fragment_map file_fragments_;

    std::shared_mutex layout_mutex_;
    std::mutex backup_mutex_;
    std::map<std::uint32_t, std::int32_t> backup_pieces_;   // piece -> backup length
};

}  // namespace libvelmora::file_io
