// The engine's folders and its file helpers with integer results.
#include "libvelmora/utility/file_helpers.hpp"

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/replacement_file.hpp"

namespace libvelmora::utility {

// ---- The engine's folders ------------------------------------------------------

std::string user_profile_path() {
    // HOME is read anew on each call. When it is unset the result is "./Documents", which depends
    // on the current directory of the process.
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/Documents";
}

std::wstring user_profile_pathw() { return string2wstring(user_profile_path()); }
std::string module_patha() { return user_profile_path(); }
std::wstring module_pathw() { return user_profile_pathw(); }
std::wstring log_pathw() { return user_profile_pathw() + L"//"; }
std::string log_patha() { return wstring2string(log_pathw()); }

std::wstring control_path() {
    // The double slashes are more than style: create_directory makes a level only where "//"
    // follows it, so without the last pair the control folder itself would not be made.
    std::wstring path = wadd_slash(user_profile_pathw()) + L"//kxkernel//control//";
    // is_dir_exist answers 0 for yes and -1 for no. The check runs on each call, so a folder
    // removed meanwhile is made again.
    if (is_dir_exist(path) == -1) {
        int error = 0;
        create_directory(path, error);   // a failure shows later, when files are used
    }
    return path;
}

std::wstring get_control_path() { return control_path(); }

// ---- Path text ------------------------------------------------------------------

std::size_t find_last_slash_position(std::wstring const& path) { return path.rfind(L'/'); }

std::wstring get_file_name_from_full_path(std::wstring const& path) {
    const std::size_t pos = find_last_slash_position(path);
    // Without a slash the whole text is the name; a path that ends in a slash gives an empty name.
    return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

std::wstring get_directory_from_full_path(std::wstring const& path) {
    const std::size_t pos = find_last_slash_position(path);
    // The slash stays on the directory part, so directory plus file name gives the full path
    // again: "a/b.txt" splits into "a/" and "b.txt".
    return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos + 1);
}

// ---- Status ----------------------------------------------------------------------

int file_stat64(std::string const& path, struct stat* st) { return ::stat(path.c_str(), st); }
int file_stat64(std::wstring const& path, struct stat* st) {
    return file_stat64(wstring2string(path), st);
}

int file_access(std::string const& path, int mode) { return ::access(path.c_str(), mode); }
int file_access(std::wstring const& path, int mode) { return file_access(wstring2string(path), mode); }

// Returns 0 when the directory exists and -1 otherwise, so the result must not be used as a bool.
// Any stat failure, a denied permission included, counts as absent; a symbolic link to a directory
// counts as one.
int is_dir_exist(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}
int is_dir_exist(std::wstring const& path) { return is_dir_exist(wstring2string(path)); }

// Same 0 and -1 convention, for regular files only: a directory or a device gives -1.
int is_file_exist(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 0 : -1;
}
int is_file_exist(std::wstring const& path) { return is_file_exist(wstring2string(path)); }

// The type is not checked, so -1 means only that stat failed, and an empty file gives 0.
std::int64_t get_file_size(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}
std::int64_t get_file_size(std::wstring const& path) { return get_file_size(wstring2string(path)); }

// ---- Files and folders by path ----------------------------------------------------

int delete_file(std::string const& path, int& error) {
    // Here and in the helpers below, error is written on failure only; on success it keeps what
    // the caller had in it.
    if (::unlink(path.c_str()) == 0) return 0;
    error = errno;
    return -1;
}
int delete_file(std::wstring const& path, int& error) { return delete_file(wstring2string(path), error); }

int rename_file(std::string const& from, std::string const& to, int& error) {
    // An existing target file is replaced in one step. Both paths must be on the same file system,
    // or rename fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    error = errno;
    return -1;
}
int rename_file(std::wstring const& from, std::wstring const& to, int& error) {
    return rename_file(wstring2string(from), wstring2string(to), error);
}

int create_directory(std::string const& path, int& error) {
    // Levels are the pieces between "//" separators; only a piece followed by "//" is
    // made. In the absolute form ("//a//b//") the text before the first "//" is
    // empty; in a relative form (".//a//") it is a level of its own.
    std::size_t sep = path.find("//");
    // Nothing marks a level, so nothing is made and the call still counts as a success.
    if (sep == std::string::npos) return 0;
    std::string working = path.substr(0, sep);
    std::size_t start = sep + 2;
    // The head is made with a single mkdir: for "/home/u//a//" it is "/home/u", whose parent must
    // already exist.
    const bool head_is_level = sep > 0;
    working += "//";
    auto make = [&error](std::string const& level) {
        if (::mkdir(level.c_str(), 0700) == 0) return true;
        // An existing level sets error to EEXIST and still succeeds, so callers must go by the
        // return value and not by error.
        error = errno;
        return errno == EEXIST;
    };
    if (head_is_level && !make(working)) return -1;
    for (;;) {
        // For ".//a//b//c" the rounds make ".//a//" and ".//a//b//"; the tail "c" has no separator
        // after it and is left alone, so a file name may stand there.
        sep = path.find("//", start);
        if (sep == std::string::npos) break;
        working.append(path, start, sep - start);
        working += "//";
        if (!make(working)) return -1;
        start = sep + 2;
    }
    return 0;
}

int create_directory(std::wstring const& path, int& error) {
    return create_directory(wstring2string(path), error);
}

// Removes an empty folder only. The first entry other than "." and ".." ends the call with -1 and
// nothing is deleted.
int delete_directory(std::wstring const& path) {
    const std::string native = wstring2string(path);
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) return -1;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        ::closedir(dir);
        return -1;
    }
    ::closedir(dir);
    // A readdir error also ends the loop above, but rmdir itself refuses a folder that is not
    // empty.
    return ::rmdir(native.c_str()) == 0 ? 0 : -1;
}

