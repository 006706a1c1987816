// The file list: entry name ownership, filling, path lookup and block mapping.
#include "libvelmora/utility_torrent/file_storage.hpp"

#include "libvelmora/utility/path.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace libvelmora::utility {

namespace {

// Sizes and offsets are cut to 48 bits with this mask, so out-of-range input wraps instead of
// failing: a file size of -1 is stored as 2^48 - 1.
constexpr std::uint64_t low48 = (std::uint64_t(1) << 48) - 1;

// A heap copy of the NUL-terminated text; null for a null text or when memory runs
// out.
char* allocate_string_copy(char const* str) {
    if (str == nullptr) return nullptr;
    std::size_t const len = std::strlen(str);
    // Running out of memory yields null rather than an exception, and the entry then simply reads
    // as having no name.
    char* copy = new (std::nothrow) char[len + 1];
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, str, len + 1);
    return copy;
}

// p moved by off bytes. Done on the integer value: the result points into another
// buffer, which pointer arithmetic may not express.
char const* offset_pointer(char const* p, std::ptrdiff_t off) {
    // A negative off converts to a large unsigned value, and the wrapping sum still moves the
    // address backwards.
    return reinterpret_cast<char const*>(reinterpret_cast<std::uintptr_t>(p) +
                                         static_cast<std::uintptr_t>(off));
}

}  // namespace

// ---- internal_file_entry ------------------------------------------------------

internal_file_entry::internal_file_entry()
    : offset(0),
      symlink_index(not_a_symlink),
      no_root_dir(0),
      size(0),
      name_len(name_is_owned),
      pad_file(0),
      hidden_attribute(0),
      executable_attribute(0),
      symlink_attribute(0),
      name(nullptr),
      path_index(-1) {}

internal_file_entry::~internal_file_entry() {
    // Borrowed bytes belong to an outside buffer and are not freed here; that buffer has to
    // outlive the entry.
    if (owns_name()) delete[] name;
}

// An owned name is duplicated, while a borrowed one is shared by pointer. name_len is copied
// unchanged, so the new entry has the same kind of ownership as its source.
internal_file_entry::internal_file_entry(internal_file_entry const& other)
    : offset(other.offset),
      symlink_index(other.symlink_index),
      no_root_dir(other.no_root_dir),
      size(other.size),
      name_len(other.name_len),
      pad_file(other.pad_file),
      hidden_attribute(other.hidden_attribute),
      executable_attribute(other.executable_attribute),
      symlink_attribute(other.symlink_attribute),
      name(other.owns_name() ? allocate_string_copy(other.name) : other.name),
      path_index(other.path_index) {}

// Being noexcept lets the vector move entries when it grows, which hands the name over without a
// new allocation.
internal_file_entry::internal_file_entry(internal_file_entry&& other) noexcept
    : offset(other.offset),
      symlink_index(other.symlink_index),
      no_root_dir(other.no_root_dir),
      size(other.size),
      name_len(other.name_len),
      pad_file(other.pad_file),
      hidden_attribute(other.hidden_attribute),
      executable_attribute(other.executable_attribute),
      symlink_attribute(other.symlink_attribute),
      name(other.name),
      path_index(other.path_index) {
    // The source must give up the pointer, or both destructors would free the same name. A null
    // name marked as owned is also the default-constructed state.
    other.name = nullptr;
    other.name_len = name_is_owned;
}

// Unlike the copy constructor, assignment leaves this entry with its own copy even when the source
// borrows, so apply_pointer_offset no longer touches its name.
internal_file_entry& internal_file_entry::operator=(internal_file_entry const& other) {
    if (this == &other) return *this;
    // The source's name first: set_name frees ours, which the source never shares
    // unless both borrow the same bytes.
    std::string const n = other.filename();
    offset = other.offset;
    symlink_index = other.symlink_index;
    no_root_dir = other.no_root_dir;
    size = other.size;
    pad_file = other.pad_file;
    hidden_attribute = other.hidden_attribute;
    executable_attribute = other.executable_attribute;
    symlink_attribute = other.symlink_attribute;
    path_index = other.path_index;
    // A null name stays null here; going through n would turn it into an allocated empty string.
    if (other.name == nullptr)
        set_name(nullptr);
    else
        set_name(n.c_str());
    return *this;
}

