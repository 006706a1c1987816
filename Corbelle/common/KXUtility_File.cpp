// The file-system helpers: existence and size queries, folder creation and removal,
// moving folder content through temporary copies, tree sizes and zipping one file.
#include "Corbelle/common/KXUtility_File.hpp"

#include "Corbelle/common/Safe.hpp"
#include "base/DeviceFacts.hpp"
#include "base/StandardFolders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include <minizip/zip.h>

namespace fs = std::filesystem;

namespace corbelle {

namespace {

// Something, even a dangling link, is at the path.
bool anythingAt(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A name in `folder` that nothing holds yet, for a temporary copy or archive.
fs::path freshNameIn(const fs::path& folder, const std::string& stem) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        fs::path candidate = folder / (stem + suffix);
        if (!anythingAt(candidate)) return candidate;
    }
}

// Copies an item whole (a folder with its content, a link as a link) to a new name
// beside `target`; the new name, or none after removing whatever part was copied.
std::optional<fs::path> copyBeside(const fs::path& source, const fs::path& target) {
    const fs::path temp = freshNameIn(target.parent_path(), ".kxmove-");
    std::error_code ec;
    fs::copy(source, temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec || !anythingAt(temp)) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return std::nullopt;
    }
    return temp;
}

// Puts `temp` at `target`, which nothing holds: a rename that never replaces.
bool placeNew(const fs::path& temp, const fs::path& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot refuse replacing: check, then rename.
    return !anythingAt(target) && ::rename(temp.c_str(), target.c_str()) == 0;
}

// Puts `temp` at `target` and removes what `target` held, so that at every moment one
// of the two items is at `target`. On failure the old item stays at `target`.
bool placeOver(const fs::path& temp, const fs::path& target) {
    std::error_code ignored;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(temp, ignored); // now the old item
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No atomic exchange here: move the old item aside, the new one in, then drop the old.
    const fs::path aside = freshNameIn(target.parent_path(), ".kxold-");
    if (::rename(target.c_str(), aside.c_str()) != 0) return false;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::rename(aside.c_str(), target.c_str());
        return false;
    }
    fs::remove_all(aside, ignored);
    return true;
}

// Sum of the entries' own sizes below an open folder; takes ownership of the descriptor.
std::uint64_t treeSize(int folderFd) {
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return 0;
    }
    const int fd = ::dirfd(dir);
    std::uint64_t sum = 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        unsigned char type = e->d_type;
        struct stat st {};
        bool haveStat = false;
        if (type == DT_UNKNOWN) { // the file system does not say: ask
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            haveStat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type != DT_DIR && type != DT_REG && type != DT_LNK) continue;
        if (type == DT_DIR) {
            const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) sum += treeSize(sub);
        }
        if (!haveStat && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        sum += static_cast<std::uint64_t>(st.st_size);
    }
    ::closedir(dir);
    return sum;
}

std::uint64_t availableAt(const std::string& path) {
    auto space = platform::DeviceFacts::fileSystemSpace(path);
    return space ? space->available : 0;
}

// ---- zipping ----

// minizip writes through these callbacks: the standard stdio ones, except that "open"
// hands over the descriptor of the temporary file we created ourselves.
struct GivenFd {
    int fd = -1;
    bool taken = false; // minizip owns (and closes) it from now on
};

voidpf ZCALLBACK openGivenFd(voidpf opaque, const void*, int) {
    auto* given = static_cast<GivenFd*>(opaque);
    if (given->taken) return nullptr;
    FILE* file = ::fdopen(given->fd, "wb");
    given->taken = file != nullptr;
    return file;
}

tm_zip zipTime(std::time_t t) {
    std::tm local {};
    ::localtime_r(&t, &local);
    tm_zip z {};
    z.tm_sec = static_cast<uInt>(local.tm_sec);
    z.tm_min = static_cast<uInt>(local.tm_min);
    z.tm_hour = static_cast<uInt>(local.tm_hour);
    z.tm_mday = static_cast<uInt>(local.tm_mday);
    z.tm_mon = static_cast<uInt>(local.tm_mon);
    // DOS dates start in 1980.
    z.tm_year = static_cast<uInt>(local.tm_year + 1900 < 1980 ? 1980 : local.tm_year + 1900);
    if (local.tm_year + 1900 < 1980) z.tm_mon = 0, z.tm_mday = 1, z.tm_hour = z.tm_min = z.tm_sec = 0;
    return z;
}

// Writes an archive with the one entry `entryName` holding the content of `inputFd`
// into the new file behind `archiveFd`, which this closes; the caller closes `inputFd`.
bool writeArchive(int archiveFd, int inputFd, const struct stat& input, const std::string& entryName) {
    zlib_filefunc64_def funcs {};
    fill_fopen64_filefunc(&funcs);
    GivenFd given{archiveFd};
    funcs.zopen64_file = &openGivenFd;
    funcs.opaque = &given;
    zipFile zf = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &funcs);
    if (!zf) {
        if (!given.taken) ::close(archiveFd);
        return false;
    }
    zip_fileinfo info {};
    info.tmz_date = zipTime(input.st_mtime);
    const int zip64 = static_cast<std::uint64_t>(input.st_size) >= 0xffffffffull ? 1 : 0;
    bool ok = zipOpenNewFileInZip3_64(zf, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, zip64) == ZIP_OK;
    if (ok) {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const ssize_t n = ::read(inputFd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            if (zipWriteInFileInZip(zf, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
                ok = false;
                break;
            }
        }
        ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
    }
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    return ok;
}

} // namespace