int copy_file(std::string const& from, std::string const& to) {
    if (is_file_exist(from) == -1) return -1;
    const std::int64_t size = get_file_size(from);
    // An empty source is refused (a damaged empty record never replaces a good copy);
    // the byte counts of the reads and writes here are 32-bit.
    if (size <= 0 || size > std::numeric_limits<std::int32_t>::max()) return -1;

    file_stream source(from);
    if (source.open(fs_read) != 0) return -1;
    // Writes go to a temporary file, and `to` changes only at commit(), which runs only if every
    // block went over.
    replacement_file out(to);
    if (!out.open()) return -1;
    // The source's `size` bytes go over in blocks, each read in full (a source that
    // shrank meanwhile fails the copy); a fixed block keeps large files out of memory.
    constexpr std::int64_t block_size = 128 * 1024;
    std::unique_ptr<char[]> block(new (std::nothrow) char[block_size]);
    bool ok = block != nullptr;
    // A size of 300000 goes over as 131072, 131072 and 37856 bytes. A failed allocation leaves ok
    // false, so the loop does not start.
    for (std::int64_t offset = 0; ok && offset < size; offset += block_size) {
        const auto length = static_cast<std::int32_t>(std::min(block_size, size - offset));
        ok = source.read(block.get(), static_cast<std::uint64_t>(offset), length) == 0 &&
             out.write(block.get(), static_cast<std::size_t>(length));
    }
    // On failure the temporary file goes with `out`; the old copy stays.
    return ok && out.commit() ? 0 : -1;
}

int copy_file(std::wstring const& from, std::wstring const& to) {
    return copy_file(wstring2string(from), wstring2string(to));
}

// Despite its name it reads one folder level. Names are appended in alphasort order to whatever
// the vector holds, without their folder. A folder that cannot be read also returns 0, with
// nothing added.
int find_file_recursive(std::wstring const& folder, std::vector<std::wstring>& names,
                        int (*filter)(const struct dirent*)) {
    dirent** list = nullptr;
    const int n = ::scandir(wstring2string(folder).c_str(), &list, filter, ::alphasort);
    if (n < 0) return 0;
    for (int i = 0; i < n; ++i) {
        names.push_back(string2wstring(list[i]->d_name));
        // scandir allocates each entry and the array separately, so both are freed here.
        std::free(list[i]);
    }
    std::free(list);
    return 0;
}

std::FILE* file_open(std::FILE* /*stream*/, char const* path, char const* mode) {
    return std::fopen(path, mode);
}

std::FILE* file_open(std::FILE* stream, wchar_t const* path, wchar_t const* mode) {
    // The converted strings are temporaries that live until the end of this statement, long enough
    // for fopen to use their pointers.
    return file_open(stream, wstring2string(path).c_str(), wstring2string(mode).c_str());
}

// ---- Descriptors ----------------------------------------------------------------------

int create_file(std::wstring const& path, std::uint32_t& fd, int flags, int& error) {
    const int d = ::open(wstring2string(path).c_str(), flags, 0666);
    if (d < 0) {
        error = errno;
        // On failure the caller's fd gets the closed marker, so no older descriptor number is left
        // in it.
        fd = closed_descriptor;
        return -1;
    }
    fd = static_cast<std::uint32_t>(d);
    return 0;
}

int read_file(std::uint32_t fd, char* buffer, std::uint64_t offset, std::int32_t length, int& error) {
    if (length < 0) {   // would be taken as a huge count
        error = EINVAL;
        return -1;
    }
    const ssize_t n = ::pread(static_cast<int>(fd), buffer, static_cast<std::size_t>(length),
                              static_cast<off_t>(offset));
    // Only a full read succeeds. The n > 0 test makes a zero-length read fail too, unlike
    // write_file, where writing nothing succeeds.
    if (n > 0 && n == length) return 0;
    error = errno;
    return -1;
}

int write_file(std::uint32_t fd, char const* data, std::uint64_t offset, std::int32_t length, int& error) {
    if (length < 0) {
        error = EINVAL;
        return -1;
    }
    const ssize_t n = ::pwrite(static_cast<int>(fd), data, static_cast<std::size_t>(length),
                               static_cast<off_t>(offset));
    if (n == length) return 0;
    error = errno;
    return -1;
}