// The old name is freed before n is read, so n must not point into this entry's own name.
// string_len counts only for borrowed text; text to be copied must be NUL-terminated.
void internal_file_entry::set_name(char const* n, bool borrow_string, int string_len) {
    if (owns_name()) delete[] name;
    // Resetting to the nameless state first keeps the entry consistent on the early return for
    // null and when the copy cannot be allocated.
    name = nullptr;
    name_len = name_is_owned;
    if (n == nullptr) return;
    if (borrow_string) {
        name = n;
        // A negative length becomes 0 and one above max_borrowed_name is cut to that limit.
        name_len = std::uint32_t(std::clamp(string_len, 0, int(max_borrowed_name)));
    } else {
        name = allocate_string_copy(n);
    }
}

std::string internal_file_entry::filename() const {
    if (name == nullptr) return std::string();
    if (owns_name()) return std::string(name);
    // Borrowed text need not end in a NUL, so its stored length decides where it stops.
    return std::string(name, name_len);
}

int internal_file_entry::filename_len() const {
    if (!owns_name()) return int(name_len);
    return name == nullptr ? 0 : int(std::strlen(name));
}

// ---- file_storage: construction -------------------------------------------------

file_storage::file_storage() = default;
// Names that are borrowed, and the hash pointers, still refer to the same outside buffer after a
// copy, so that buffer must outlive both lists.
file_storage::file_storage(file_storage const& other) = default;
file_storage& file_storage::operator=(file_storage const& other) = default;
file_storage::~file_storage() = default;

// Entries hold indices into m_paths and m_symlinks, so these tables have to change hands together
// with m_files.
void file_storage::swap(file_storage& other) noexcept {
    using std::swap;
    swap(m_piece_length, other.m_piece_length);
    swap(m_num_pieces, other.m_num_pieces);
    swap(m_files, other.m_files);
    swap(m_file_hashes, other.m_file_hashes);
    swap(m_symlinks, other.m_symlinks);
    swap(m_mtime, other.m_mtime);
    swap(m_paths, other.m_paths);
    swap(m_name, other.m_name);
    swap(m_total_size, other.m_total_size);
}

void file_storage::reserve(int num_files) {
    // A negative count would convert to a huge size_t and make reserve throw, so it is ignored.
    if (num_files > 0) m_files.reserve(std::size_t(num_files));
}

// ---- Filling ----------------------------------------------------------------------

void file_storage::add_file(std::string const& path, std::int64_t file_size, int file_flags,
                            std::int64_t mtime, std::string const& symlink_path) {
    add_file_borrow(nullptr, 0, path, file_size, std::uint32_t(file_flags), nullptr, mtime,
                    symlink_path);
}

void file_storage::add_file_borrow(char const* filename, int filename_len,
                                   std::string const& path, std::int64_t file_size,
                                   std::uint32_t file_flags, char const* filehash,
                                   std::int64_t mtime, std::string const& symlink_path) {
    // The root name is settled before the entry is filled, because update_path_index compares the
    // directory against m_name. A path without a parent replaces m_name even when entries already
    // exist.
    if (!has_parent_path(path)) {
        m_name = path;
    } else if (m_files.empty()) {
        // The first element of the path: split_path leaves it NUL-terminated.
        std::string const elements = split_path(path);
        m_name = elements.c_str();
    }

    m_files.emplace_back();
    internal_file_entry& e = m_files.back();
    // With a filename given, the leaf is not copied from the path; the entry borrows the caller's
    // bytes on the next line instead.
    update_path_index(e, path, filename == nullptr);
    if (filename != nullptr) e.set_name(filename, true, filename_len);

    e.size = std::uint64_t(file_size) & low48;
    // Each entry starts at the running total: sizes 10 and 5 get offsets 0 and 10 and leave a
    // total of 15.
    e.offset = std::uint64_t(m_total_size) & low48;
    e.pad_file = (file_flags & flag_pad_file) != 0;

    if (filehash != nullptr) {
        // The list grows only when a hash is supplied, with null for the entries before it: a
        // first hash on the third file gives two nulls and then the pointer. Only the pointer is
        // kept, not the hash bytes.
        if (m_file_hashes.size() < m_files.size()) m_file_hashes.resize(m_files.size(), nullptr);
        m_file_hashes[m_files.size() - 1] = filehash;
    }

    // The limit keeps every stored index below not_a_symlink, the mark for no link. Once it is
    // reached, further targets are dropped.
    if (!symlink_path.empty() && m_symlinks.size() < internal_file_entry::not_a_symlink - 1) {
        e.symlink_index = m_symlinks.size();
        m_symlinks.push_back(symlink_path);
    } else {
        e.symlink_attribute = 0;
    }

    // A zero time is not stored, since mtime() returns 0 for entries beyond the end of the list
    // anyway.
    if (mtime != 0) {
        if (m_mtime.size() < m_files.size()) m_mtime.resize(m_files.size(), 0);
        m_mtime[m_files.size() - 1] = mtime;
    }

    // Added as unsigned: a list of very many huge entries wraps instead of overflowing.
    m_total_size = std::int64_t(std::uint64_t(m_total_size) + e.size);
}

