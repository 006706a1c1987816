// The user's preferences: typed values under text keys, kept in one JSON file and
// rewritten atomically on every change. Stands in for the standard user defaults.
//
// File: StandardFolders::config() + "/brivano/defaults.json", mode 0600: one JSON
// object (see JsonValue for the text form), one member per key. Each change writes
// the whole object to a temporary file in the same folder, fsyncs it, renames it over
// the file and fsyncs the folder, so a crash at any moment leaves either the old or
// the new file. A file that does not read as a JSON object when loaded is renamed
// to "defaults.json.corrupt" (replacing an older one) and the defaults start empty.
//
// Values registered with registerDefaults() answer for keys the file does not hold;
// they are never written.
//
// Threads: every operation may be called from any thread; one lock serialises reads,
// changes and file writes. Two objects on the same file do not see each other's
// changes after loading.
#pragma once

#include "base/JsonValue.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
public:
    // Loads the file at `path` (a missing file means no values).
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide defaults at standardPath() as it was at the first call. Never destroyed.
    static UserDefaults& standard();
    // StandardFolders::config() + "/brivano/defaults.json", from the environment now.
    static std::string standardPath();

    // The value stored under the key, else the registered default, else nullopt.
    std::optional<JsonValue> object(const std::string& key) const;
    // The value when it is of that exact type (an integer is not a double, a bool not
    // an integer); nullopt otherwise.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> real(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;

    // Stores the value and rewrites the file. A value that has no faithful JSON form
    // (a non-finite double, text that is not UTF-8, nesting beyond JsonValue::kMaxDepth)
    // or a key that is not UTF-8 is refused: nothing changes and the result is false.
    // Otherwise the value is kept in memory and the result says whether the file was
    // written.
    bool set(const std::string& key, JsonValue value);
    // Removes the key's stored value (a registered default shows through again) and
    // rewrites the file; true when the file was written or the key was absent.
    bool remove(const std::string& key);
    // Adds or replaces registered defaults; the file is not touched.
    void registerDefaults(const JsonValue::Object& defaults);
    // Writes the values again if the last write failed; true when the file holds them.
    bool synchronize();

    const std::string& path() const { return path_; }

private:
    void load();
    bool writeLocked();

    const std::string path_;
    mutable std::mutex mutex_;
    JsonValue::Object values_;
    JsonValue::Object registered_;
    bool dirty_ = false;
};

} // namespace platform
