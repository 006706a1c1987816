// Loading, the typed accessors and the atomic rewrite of the defaults file.
#include "base/UserDefaults.hpp"

#include "base/FileIO.hpp"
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

// Creates the folder, then replaces the file; one diagnostic line on failure.
bool replaceFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // The result in ec is not looked at: if the folder could not be made, the file replacement
    // below is what decides success. A bare file name has no parent folder to create.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (!replaceFileAtomically(path, bytes)) {
        std::fprintf(stderr, "user defaults: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

std::string UserDefaults::standardPath() { return StandardFolders::config() + "/brivano/defaults.json"; }

UserDefaults& UserDefaults::standard() {
    // Allocated once and never deleted, so code that runs during static destruction can still use
    // it. The path is fixed by this first call, even if the environment changes later.
    static UserDefaults* defaults = new UserDefaults(standardPath());
    return *defaults;
}

// Runs only from the constructor, before another thread can know the object, so it takes no lock.
void UserDefaults::load() {
    std::string text;
    bool missing = false;
    if (auto read = readRegularFile(path_, true, &missing)) {
        text = std::move(*read);
    } else {
        // A missing file is the normal first run and stays silent; other read failures are
        // reported, and both leave the values empty.
        if (!missing) std::fprintf(stderr, "user defaults: cannot read %s: %s\n", path_.c_str(), std::strerror(errno));
        return;
    }
    auto parsed = JsonValue::parse(text);
    // Valid JSON whose top level is not an object, such as [1], is treated like text that does not
    // parse.
    if (parsed && parsed->objectValue()) {
        values_ = *parsed->objectValue();
        return;
    }
    // Keep the unreadable file for inspection and start empty.
    const std::string aside = path_ + ".corrupt";
    // Moving the file away also frees path_, so the next write does not overwrite the old
    // contents.
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        std::fprintf(stderr, "user defaults: %s is not a JSON object, moved to %s\n", path_.c_str(), aside.c_str());
    } else {
        std::fprintf(stderr, "user defaults: %s is not a JSON object and cannot be moved aside: %s\n", path_.c_str(),
                     std::strerror(errno));
    }
}

// Returns a copy made under the lock, so the typed accessors can inspect it after the lock is
// released.
std::optional<JsonValue> UserDefaults::object(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    // A stored value of another type still hides the registered default: with 5 stored and "a"
    // registered, the result is nullopt, not "a".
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
    // Checked before anything changes, because each write covers the whole object and one
    // unwritable entry would affect them all. The key is wrapped in a JsonValue to get the same
    // text check.
    if (!JsonValue(key).isWritable() || !value.isWritable()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
    // Set before the write, so that a failed write leaves it set and synchronize() or the next
    // change tries again.
    dirty_ = true;
    return writeLocked();
}

bool UserDefaults::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An absent key needs no write unless an earlier one failed: if remove("a") could not write, a
    // second remove("a") erases nothing but still retries.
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

// The caller must hold mutex_, which is not recursive and so is not taken here. dirty_ is cleared
// only once the file has been replaced.
bool UserDefaults::writeLocked() {
    std::string text = JsonValue(values_).write();
    text += '\n';
    if (!replaceFile(path_, text)) return false;
    dirty_ = false;
    return true;
}

} // namespace platform
