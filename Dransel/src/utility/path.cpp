// The narrow-path layer: path text, native conversion and file-system operations
// with Boost.System error codes.
#include "libvelmora/utility/path.hpp"

#include "libvelmora/utility/replacement_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace libvelmora::utility {

namespace {

using boost::system::error_code;

// Edits path strings and runs POSIX file calls on them, reporting failures as an error_code built
// from errno. Most text functions look only at the string; complete also asks for the working
// directory. Status queries all go through stat_file, and the recursive operations walk folders
// with the directory class, skip "." and "..", and return as soon as an entry fails. Because errno
// is shared by all calls in a thread, a failure has to be stored before any clean-up call can
// overwrite it.
void set_errno(error_code& ec) { ec.assign(errno, boost::system::system_category()); }

// Only has_parent_path and parent_path use this; the other text functions split at '/' alone.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Closes a descriptor and keeps errno as it was (the close result is not wanted).
void close_keep_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Reads up to n bytes, retrying EINTR. Returns the count, 0 at the end, -1 on error.
ssize_t read_some(int fd, char* buf, std::size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd, buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

// ---- Path text --------------------------------------------------------------------

std::string combine_path(std::string const& lhs, std::string const& rhs) {
    // "." counts as empty on either side, so joining never yields "./x" or "x/.".
    if (lhs.empty() || lhs == ".") return rhs;
    if (rhs.empty() || rhs == ".") return lhs;
    std::string out = lhs;
    if (out.back() != '/') out += '/';
    out += rhs;
    return out;
}

void append_path(std::string& branch, char const* leaf, int len) {
    if (branch.empty() || branch == ".") {
        // An empty or "." branch is replaced, not extended; a len of zero or less then leaves it
        // empty.
        branch.assign(leaf, len > 0 ? static_cast<std::size_t>(len) : 0);
        return;
    }
    if (len <= 0) return;
    if (branch.back() != '/') branch += '/';
    branch.append(leaf, static_cast<std::size_t>(len));
}

void append_path(std::string& branch, std::string const& leaf) {
    append_path(branch, leaf.data(), static_cast<int>(leaf.size()));
}

// Each element ends with a NUL and one more NUL closes the list: "/a//b" becomes "a", NUL, "b",
// NUL, NUL. Repeated slashes add no empty elements, and "/" gives the closing NUL alone.
std::string split_path(std::string const& path) {
    std::string out;
    if (path.empty()) return out;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(path.find('/', i), path.size());
        out.append(path, i, end - i);
        out += '\0';
        i = end;
    }
    out += '\0';
    return out;
}

char const* next_path_element(char const* p) {
    if (*p == '\0') return nullptr;   // already at the final NUL
    // Steps over the element and its NUL. Landing on another NUL means the end, so this relies on
    // the extra one split_path appends.
    p += std::strlen(p) + 1;
    return *p == '\0' ? nullptr : p;
}

std::string filename(std::string const& path) {
    if (path.empty()) return {};
    // One trailing slash is ignored: "a/b/" gives "b", and "/" gives an empty name.
    if (path.back() == '/') {
        const std::size_t end = path.size() - 1;
        if (end == 0) return {};
        const std::size_t sep = path.rfind('/', end - 1);
        const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
        return path.substr(start, end - start);
    }
    const std::size_t sep = path.rfind('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The result points into s and lives only as long as s does. Unlike filename, a trailing slash
// gives an empty text.
char const* filename_cstr(char const* s) {
    if (s == nullptr) return s;
    char const* sep = std::strrchr(s, '/');
    return sep ? sep + 1 : s;
}

// The dot is part of the result: "a.tar.gz" gives ".gz". The search stops at a slash, so "a.d/b"
// has no extension.
std::string extension(std::string const& path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') break;
        if (path[i] == '.') return path.substr(i);
    }
    return {};
}

std::string remove_extension(std::string const& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) return path;
    const std::size_t sep = path.rfind('/');
    // This dot belongs to a folder name, as in "a.d/b", and must stay.
    if (sep != std::string::npos && dot < sep) return path;
    return path.substr(0, dot);
}

std::string numbered_name(std::string const& name, unsigned n) {
    if (n == 0) return name;
    std::string const base = remove_extension(name);
    // "a.txt" with 2 gives "a.2.txt". When remove_extension kept the name whole, as for ".x", the
    // extension must be empty, or 1 would give ".x.1.x" instead of ".x.1".
    std::string const ext = base == name ? std::string() : extension(name);
    return base + "." + std::to_string(n) + ext;
}

// ext comes without its dot. "a.txt" with "bin" gives "a.bin"; a name without an extension gains
// one.
void replace_extension(std::string& path, std::string const& ext) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') break;
        if (path[i] == '.') {
            path.resize(i);
            break;
        }
    }
    path += '.';
    path += ext;
}

