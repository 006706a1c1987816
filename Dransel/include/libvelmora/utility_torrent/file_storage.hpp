// The file list of one torrent: `file_storage` keeps the torrent's files laid end to
// end in one contiguous byte space (the content as the piece hashes see it), the
// directory strings the files share, optional per-file extras (SHA-1 pointer,
// modification time, symbolic-link target), the root name and the piece geometry.
// It answers where a file goes on disk (`file_path`), where it lies in the byte space
// (`file_offset`, `file_size`) and which file ranges a piece or block covers
// (`map_block`, `file_index_at_offset`, `piece_size`). It can also be rearranged with
// pad entries so large files start aligned (`optimize`), and hashes paths without
// regard to ASCII case to find clashing names (`all_path_hashes`, `file_path_hash`).
//
// Names may be borrowed: an entry can point straight into the metainfo buffer the
// list was filled from (that buffer must outlive the list, or the list must be
// rebased with `apply_pointer_offset` when it moves to another copy of the buffer).
// File-hash pointers are always borrowed the same way.
//
// Symbolic-link targets are kept as text only, exactly as the metainfo gave them (they
// may be absolute or hold ".."): nothing in the engine creates a link from them.
//
// No locks and no threads: a list is owned by one metainfo object and used by the
// thread that holds it.
#pragma once

#include "libvelmora/utility/sha1_hash.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace libvelmora::utility {

// One file of the list. Packed: offset, symlink index and the outside-root flag share
// the first 64-bit word; size, name length and the four attribute flags the second;
// then the name pointer and the path index (32 bytes in all).
struct internal_file_entry {
    // name_len value of an entry that owns a NUL-terminated heap copy of its name.
    static constexpr std::uint32_t name_is_owned = (1u << 12) - 1;   // 4095
    // Longest borrowed name; longer lent names are cut to this many bytes.
    static constexpr std::uint32_t max_borrowed_name = name_is_owned - 1;   // 4094
    // symlink_index of an entry without a stored symbolic-link target.
    static constexpr std::uint32_t not_a_symlink = (1u << 15) - 1;   // 32767

    // Offset 0, size 0, no symlink target, no flags, no name, path index -1.
    internal_file_entry();
    ~internal_file_entry();
    // Copies every field; an owned name is duplicated, a borrowed one stays borrowed.
    internal_file_entry(internal_file_entry const& other);
    // Takes the other's name as it is (owned or borrowed) and leaves it without one.
    internal_file_entry(internal_file_entry&& other) noexcept;
    // Copies every field but the name, then takes an owned copy of the other's name:
    // an assigned entry never borrows.
    internal_file_entry& operator=(internal_file_entry const& other);

    // Frees an owned name, then: a null text leaves no name; with borrow the pointer
    // is kept with min(len, 4094) as its length (len 0 or more); otherwise a heap copy
    // of the NUL-terminated text is kept (no name when the allocation fails).
    void set_name(char const* n, bool borrow_string = false, int string_len = 0);
    // The name: an owned one up to its NUL ("" when there is none), a borrowed one as
    // exactly name_len bytes.
    std::string filename() const;
    // Byte length of the name (strlen for an owned name).
    int filename_len() const;
    char const* filename_ptr() const { return name; }
    bool owns_name() const { return name_len == name_is_owned; }

    std::uint64_t offset : 48;           // first byte in the torrent's byte space
    std::uint64_t symlink_index : 15;    // into the symlink targets; 32767 none
    std::uint64_t no_root_dir : 1;       // directory lies outside the root name

    std::uint64_t size : 48;             // bytes
    std::uint64_t name_len : 12;         // borrowed length 0-4094; 4095 owned
    std::uint64_t pad_file : 1;
    std::uint64_t hidden_attribute : 1;
    std::uint64_t executable_attribute : 1;
    std::uint64_t symlink_attribute : 1;

    // Borrowed (not NUL-terminated) or owned (heap copy, NUL-terminated); null when the
    // entry has no name.
    char const* name;
    // >= 0 index into the path list; -1 no directory; -2 the name is a whole
    // absolute path.
    std::int32_t path_index;
};