// The former directory string stays in m_paths because other entries may index it. m_name does not
// change, and index must be valid.
void file_storage::rename_file(int index, std::string const& new_filename) {
    update_path_index(m_files[std::size_t(index)], new_filename, true);
}

// path_index records how file_path rebuilds the path: -2 means the name holds a complete path, -1
// means no directory, and 0 or more selects a string in m_paths. With root "root", "root/a/b.txt"
// is stored as directory "a" and name "b.txt".
void file_storage::update_path_index(internal_file_entry& e, std::string const& path,
                                     bool set_name) {
    if (is_complete(path)) {
        e.set_name(path.c_str());
        e.path_index = -2;
        return;
    }

    std::size_t const sep = path.rfind('/');
    std::size_t const leaf_start = sep == std::string::npos ? 0 : sep + 1;
    if (leaf_start == 0) {
        if (set_name) e.set_name(path.c_str());
        e.path_index = -1;
        return;
    }

    // The directory part, its final '/' included; the root name and its '/' come off
    // when it lies under the root.
    std::string branch = path.substr(0, leaf_start);
    // The separator test stops a mere prefix from matching: with root "root", the directory
    // "rootx/" is kept whole and flagged no_root_dir.
    if (branch.compare(0, m_name.size(), m_name) == 0 &&
        (branch.size() == m_name.size() || branch[m_name.size()] == '/')) {
        std::size_t cut = m_name.size();
        if (cut < branch.size()) ++cut;
        branch.erase(0, cut);
        e.no_root_dir = 0;
    } else {
        e.no_root_dir = 1;
    }
    // A file directly under the root ends up with an empty branch, which is still stored in
    // m_paths. Its index of 0 or more makes file_path add the root name, which -1 would not.
    if (!branch.empty() && branch.back() == '/') branch.pop_back();

    // Newest strings first: files of one directory usually arrive together.
    auto const found = std::find(m_paths.rbegin(), m_paths.rend(), branch);
    if (found != m_paths.rend()) {
        // Converts the reverse position to a forward index: with three strings, a hit on the
        // newest gives 3 - 0 - 1 = 2.
        e.path_index = std::int32_t(m_paths.rend() - found - 1);
    } else {
        e.path_index = std::int32_t(m_paths.size());
        m_paths.push_back(std::move(branch));
    }

    if (set_name) e.set_name(path.c_str() + leaf_start);
}

// ---- Whole-list operations ----------------------------------------------------------

void file_storage::apply_pointer_offset(std::ptrdiff_t off) {
    // One offset serves names and hashes alike, so both must point into the same moved buffer.
    // Owned names have their own heap blocks and stay put.
    for (internal_file_entry& e : m_files) {
        if (e.owns_name() || e.name == nullptr) continue;
        e.name = offset_pointer(e.name, off);
    }
    for (char const*& h : m_file_hashes) {
        if (h != nullptr) h = offset_pointer(h, off);
    }
}

void file_storage::unload() {
    // Swapping with an empty temporary releases the capacity too, which clear() would not. The
    // root name, total size and piece figures remain.
    std::vector<internal_file_entry>().swap(m_files);
    std::vector<char const*>().swap(m_file_hashes);
    std::vector<std::string>().swap(m_symlinks);
    std::vector<std::int64_t>().swap(m_mtime);
    std::vector<std::string>().swap(m_paths);
}

// ---- Reading ------------------------------------------------------------------------

int file_storage::piece_size(int index) const {
    // The last piece holds what is left: 25 bytes in 3 pieces of 10 give 25 - 20 = 5.
    if (index == m_num_pieces - 1)
        return int(m_total_size - std::int64_t(m_num_pieces - 1) * m_piece_length);
    return m_piece_length;
}

