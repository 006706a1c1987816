// The engine's narrow-path layer: text functions that take UTF-8 paths apart and
// join them, the conversion to and from the system's own path bytes, and file-system
// operations (status, creation, removal, copying, hard links, folder iteration) that
// report failures through Boost.System error codes (errno, system category).
//
// Paths use '/' as separator; only has_parent_path and parent_path also accept '\'.
// On Linux a native path is the UTF-8 byte string itself.
//
// No function keeps state or takes a lock; any thread may call them. A `directory`
// belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

namespace libvelmora::utility {

// ---- Path text (no system calls) --------------------------------------------

// rhs when lhs is empty or "."; lhs when rhs is empty or "."; else lhs + "/" + rhs,
// the "/" left out when lhs already ends with '/'.
std::string combine_path(std::string const& lhs, std::string const& rhs);

// Appends a leaf to branch in place: branch becomes the leaf when it is empty or ".";
// an empty leaf changes nothing; otherwise '/' (unless branch ends with one) and leaf.
void append_path(std::string& branch, std::string const& leaf);
void append_path(std::string& branch, char const* leaf, int len);

// The path's non-empty elements, each followed by a NUL byte, plus one final NUL
// ("/a//b/" gives "a\0b\0\0"). An empty path gives the empty string.
std::string split_path(std::string const& path);

// Within a split_path result: the element after the one `p` points at, or null at
// the final NUL.
char const* next_path_element(char const* p);

// The last element ("a/b/" gives "b"); the whole path when it holds no '/'.
std::string filename(std::string const& path);
// Pointer just after the last '/' of s; s itself when it holds none or is null.
char const* filename_cstr(char const* s);

// From the last '.' of the last element to the end, dot included; empty when the
// last element holds no '.'.
std::string extension(std::string const& path);
// The path cut before its last '.', when that dot lies after the last '/' and is not
// the path's first character; otherwise the path unchanged.
std::string remove_extension(std::string const& path);
// The n-th alternative of a file name when the name is taken: "name.ext" gives
// "name.<n>.ext"; a name without an extension (or a dot file) gets ".<n>" at its end.
// n = 0 gives the name itself.
std::string numbered_name(std::string const& name, unsigned n);
// Cuts the path before the last '.' of its last element, then appends "." + ext.
void replace_extension(std::string& path, std::string const& ext);

// False for "" and "/"; otherwise, ignoring one trailing separator, whether a '/'
// or '\' remains.
bool has_parent_path(std::string const& path);
// Everything up to and including the separator before the last element ('/' or '\',
// one trailing separator ignored); empty when there is none, and for "" and "/".
std::string parent_path(std::string const& path);

bool is_root_path(std::string const& path);   // only "/"
bool is_complete(std::string const& path);    // not empty and starts with '/'
// The path when complete; the working directory for "."; else the working
// directory combined with the path.
std::string complete(std::string const& path);
// The working directory (read into a PATH_MAX buffer); "/" when it cannot be read.
std::string current_working_directory();

bool is_alpha(char c);   // 'a'-'z' and 'A'-'Z' only

// UTF-8 path to the system's path bytes and back: the identity on Linux, where the
// file system takes UTF-8 bytes as they are.
std::string convert_to_native(std::string const& path);
std::string convert_from_native(std::string const& path);

// ---- File status ------------------------------------------------------------

// File type values of file_status::mode (the POSIX S_IF* values).
enum file_type_bits : std::int32_t {
    file_type_fifo = 0x1000,
    file_type_character_device = 0x2000,
    file_type_directory = 0x4000,
    file_type_block_device = 0x6000,
    file_type_regular = 0x8000,
    file_type_link = 0xA000,
    file_type_socket = 0xC000,
};

struct file_status {
    std::int64_t size = 0;     // bytes
    std::uint64_t atime = 0;   // seconds since 1970
    std::uint64_t mtime = 0;
    std::uint64_t ctime = 0;
    std::int32_t mode = 0;     // one of file_type_bits
};

// Flag of stat_file: describe a symbolic link itself instead of its target.
constexpr std::uint32_t dont_follow_links = 0x01;

// Fills `s` from stat (lstat with dont_follow_links). On failure sets ec and leaves
// `s` untouched.
void stat_file(std::string const& path, file_status* s, boost::system::error_code& ec,
               std::uint32_t flags = 0);

// True when the path can be described. A missing path gives false with ec clear;
// other failures (ENOTDIR, EACCES...) stay in ec.
bool exists(std::string const& path, boost::system::error_code& ec);
bool exists(std::string const& path);

// True when the path is described and its mode has the directory bit (0x4000); ec
// holds a stat failure and is clear for an existing non-folder.
bool is_directory(std::string const& path, boost::system::error_code& ec);

// The size in bytes; 0 when the path cannot be described.
std::int64_t file_size(std::string const& path);

// ---- File-system operations (ec cleared first, set to errno on failure) ---------

void rename(std::string const& from, std::string const& to, boost::system::error_code& ec);

// mkdir with 0777 before the process mask; an existing folder is no error.
void create_directory(std::string const& path, boost::system::error_code& ec);
// The folder and every missing parent. A path naming an existing non-folder ends
// without error and without creating anything.
void create_directories(std::string const& path, boost::system::error_code& ec);

// A file or an empty folder.
void remove(std::string const& path, boost::system::error_code& ec);
// A file, or a folder with everything under it. Symbolic links are removed
// themselves and never followed, so a link to a folder outside the tree leaves that
// folder whole. Stops at the first error, leaving what was removed so far.
void remove_all(std::string const& path, boost::system::error_code& ec);

// Copies the source's bytes into the destination, which afterwards holds exactly
// them (created 0666 before the process mask). The bytes go to a temporary file
// beside the destination that replaces it by rename, so a failed copy leaves an
// existing destination as it was. Short reads and writes are continued, EINTR is
// retried.
void copy_file(std::string const& from, std::string const& to, boost::system::error_code& ec);

// Copies a file, or a folder tree; a symbolic link met in the tree (or given as the
// source) is recreated as a link with the same target, never followed. Stops at the
// first error, leaving what was copied so far.
void recursive_copy(std::string const& from, std::string const& to, boost::system::error_code& ec);

// A hard link; when the file has too many links (EMLINK) or the two paths are on
// different file systems (EXDEV), a copy instead, whose result is the result.
void hard_link(std::string const& existing, std::string const& link, boost::system::error_code& ec);

// ---- Folder iteration -----------------------------------------------------------

// Iterates over one folder's entries, "." and ".." included, in the system's order.
// One trailing '/' of the path is dropped ("a/" opens "a"). When opening fails, ec
// is set and the iterator is done at once.
class directory {
public:
    directory(std::string const& path, boost::system::error_code& ec);
    ~directory();
    directory(directory const&) = delete;
    directory& operator=(directory const&) = delete;

    // Clears ec and reads the next entry; done() at the end; on a read failure ec
    // receives errno and the iterator becomes done.
    void next(boost::system::error_code& ec);
    bool done() const { return m_done; }
    // The current entry's name (no folder part).
    std::string file() const;
    std::uint64_t inode() const { return m_inode; }

private:
    void* m_handle = nullptr;   // DIR*, null when opening failed
    std::string m_name;          // current entry
    std::uint64_t m_inode = 0;
    bool m_done = false;
};

}  // namespace libvelmora::utility