// A part of a byte range that lies in one file.
struct file_slice {
    std::int32_t file_index;   // index into the entry list
    std::int64_t offset;       // byte position inside that file
    std::int64_t size;         // bytes of the range inside that file
};

class file_storage {
public:
    // Flag bits of add_file / add_file_borrow and file_flags.
    enum file_flags_t : std::uint32_t {
        flag_pad_file = 1,
        flag_hidden = 2,
        flag_executable = 4,
        flag_symlink = 8,
    };

    // Piece length 0, no pieces, no entries, empty root name, total size 0.
    file_storage();
    // Member by member; borrowed names stay borrowed (see apply_pointer_offset).
    file_storage(file_storage const& other);
    file_storage& operator=(file_storage const& other);
    ~file_storage();
    void swap(file_storage& other) noexcept;

    bool is_valid() const { return m_piece_length > 0; }

    // Room for n entries; nothing else changes.
    void reserve(int num_files);

    // ---- Filling ----

    // add_file_borrow without a lent name or file hash.
    void add_file(std::string const& path, std::int64_t file_size, int file_flags = 0,
                  std::int64_t mtime = 0, std::string const& symlink_path = std::string());

    // Appends one entry at the current end of the byte space. The root name becomes
    // the first element of the first path that has a directory part, or the whole
    // path of any path without one. A lent name (not null) is borrowed with
    // filename_len bytes (cut to 4094); filehash, when not null, points at 20 raw
    // bytes that are borrowed too. Only the pad-file bit of the flags is kept; the
    // symbolic-link target is kept as text when non-empty and fewer than 32766 are
    // stored. Size and offset keep their low 48 bits; the total size is their sum,
    // wrapping (never overflowing) past 2^63 - 1.
    void add_file_borrow(char const* filename, int filename_len, std::string const& path,
                         std::int64_t file_size, std::uint32_t file_flags = 0,
                         char const* filehash = nullptr, std::int64_t mtime = 0,
                         std::string const& symlink_path = std::string());

    // Gives entry `index` the directory of new_path and an owned copy of its last
    // element as name. Path strings no entry uses any more stay in the path list.
    void rename_file(int index, std::string const& new_filename);

    // Sets e's path index and outside-root flag from path and, with set_name (or for an
    // absolute path, always), its name.
    void update_path_index(internal_file_entry& e, std::string const& path,
                           bool set_name = true);

    // ---- Whole-list operations ----

    // Adds off to every borrowed name pointer and every non-null file-hash pointer;
    // owned names are left alone. For a copy of the list that goes with another copy
    // of the buffer its pointers lend from.
    void apply_pointer_offset(std::ptrdiff_t off);

    // Frees the entries and per-file lists; root name, total size and piece geometry
    // stay.
    void unload();
    bool is_loaded() const { return !m_files.empty(); }

    // ---- Reading (index arguments below num_files, not checked) ----

    int num_files() const { return int(m_files.size()); }
    std::int64_t total_size() const { return m_total_size; }
    void set_num_pieces(int n) { m_num_pieces = n; }
    int num_pieces() const { return m_num_pieces; }
    void set_piece_length(int l) { m_piece_length = l; }
    int piece_length() const { return m_piece_length; }
    // Bytes in piece `index`: the remainder for the last piece, the piece length for
    // any other index (also one out of range).
    int piece_size(int index) const;

    std::string const& name() const { return m_name; }
    std::vector<std::string> const& paths() const { return m_paths; }

