// Loading, the typed accessors and the atomic rewrite of the defaults file.
#include "base/UserDefaults.hpp"

#include "base/StandardFolders.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool readWholeFile(const std::string& path, std::string& out, bool& missing) {
    missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes bytes to path through a temporary file in the same folder: write, fsync,
// rename over path, fsync the folder. The file gets mode 0600.
bool replaceFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);

    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0) {
        std::fprintf(stderr, "user defaults: cannot create a file next to %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::string temp(name.data());
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::fprintf(stderr, "user defaults: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        ::unlink(temp.c_str());
        return false;
    }
    const std::string dir = folder.empty() ? std::string(".") : folder.string();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

std::string UserDefaults::standardPath() { return StandardFolders::config() + "/brivano/defaults.json"; }

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = new UserDefaults(standardPath());
    return *defaults;
}

void UserDefaults::load() {
    std::string text;
    bool missing = false;
    if (!readWholeFile(path_, text, missing)) {
        if (!missing) std::fprintf(stderr, "user defaults: cannot read %s: %s\n", path_.c_str(), std::strerror(errno));
        return;
    }
    auto parsed = JsonValue::parse(text);
    if (parsed && parsed->objectValue()) {
        values_ = *parsed->objectValue();
        return;
    }
    // Keep the unreadable file for inspection and start empty.
    const std::string aside = path_ + ".corrupt";
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        std::fprintf(stderr, "user defaults: %s is not a JSON object, moved to %s\n", path_.c_str(), aside.c_str());
    } else {
        std::fprintf(stderr, "user defaults: %s is not a JSON object and cannot be moved aside: %s\n", path_.c_str(),
                     std::strerror(errno));
    }
}

std::optional<JsonValue> UserDefaults::object(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    if (v && v->stringValue()) return *v->stringValue();
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto v = object(key);
    return v ? v->intValue() : std::nullopt;
}

std::optional<double> UserDefaults::real(const std::string& key) const {
    auto v = object(key);
    return v ? v->doubleValue() : std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto v = object(key);
    return v ? v->boolValue() : std::nullopt;
}

bool UserDefaults::set(const std::string& key, JsonValue value) {
    if (!JsonValue(key).isWritable() || !value.isWritable()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
    dirty_ = true;
    return writeLocked();
}

bool UserDefaults::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (values_.erase(key) == 0 && !dirty_) return true;
    dirty_ = true;
    return writeLocked();
}

void UserDefaults::registerDefaults(const JsonValue::Object& defaults) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !dirty_ || writeLocked();
}

bool UserDefaults::writeLocked() {
    std::string text = JsonValue(values_).write();
    text += '\n';
    if (!replaceFile(path_, text)) return false;
    dirty_ = false;
    return true;
}

} // namespace platform