std::uint32_t file_storage::file_flags(int index) const {
    internal_file_entry const& e = m_files[std::size_t(index)];
    return (e.pad_file ? flag_pad_file : 0u) | (e.hidden_attribute ? flag_hidden : 0u) |
           (e.executable_attribute ? flag_executable : 0u) |
           (e.symlink_attribute ? flag_symlink : 0u);
}

int file_storage::file_name_len(int index) const {
    internal_file_entry const& e = m_files[std::size_t(index)];
    // An owned name has no stored length, so -1 is reported; filename_len() measures it instead.
    return e.owns_name() ? -1 : int(e.name_len);
}

sha1_hash file_storage::hash(int index) const {
    // The hash list can be shorter than the file list, so an index past its end yields a default
    // hash.
    if (index < 0 || std::size_t(index) >= m_file_hashes.size()) return sha1_hash();
    return sha1_hash(m_file_hashes[std::size_t(index)]);
}

std::int64_t file_storage::mtime(int index) const {
    if (index < 0 || std::size_t(index) >= m_mtime.size()) return 0;
    return m_mtime[std::size_t(index)];
}

std::string file_storage::symlink(int index) const {
    std::uint32_t const link = m_files[std::size_t(index)].symlink_index;
    // This also covers not_a_symlink, which is larger than the table can grow.
    if (link >= m_symlinks.size()) return std::string();
    return m_symlinks[link];
}

std::string file_storage::file_path(int index, std::string const& save_path) const {
    internal_file_entry const& e = m_files[std::size_t(index)];
    // A complete path ignores save_path. Otherwise "/dl", root "root", directory "a" and name "b"
    // join as "/dl/root/a/b".
    if (e.path_index == -2) return e.filename();

    std::string ret = save_path;
    if (e.path_index >= 0) {
        if (!e.no_root_dir) append_path(ret, m_name);
        append_path(ret, m_paths[std::size_t(e.path_index)]);
    }
    if (e.name != nullptr) append_path(ret, e.name, e.filename_len());
    else append_path(ret, std::string());
    return ret;
}

// Among entries with equal offsets the last one wins, which steps over empty files: offsets 0, 10,
// 10, 30 and target 10 give index 2. An empty list gives -1, and a target past the end gives the
// last entry.
int file_storage::file_index_at_offset(std::int64_t offset) const {
    std::uint64_t const target = std::uint64_t(offset) & low48;
    // Count of entries whose offset is at most the target. The list is in offset order
    // (offsets only wrap past 2^48 bytes, where the answer is still some index).
    std::size_t lo = 0;
    std::size_t hi = m_files.size();
    while (lo < hi) {
        std::size_t const mid = lo + (hi - lo) / 2;
        if (m_files[mid].offset <= target) lo = mid + 1;
        else hi = mid;
    }
    return int(lo) - 1;
}

// Example: files of 10, 0 and 20 bytes, piece length 8, piece 1, offset 0, size 8. The start is 8,
// so the slices are 2 bytes at offset 8 of file 0 and 6 bytes at offset 0 of file 2.
std::vector<file_slice> file_storage::map_block(int piece, std::int64_t offset, int size) const {
    std::vector<file_slice> ret;
    if (m_files.empty()) return ret;

    // Unsigned arithmetic: any piece and offset give some start, never an overflow.
    std::uint64_t const start =
        (std::uint64_t(std::int64_t(piece)) * std::uint64_t(std::int64_t(m_piece_length)) +
         std::uint64_t(offset)) & low48;
    std::int64_t remaining = size;
    // A request running past the end is shortened, and one starting at or beyond the end leaves
    // nothing and returns no slices.
    if (std::int64_t(start) + remaining > m_total_size)
        remaining = m_total_size - std::int64_t(start);
    if (remaining <= 0) return ret;

    int file_index = file_index_at_offset(std::int64_t(start));
    if (file_index < 0) return ret;
    std::int64_t position = std::int64_t(start) - std::int64_t(m_files[std::size_t(file_index)].offset);

    for (std::size_t i = std::size_t(file_index); remaining > 0 && i < m_files.size(); ++i) {
        std::int64_t const file_size = std::int64_t(m_files[i].size);
        // An empty file fails this test, so it gets no slice.
        if (position < file_size) {
            file_slice f;
            f.file_index = int(i);
            f.offset = position;
            f.size = std::min(file_size - position, remaining);
            remaining -= f.size;
            position += f.size;
            ret.push_back(f);
        }
        // Rebases position to the next file; after a slice that reached the end of its file this
        // gives 0.
        position -= file_size;
    }
    return ret;
}

}  // namespace libvelmora::utility