bool KXUtility_File::justfileExistsAtPath(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const auto s = fs::status(path, ec);
    return !ec && fs::exists(s) && !fs::is_directory(s);
}

bool KXUtility_File::directoryExistsAtPath(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec)) && !ec;
}

std::uint64_t KXUtility_File::fileSizeAtPath(const std::string& path) {
    if (!justfileExistsAtPath(path)) return 0;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool KXUtility_File::fileExistsAtPath(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::status(path, ec)) && !ec;
}

bool KXUtility_File::createDirectory(const std::string& path) {
    if (directoryExistsAtPath(path)) return true;
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec && directoryExistsAtPath(path);
}

bool KXUtility_File::deleteFile(const std::string& path) {
    if (path.empty() || !anythingAt(path)) return true;
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

std::string KXUtility_File::iPadVelmoraPlistPath() { return iOSDocumentDirectory() + "/iPadVelmora.plist"; }

std::string KXUtility_File::iOSCacheDirectory() { return platform::StandardFolders::caches(); }

std::string KXUtility_File::iOSDocumentDirectory() { return platform::StandardFolders::documents(); }

void KXUtility_File::moveDirectoryContentFrom(const std::optional<std::string>& source,
                                              const std::optional<std::string>& destination, bool ifOverWrite) {
    if (!source || !destination) return;
    const auto names = GetAllFiles(*source);
    if (!names) return;
    if (!fileExistsAtPath(*destination)) createDirectory(*destination);
    for (const std::string& name : *names) {
        const fs::path from = fs::path(*source) / name;
        const fs::path to = fs::path(*destination) / name;
        const bool taken = anythingAt(to);
        if (taken && !ifOverWrite) continue;
        const auto temp = copyBeside(from, to);
        if (!temp) continue; // could not copy: the source item stays
        const bool placed = taken ? placeOver(*temp, to) : placeNew(*temp, to);
        if (!placed) {
            std::error_code ignored;
            fs::remove_all(*temp, ignored);
            continue;
        }
        deleteFile(from.string());
    }
}

std::uint64_t KXUtility_File::folderSizeWithPath(const std::string& path) { return directorySizeAtPath(path.c_str()); }

std::uint64_t KXUtility_File::directorySizeAtPath(const char* path) {
    if (!path) return 0;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return treeSize(fd);
}

std::optional<std::chrono::system_clock::time_point> KXUtility_File::fileCreationDate(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return std::nullopt;
    if ((sx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(sx.stx_btime.tv_sec) +
                                                                          nanoseconds(sx.stx_btime.tv_nsec)));
}

std::optional<std::string> KXUtility_File::compressFileToZip(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const std::string archive = path + ".zip";
    const std::string entryName = fs::path(path).filename().string();
    {
        std::error_code ignored;
        fs::remove(archive, ignored); // an older archive goes first, whatever follows
    }
    if (entryName.empty()) return std::nullopt;

    const int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(input, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(input);
        return std::nullopt;
    }

    // The archive grows under a temporary name (mode 0666 less the umask).
    const fs::path folder = fs::path(archive).parent_path();
    int archiveFd = -1;
    fs::path temp;
    for (int attempt = 0; attempt < 16 && archiveFd < 0; ++attempt) {
        temp = freshNameIn(folder.empty() ? fs::path(".") : folder, fs::path(archive).filename().string() + ".part-");
        archiveFd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (archiveFd < 0 && errno != EEXIST) break;
    }
    if (archiveFd < 0) {
        ::close(input);
        return std::nullopt;
    }
    const int syncFd = ::dup(archiveFd); // minizip closes its own; this one flushes after
    bool ok = writeArchive(archiveFd, input, st, entryName);
    ::close(input);
    if (syncFd >= 0) {
        ok = ::fsync(syncFd) == 0 && ok;
        ::close(syncFd);
    }
    if (ok) ok = ::rename(temp.c_str(), archive.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    return archive;
}

std::uint64_t KXUtility_File::diskFreeCapacity() { return availableAt(iOSDocumentDirectory()); }

std::uint64_t KXUtility_File::diskCapacity() {
    auto space = platform::DeviceFacts::fileSystemSpace(iOSCacheDirectory());
    return space ? space->total : 0;
}

std::optional<std::vector<std::string>> KXUtility_File::GetAllFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string KXUtility_File::boundleName() {
    const std::string home = platform::StandardFolders::home();
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = home.find('/', start);
        parts.push_back(home.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string* last = objectAtSafeIndex(parts, parts.size() - 1);
    return last ? *last : std::string();
}

} // namespace corbelle
