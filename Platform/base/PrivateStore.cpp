// Reading and the atomic replacement of the private store's per-type files.
#include "base/PrivateStore.hpp"

#include "base/StandardFolders.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates the folder and its missing parents; the last one with mode 0700.
bool makeFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = folder.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0 && !makeFolder(parent)) return false;
    }
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

PrivateStore::PrivateStore(std::string folder) : folder_(std::move(folder)) {}

PrivateStore& PrivateStore::general() {
    static PrivateStore* store = [] {
        auto* s = new PrivateStore();
        s->general_ = true;
        return s;
    }();
    return *store;
}

std::string PrivateStore::generalFolder() { return StandardFolders::data() + "/brivano"; }

std::string PrivateStore::folder() const { return general_ ? generalFolder() : folder_; }

bool PrivateStore::validType(std::string_view type) {
    if (type.empty() || type == "." || type == "..") return false;
    return type.find('/') == std::string_view::npos && type.find('\0') == std::string_view::npos;
}

std::optional<std::string> PrivateStore::data(std::string_view type) const {
    if (!validType(type)) return std::nullopt;
    const std::string path = folder() + "/" + std::string(type);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool PrivateStore::setData(std::string_view type, std::string_view bytes) {
    if (!validType(type)) return false;
    const std::string dir = folder();
    if (!makeFolder(dir)) return false;
    const std::string path = dir + "/" + std::string(type);

    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) return false;
    const std::string temp(name.data());
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool PrivateStore::remove(std::string_view type) {
    if (!validType(type)) return false;
    const std::string path = folder() + "/" + std::string(type);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace platform
