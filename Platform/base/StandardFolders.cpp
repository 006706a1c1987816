// Standard folders from HOME and the XDG base-directory variables.
#include "base/StandardFolders.hpp"

#include <cstdlib>
#include <system_error>
#include <filesystem>

namespace platform {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG variables count only when they hold an absolute path.
std::string xdgOr(const char* name, const char* fallbackUnderHome) {
    std::string v = env(name);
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
    std::filesystem::create_directories(path, ec);
    return path;
}

std::string StandardFolders::config() { return xdgOr("XDG_CONFIG_HOME", ".config"); }
std::string StandardFolders::data() { return xdgOr("XDG_DATA_HOME", ".local/share"); }
std::string StandardFolders::caches() { return xdgOr("XDG_CACHE_HOME", ".cache"); }

} // namespace platform