bool has_parent_path(std::string const& path) {
    if (path.empty() || path == "/") return false;
    std::size_t len = path.size();
    if (is_separator(path[len - 1])) --len;
    for (std::size_t i = 0; i < len; ++i)
        if (is_separator(path[i])) return true;
    return false;
}

// The result keeps its trailing separator: "a/b/" gives "a/", "/a" gives "/", and a lone "a" gives
// an empty string.
std::string parent_path(std::string const& path) {
    if (path.empty() || path == "/") return {};
    std::size_t len = path.size();
    if (is_separator(path[len - 1])) --len;
    for (std::size_t i = len; i-- > 0;)
        if (is_separator(path[i])) return path.substr(0, i + 1);
    return {};
}

bool is_root_path(std::string const& path) { return path == "/"; }

bool is_complete(std::string const& path) { return !path.empty() && path[0] == '/'; }

std::string complete(std::string const& path) {
    if (is_complete(path)) return path;
    if (path == ".") return current_working_directory();
    return combine_path(current_working_directory(), path);
}

std::string current_working_directory() {
    std::vector<char> buf(PATH_MAX);
    // Falling back to the root means complete still returns an absolute path when the working
    // directory cannot be read.
    if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
    return convert_from_native(buf.data());
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string convert_to_native(std::string const& path) { return path; }
std::string convert_from_native(std::string const& path) { return path; }

// ---- File status ------------------------------------------------------------

void stat_file(std::string const& path, file_status* s, error_code& ec, std::uint32_t flags) {
    ec.clear();
    struct stat st {};
    const std::string native = convert_to_native(path);
    const int r = (flags & dont_follow_links) ? ::lstat(native.c_str(), &st)
                                              : ::stat(native.c_str(), &st);
    if (r != 0) {
        set_errno(ec);
        return;
    }
    // The status is filled only on success, so callers must test ec before reading it.
    s->size = st.st_size;
    s->atime = static_cast<std::uint64_t>(st.st_atime);
    s->mtime = static_cast<std::uint64_t>(st.st_mtime);
    s->ctime = static_cast<std::uint64_t>(st.st_ctime);
    // Permission bits are masked off; recursive_copy compares mode with file_type_link for
    // equality and depends on this.
    s->mode = static_cast<std::int32_t>(st.st_mode & S_IFMT);
}

bool exists(std::string const& path, error_code& ec) {
    file_status s;
    stat_file(path, &s, ec);
    if (!ec) return true;
    // False with a clear ec means the path is missing; false with ec set means it could not be
    // examined, for example for lack of permission.
    if (ec == boost::system::errc::no_such_file_or_directory) ec.clear();
    return false;
}

bool exists(std::string const& path) {
    error_code ec;
    return exists(path, ec);
}

bool is_directory(std::string const& path, error_code& ec) {
    file_status s;
    stat_file(path, &s, ec);
    return !ec && (s.mode & file_type_directory) != 0;
}

std::int64_t file_size(std::string const& path) {
    error_code ec;
    file_status s;
    stat_file(path, &s, ec);
    // Zero stands for an empty file and for a failed query alike.
    return ec ? 0 : s.size;
}

// ---- File-system operations ---------------------------------------------------

void rename(std::string const& from, std::string const& to, error_code& ec) {
    ec.clear();
    if (::rename(convert_to_native(from).c_str(), convert_to_native(to).c_str()) != 0) set_errno(ec);
}

void create_directory(std::string const& path, error_code& ec) {
    ec.clear();
    // An existing path is not an error, so losing a race with another process that creates the
    // same folder does no harm.
    if (::mkdir(convert_to_native(path).c_str(), 0777) != 0 && errno != EEXIST) set_errno(ec);
}

void create_directories(std::string const& path, error_code& ec) {
    ec.clear();
    if (is_directory(path, ec)) return;
    // A clear code here means the path exists but is no folder: nothing to create.
    if (ec != boost::system::errc::no_such_file_or_directory) return;
    ec.clear();
    if (path == "/") return;
    if (has_parent_path(path)) {
        // Parents come first, since mkdir makes one level only. parent_path is always shorter than
        // its input, so the recursion ends.
        create_directories(parent_path(path), ec);
        if (ec) return;
    }
    create_directory(path, ec);
}

void remove(std::string const& path, error_code& ec) {
    ec.clear();
    if (::remove(convert_to_native(path).c_str()) != 0) set_errno(ec);
}

void remove_all(std::string const& path, error_code& ec) {
    ec.clear();
    file_status s;
    // lstat: a link is removed as itself, whatever it points at.
    stat_file(path, &s, ec, dont_follow_links);
    if (ec) return;
    if (s.mode & file_type_directory) {
        for (directory dir(path, ec); !dir.done(); dir.next(ec)) {
            const std::string name = dir.file();
            if (name == "." || name == "..") continue;
            remove_all(combine_path(path, name), ec);
            // Must come before dir.next, which clears ec and would lose the failure.
            if (ec) return;
        }
    }
    // A folder can be removed only once it is empty, so this follows its contents. The handle is
    // already closed, as dir belongs to the loop.
    remove(path, ec);
}

void copy_file(std::string const& from, std::string const& to, error_code& ec) {
    ec.clear();
    int in;
    do {
        in = ::open(convert_to_native(from).c_str(), O_RDONLY | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    // The source is opened before the replacement file, so an unreadable source returns before the
    // target is involved.
    if (in < 0) {
        set_errno(ec);
        return;
    }
    replacement_file out(convert_to_native(to));
    if (!out.open()) {
        set_errno(ec);
        close_keep_errno(in);
        return;
    }

    // 128 KiB blocks, as cp uses: small blocks cost one system call pair per 4 KiB.
    constexpr std::size_t block_size = 128 * 1024;
    std::unique_ptr<char[]> block(new (std::nothrow) char[block_size]);
    bool ok = block != nullptr;
    // A nothrow new need not set errno, yet set_errno below reads it.
    if (!ok) errno = ENOMEM;
    while (ok) {
        const ssize_t n = read_some(in, block.get(), block_size);
        // An empty source gets here on the first read and still goes on to commit.
        if (n == 0) break;
        if (n < 0 || !out.write(block.get(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    // No sync: a copy is as durable as cp makes it.
    if (ok) ok = out.commit(false);
    // Stored before the close below, which may change errno.
    if (!ok) set_errno(ec);   // the temporary file goes with `out`
    ::close(in);
}

// Links are examined with lstat and recreated with the same target text, not followed. A folder
// that already exists at the destination is filled in rather than refused.
void recursive_copy(std::string const& from, std::string const& to, error_code& ec) {
    file_status s;
    stat_file(from, &s, ec, dont_follow_links);
    if (ec) return;
    if (s.mode == file_type_link) {
        // readlink adds no NUL; the extra byte leaves room for one even when the target fills all
        // PATH_MAX bytes.
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(convert_to_native(from).c_str(), target.data(), PATH_MAX);
        if (n < 0) {
            set_errno(ec);
            return;
        }
        target[static_cast<std::size_t>(n)] = '\0';
        if (::symlink(target.data(), convert_to_native(to).c_str()) != 0) set_errno(ec);
        return;
    }
    if (s.mode & file_type_directory) {
        create_directory(to, ec);
        if (ec) return;
        directory dir(from, ec);
        if (ec) return;
        for (; !dir.done(); dir.next(ec)) {
            const std::string name = dir.file();
            if (name == "." || name == "..") continue;
            recursive_copy(combine_path(from, name), combine_path(to, name), ec);
            if (ec) return;
        }
        // A read error that ended the loop is still in ec for the caller.
        return;
    }
    copy_file(from, to, ec);
}

void hard_link(std::string const& existing, std::string const& link, error_code& ec) {
    ec.clear();
    if (::link(convert_to_native(existing).c_str(), convert_to_native(link).c_str()) == 0) return;
    // The file has too many links or lies on another file system. The fallback succeeds with an
    // independent copy, so later changes to one do not show in the other.
    if (errno == EMLINK || errno == EXDEV) {
        copy_file(existing, link, ec);
        return;
    }
    set_errno(ec);
}

// ---- Folder iteration -----------------------------------------------------------

directory::directory(std::string const& path, error_code& ec) {
    ec.clear();
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    DIR* d = ::opendir(convert_to_native(p).c_str());
    if (d == nullptr) {
        set_errno(ec);
        // Marks the walk as finished, so a loop on done() is skipped after a failed open.
        m_done = true;
        return;
    }
    m_handle = d;
    // Loads the first entry, so file() can be read before any call to next.
    next(ec);
}

directory::~directory() {
    if (m_handle) ::closedir(static_cast<DIR*>(m_handle));
}

void directory::next(error_code& ec) {
    ec.clear();
    if (m_handle == nullptr) {
        m_done = true;
        return;
    }
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(static_cast<DIR*>(m_handle));
    if (e == nullptr) {
        if (errno != 0) set_errno(ec);
        m_done = true;
        return;
    }
    m_name = e->d_name;
    m_inode = static_cast<std::uint64_t>(e->d_ino);
}

std::string directory::file() const { return convert_from_native(m_name); }

}  // namespace libvelmora::utility
