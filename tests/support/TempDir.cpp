// Temporary folders, environment overrides and small file helpers for tests.
#include "support/TempDir.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

namespace support {

TempDir::TempDir(Reach reach) {
    // TMPDIR counts only for Reach::thisUser; otherwise, or when it is unset or empty, the folder
    // goes under /tmp.
    const char* base = reach == Reach::thisUser ? std::getenv("TMPDIR") : nullptr;
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code remove_all reports failures without throwing a filesystem error out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change below. old_ stays empty for a variable that was unset, so the
    // destructor removes it again instead of leaving it set to an empty value.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

TempHome::TempHome()
    : home_("HOME", dir_.path()),
      config_("XDG_CONFIG_HOME", dir_.path() + "/.config"),
      data_("XDG_DATA_HOME", dir_.path() + "/.local/share"),
      cache_("XDG_CACHE_HOME", dir_.path() + "/.cache") {}

// Adds the two settings only where the file does not name them yet, so a value the test wrote
// earlier stays in force and a second call adds nothing.
void engineHomeWithoutUpnp(const std::string& home) {
    std::error_code ec;
    std::filesystem::create_directories(home + "/Documents", ec);
    if (ec) return;
    const std::string ini = home + "/Documents/kxkernel.ini";
    std::istringstream lines(readFile(ini));
    bool upnp = false, routers = false;  // the test chose
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        const std::size_t eq = line.find('=');
        if (start == std::string::npos || eq == std::string::npos) continue;
        // "  Enable_UPnP = 1" has start 2 and eq 14; the key is cut, trimmed and lowered to
        // "enable_upnp". The section a key stands in is not looked at.
        std::string key = line.substr(start, eq - start);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        upnp = upnp || key == "enable_upnp";
        routers = routers || key == "dht_routers";
    }
    // Appending keeps what the file holds, and the leading newline of each block ends a last line
    // that lacks its own.
    std::ofstream out(ini, std::ios::binary | std::ios::app);
    if (!upnp) out << "\n[participation]\nenable_upnp=0\n";
    if (!routers) out << "\n[deployment]\ndht_routers=\n";
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed as well, so this one check covers both.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that is missing or cannot be opened reads as an empty string, with no error;
// threadNames() and engineHomeWithoutUpnp() rely on that.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string runCommand(const std::string& command, int* exitCode) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (exitCode) *exitCode = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Called only after the output is read to its end: a child blocked on a full pipe would never
    // exit, and pclose waits for the exit.
    int status = pclose(p);
    // A command ended by a signal has no exit status and is reported as -1, like a failed popen.
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

} // namespace support