// Writes all buffers one after another from offset, going on after short writes until everything
// is out. After a failure the earlier bytes may already be in the file.
int write_file(std::uint32_t fd, iovec const* bufs, int num_bufs, std::uint64_t offset, int& error) {
    if (num_bufs < 0 || (num_bufs > 0 && bufs == nullptr)) {
        error = EINVAL;
        return -1;
    }
    // A copy, because the loop moves base pointers and shortens lengths; the caller's array stays
    // as it was.
    std::vector<iovec> rest(bufs, bufs + num_bufs);
    std::size_t first = 0;
    while (first < rest.size()) {
        // Empty buffers are skipped first: a call holding nothing else would return 0 and be taken
        // for an error below.
        if (rest[first].iov_len == 0) {
            ++first;
            continue;
        }
        // pwritev refuses more than IOV_MAX buffers, so longer lists go out in several rounds.
        const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX));
        const ssize_t n = ::pwritev(static_cast<int>(fd), rest.data() + first, count, static_cast<off_t>(offset));
        if (n <= 0) {
            // A return of 0 sets no errno, and trying again could loop forever, so it is reported
            // as EIO.
            error = n == 0 ? EIO : errno;
            return -1;
        }
        offset += static_cast<std::uint64_t>(n);
        // Past the buffers written whole; the one cut short goes on from its rest.
        for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
            // With buffers of 100 and 50 bytes and n = 120, the first is used up, then 20 bytes
            // come off the second, and the next round starts at its byte 20 with 30 left.
            iovec& b = rest[first];
            const std::size_t k = std::min(left, b.iov_len);
            b.iov_base = static_cast<char*>(b.iov_base) + k;
            b.iov_len -= k;
            left -= k;
            if (b.iov_len == 0) ++first;
        }
    }
    return 0;
}

int close_file(std::uint32_t& fd) {
    ::close(static_cast<int>(fd));
    // The system may hand the same number to another file, so the caller's copy is overwritten.
    fd = closed_descriptor;
    return 0;
}

int flush(std::uint32_t fd, int& error) {
    // fdatasync waits for the data and the metadata needed to read it back, such as the size, but
    // not for timestamps.
    if (::fdatasync(static_cast<int>(fd)) == 0) return 0;
    error = errno;
    return -1;
}

// ---- file_stream ------------------------------------------------------------------------

// The open file behind a file_stream: its narrow path and descriptor (-1 while closed).
class file_stream_imp {
public:
    explicit file_stream_imp(std::string path) : m_path(std::move(path)) {}
    ~file_stream_imp() {
        if (m_fd != -1) ::close(m_fd);
    }
    // A copy would have two owners closing one descriptor.
    file_stream_imp(file_stream_imp const&) = delete;
    file_stream_imp& operator=(file_stream_imp const&) = delete;

    int open(std::uint32_t mode) {
        int flags;
        // Reading with fs_create opens for both directions, so a new file can be filled and read
        // back; fs_read alone is read-only, and without fs_read the file is write-only.
        if (mode & fs_read) flags = (mode & fs_create) ? O_RDWR : O_RDONLY;
        else flags = O_WRONLY;
        if (mode & fs_create) flags |= O_CREAT;
        if (mode & fs_truncate) flags |= O_TRUNC;
        if (mode & fs_append) flags |= O_APPEND;
        m_fd = ::open(m_path.c_str(), flags | O_CLOEXEC, 0666);
        return m_fd == -1 ? -1 : 0;
    }

    int read(char* buffer, std::uint64_t offset, std::int32_t length) {
        if (m_fd == -1 || length < 0) return -1;
        const ssize_t n = ::pread(m_fd, buffer, static_cast<std::size_t>(length), static_cast<off_t>(offset));
        return n > 0 && n == length ? 0 : -1;
    }

    int write(char const* data, std::uint64_t offset, std::int32_t length) {
        if (m_fd == -1 || length < 0) return -1;
        // On Linux a file opened with O_APPEND takes the data at its end, whatever offset is
        // given.
        const ssize_t n = ::pwrite(m_fd, data, static_cast<std::size_t>(length), static_cast<off_t>(offset));
        return n == length ? 0 : -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

file_stream::file_stream(std::string const& path) : m_imp(std::make_unique<file_stream_imp>(path)) {}
file_stream::file_stream(std::wstring const& path)
    : m_imp(std::make_unique<file_stream_imp>(wstring2string(path))) {}
file_stream::~file_stream() { close(); }

// Once close() has run there is no path left to open, so this and the calls below return -1;
// reopening needs a new file_stream.
int file_stream::open(std::uint32_t mode) { return m_imp ? m_imp->open(mode) : -1; }
int file_stream::read(char* buffer, std::uint64_t offset, std::int32_t length) {
    return m_imp ? m_imp->read(buffer, offset, length) : -1;
}
int file_stream::write(char const* data, std::uint64_t offset, std::int32_t length) {
    return m_imp ? m_imp->write(data, offset, length) : -1;
}
int file_stream::close() {
    // Destroying the implementation closes its descriptor. A second close, such as the
    // destructor's, finds nothing to do.
    m_imp.reset();
    return 0;
}

}  // namespace libvelmora::utility
