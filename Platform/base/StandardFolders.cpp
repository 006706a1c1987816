// Standard folders from HOME and the XDG base-directory variables.
#include "base/StandardFolders.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <filesystem>

namespace platform {

namespace {

// Gives an empty string for an unset variable as well as an empty one, so callers need one test
// for both; building a std::string from getenv's null would be undefined.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG variables count only when they hold an absolute path.
std::string xdgOr(const char* name, const char* fallbackUnderHome) {
    std::string v = env(name);
    // A relative value such as "cfg" is ignored like an unset one, so the result falls back to the
    // folder under home().
    if (!v.empty() && v[0] == '/') return v;
    return StandardFolders::home() + "/" + fallbackUnderHome;
}

} // namespace

std::string StandardFolders::home() {
    std::string h = env("HOME");
    return h.empty() ? std::string(".") : h;
}

std::string StandardFolders::documents() {
    std::string path = home() + "/Documents";
    std::error_code ec;
    // With the error_code overload a failure does not throw; the path is returned either way, so a
    // caller cannot take the folder's existence for granted.
    std::filesystem::create_directories(path, ec);
    return path;
}

namespace {
// XDG_DOWNLOAD_DIR from user-dirs.dirs: lines of the form XDG_DOWNLOAD_DIR="$HOME/x" or
// XDG_DOWNLOAD_DIR="/abs/x"; the last such line counts. Empty when absent or unusable.
std::string userDirsDownload() {
    std::ifstream in(StandardFolders::config() + "/user-dirs.dirs");
    std::string line, found;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        // The key must be the first thing after the blanks, so a line commented out with # is
        // skipped.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        // The size test comes first: front() needs a non-empty string, and a lone quote would
        // otherwise pass as both the opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // Only the whole word $HOME is expanded: "$HOME/x" becomes home() + "/x", while "$HOMER/x"
        // has 'R' at index 5 and is then dropped for not starting with a slash.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            value = StandardFolders::home() + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        // Unusable lines never get here, so they leave an earlier usable value in place.
        found = value;
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
}
} // namespace

std::string StandardFolders::downloads() {
    std::string path = userDirsDownload();
    if (path.empty()) path = home() + "/Downloads";
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return path;
}

std::string StandardFolders::config() { return xdgOr("XDG_CONFIG_HOME", ".config"); }
std::string StandardFolders::data() { return xdgOr("XDG_DATA_HOME", ".local/share"); }
std::string StandardFolders::caches() { return xdgOr("XDG_CACHE_HOME", ".cache"); }

} // namespace platform