    std::int64_t file_size(int index) const { return std::int64_t(m_files[std::size_t(index)].size); }
    std::int64_t file_offset(int index) const { return std::int64_t(m_files[std::size_t(index)].offset); }
    bool pad_file_at(int index) const { return m_files[std::size_t(index)].pad_file; }
    // flag_pad_file, flag_hidden, flag_executable, flag_symlink as set on the entry.
    std::uint32_t file_flags(int index) const;
    std::string file_name(int index) const { return m_files[std::size_t(index)].filename(); }
    char const* file_name_ptr(int index) const { return m_files[std::size_t(index)].name; }
    // The borrowed length, or -1 for an owned NUL-terminated name.
    int file_name_len(int index) const;
    // The 20 bytes at the entry's file-hash pointer; all zero when there is none.
    sha1_hash hash(int index) const;
    // Modification time, 0 when none was given.
    std::int64_t mtime(int index) const;
    // The stored symbolic-link target as text; the empty string when the entry has
    // none. Never used as a path by the engine.
    std::string symlink(int index) const;
    // The entry itself (path index, outside-root flag, name ownership).
    internal_file_entry const& internal_at(int index) const { return m_files[std::size_t(index)]; }

    // Where the file lies: save path, root name (unless the entry is outside the
    // root), directory and name joined by append_path. An empty save path gives the
    // path relative to the save folder, root name first; an absolute-path entry gives
    // its name alone.
    std::string file_path(int index, std::string const& save_path = std::string()) const;

    // The last entry whose offset is at most `offset` (low 48 bits), found by binary
    // search; -1 for an empty list. Of zero-size entries sharing an offset with the
    // next one, the entry that holds the byte is returned.
    int file_index_at_offset(std::int64_t offset) const;

    // The file ranges covered by `size` bytes from `offset` in piece `piece`, in order,
    // clipped to the total size; zero-size entries yield no slice.
    std::vector<file_slice> map_block(int piece, std::int64_t offset, int size) const;

    // ---- Pad files and file order ----

    // Rearranges the entries so that files start on multiples of `alignment` (-1: the
    // piece length, which must then be positive): a largest remaining file is moved to
    // each aligned position; an unaligned file larger than pad_file_limit either trades
    // places with the largest later file that fills the gap (limit > 0) or gets a pad
    // entry in front of it (limit 0, or nothing fits). With tail_padding a pad entry
    // also follows each file larger than the limit that ends unaligned. Pad limit -1
    // adds no pad entry in front of files. Reassigns every offset and the total size.
    // The alignment must be positive.
    void optimize(int pad_file_limit = -1, int alignment = -1, bool tail_padding = false);

    // Puts a pad entry of `size` bytes named "<root>/.____padding_file/<counter>" at
    // position `i` (the entry there moves to the end of the list); `i` is re-taken
    // after the list grows, offset advances by size and the counter by one.
    void add_pad_file(int size, std::vector<internal_file_entry>::iterator& i,
                      std::int64_t& offset, int& pad_file_counter);

    // Swaps entries `index` and `dst` with their modification times and file-hash
    // pointers (both entries end up owning copies of their names). Short per-file lists
    // are first extended with zeros/nulls to cover both indices.
    void reorder_file(int index, int dst);

    // ---- Path hashes (CRC-32C of lower-cased paths) ----

    // Inserts the hash of root/ plus every leading part of every path string that ends
    // before a '/', and of root/<path string> itself (the root alone is not inserted).
    void all_path_hashes(std::unordered_set<std::uint32_t>& table) const;
    // Hash of entry index's full path under save_path, every separator a single '/'.
    std::uint32_t file_path_hash(int index, std::string const& save_path) const;

private:
    std::int32_t m_piece_length = 0;
    std::int32_t m_num_pieces = 0;
    std::vector<internal_file_entry> m_files;
    // Per entry, 20 borrowed SHA-1 bytes or null; may be shorter than m_files.
    std::vector<char const*> m_file_hashes;
    std::vector<std::string> m_symlinks;
    // Per entry, 0 meaning none; may be shorter than m_files.
    std::vector<std::int64_t> m_mtime;
    // Directory strings without trailing '/', relative to the root (or to the save
    // path for outside-root entries), shared by path index.
    std::vector<std::string> m_paths;
    std::string m_name;
    std::int64_t m_total_size = 0;
};

}  // namespace libvelmora::utility
