// The engine's folders (user profile, log and control folders) and its small file
// helpers with integer results: status tests, folder creation and removal, renaming,
// copying, folder listing, descriptor I/O at explicit offsets, and `file_stream`.
//
// Most functions take a wide path (one Unicode code point per element) and have a
// narrow twin (UTF-8 bytes); the wide form converts with wstring2string and behaves
// exactly like the narrow one. Results are 0 for success or "yes" and -1 for failure
// or "no" unless said otherwise; where a function has an `error` argument it receives
// errno on failure and is left alone on success.
//
// The engine spells its own folders with every separator doubled ("//Users//ann//
// Documents//"); the file system reads "//" as one separator. create_directory makes
// a folder level by level in that form.
//
// No function keeps state or takes a lock: any thread may call them. A file_stream
// belongs to one thread.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct dirent;
struct stat;

namespace libvelmora::utility {

// ---- The engine's folders (built afresh at each call) ---------------------------

// $HOME + "/Documents"; "./Documents" when HOME is not set.
std::string user_profile_path();
std::wstring user_profile_pathw();
std::string module_patha();    // same as user_profile_path
std::wstring module_pathw();   // same as user_profile_pathw
// user_profile_pathw() + "//".
std::wstring log_pathw();
std::string log_patha();
// The profile folder in the doubled form + "//kxkernel//control//", created when
// missing (a failure to create it is ignored: the path is returned anyway). With HOME
// unset the folder is made relative to the working directory.
std::wstring control_path();
std::wstring get_control_path();   // same as control_path

// ---- Path text (wide, '/' only) ----------------------------------------------------

// Index of the last '/', or std::wstring::npos.
std::size_t find_last_slash_position(std::wstring const& path);
// Text after the last '/'; the whole path when there is none.
std::wstring get_file_name_from_full_path(std::wstring const& path);
// Text up to and including the last '/'; empty when there is none.
std::wstring get_directory_from_full_path(std::wstring const& path);

// ---- Status ------------------------------------------------------------------------

int file_stat64(std::wstring const& path, struct stat* st);   // stat's result
int file_stat64(std::string const& path, struct stat* st);
int file_access(std::wstring const& path, int mode);          // access's result
int file_access(std::string const& path, int mode);
int is_dir_exist(std::wstring const& path);    // 0 for an existing folder
int is_dir_exist(std::string const& path);
int is_file_exist(std::wstring const& path);   // 0 for an existing regular file
int is_file_exist(std::string const& path);
std::int64_t get_file_size(std::wstring const& path);   // -1 when stat fails
std::int64_t get_file_size(std::string const& path);

// ---- Files and folders by path -------------------------------------------------------

int delete_file(std::wstring const& path, int& error);
int delete_file(std::string const& path, int& error);
int rename_file(std::wstring const& from, std::wstring const& to, int& error);
int rename_file(std::string const& from, std::string const& to, int& error);

// Creates each level of a doubled-form path that ends in "//" (mode 0700): for
// "//a//b//c//" the folders //a//, //a//b// and //a//b//c//; a last level without
// "//" after it is not created, and a path without "//" creates nothing. A relative
// path ("Documents//x//") is made under the working directory. A level that exists
// (EEXIST) counts as made, but its errno still lands in `error`. Any other failure
// stores errno and returns -1, leaving the deeper levels uncreated.
int create_directory(std::wstring const& path, int& error);
int create_directory(std::string const& path, int& error);

// Removes an empty folder: 0 when it held nothing but "." and "..", and rmdir
// succeeded; -1 otherwise (a hidden file keeps it).
int delete_directory(std::wstring const& path);

// Replaces the destination with the bytes of the source, a regular file of 1 byte up
// to 2^31 - 1 bytes: the bytes go to a temporary file beside the destination, which
// is flushed to disk (fdatasync) and renamed over it, so a failed copy leaves the old
// destination whole. -1 for a missing, empty or too large source, or any failure.
int copy_file(std::wstring const& from, std::wstring const& to);
int copy_file(std::string const& from, std::string const& to);

// Appends to `names` (not cleared) the names in one folder that `filter` accepts
// (null accepts all), sorted by alphasort; subfolders are not entered, "." and ".."
// are offered to the filter like any name. Always 0; an unreadable folder adds none.
int find_file_recursive(std::wstring const& folder, std::vector<std::wstring>& names,
                        int (*filter)(const struct dirent*));

// fopen; the first argument is neither read nor written.
std::FILE* file_open(std::FILE* stream, char const* path, char const* mode);
std::FILE* file_open(std::FILE* stream, wchar_t const* path, wchar_t const* mode);

// ---- Descriptors -----------------------------------------------------------------------

// An unsigned 32-bit descriptor; closed_descriptor (all bits set) means closed.
constexpr std::uint32_t closed_descriptor = 0xFFFFFFFFu;

// open(path, flags, 0666 before the process mask). 0 with the descriptor stored, or
// -1 with the descriptor set to closed_descriptor and errno in `error`.
int create_file(std::wstring const& path, std::uint32_t& fd, int flags, int& error);
// One pread/pwrite of `length` bytes at `offset`: 0 only when exactly `length` bytes
// moved; -1 otherwise (an error, 0 bytes, or fewer), errno in `error`. A short
// transfer is not continued.
int read_file(std::uint32_t fd, char* buffer, std::uint64_t offset, std::int32_t length, int& error);
int write_file(std::uint32_t fd, char const* data, std::uint64_t offset, std::int32_t length, int& error);
// The bytes of `num_bufs` buffers, one after another, at `offset` through pwritev (a
// batch of at most IOV_MAX buffers a call; a short write goes on from where it ended):
// 0 when every byte was written; -1 otherwise (an error or a write of 0 bytes), errno
// in `error`.
int write_file(std::uint32_t fd, iovec const* bufs, int num_bufs, std::uint64_t offset, int& error);
// close; always 0, and fd becomes closed_descriptor whatever close returned.
int close_file(std::uint32_t& fd);
// fdatasync: 0, or -1 with errno in `error`.
int flush(std::uint32_t fd, int& error);

// ---- file_stream -------------------------------------------------------------------------

// Mode bits of file_stream::open.
enum file_stream_mode : std::uint32_t {
    fs_append = 0x01,   // O_APPEND
    fs_read = 0x08,     // O_RDONLY, or O_RDWR with fs_create
    fs_create = 0x10,   // O_CREAT; O_WRONLY without fs_read
    fs_truncate = 0x20, // O_TRUNC
};

class file_stream_imp;

// A file opened once by path, read and written at explicit offsets.
class file_stream {
public:
    explicit file_stream(std::string const& path);
    explicit file_stream(std::wstring const& path);
    ~file_stream();
    file_stream(file_stream const&) = delete;
    file_stream& operator=(file_stream const&) = delete;

    // Opens with the flags `mode` selects (a mode without fs_read is write-only) and
    // 0666 before the process mask: 0, or -1.
    int open(std::uint32_t mode);
    // One pread/pwrite: 0 only when exactly `length` bytes moved; -1 when not open
    // (or closed).
    int read(char* buffer, std::uint64_t offset, std::int32_t length);
    int write(char const* data, std::uint64_t offset, std::int32_t length);
    // Closes the file and drops the implementation; the stream may then only be
    // destroyed. Returns 0.
    int close();

private:
    std::unique_ptr<file_stream_imp> m_imp;
};

}  // namespace libvelmora::utility
