// Temporary folders and environment overrides for tests: every test that touches
// files or the user's folders works under its own temporary HOME.
#pragma once

#include <optional>
#include <string>

namespace support {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
public:
    // Who must reach the folder. $TMPDIR may lie below folders that only this user can
    // enter (a test run's private folder), so a folder that another local user's process
    // must reach is made under /tmp, which every user passes through. The folder itself
    // is private either way: the test opens it as far as it needs.
    enum class Reach { thisUser, otherUsers };
    explicit TempDir(Reach reach = Reach::thisUser);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) one environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary HOME with XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME inside it.
class TempHome {
public:
    TempHome();
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv home_, config_, data_, cache_;
};

// Makes an engine started with HOME=`home` (in process or as a child) leave UPnP off
// and its DHT without routers: "<home>/Documents/kxkernel.ini" gets "[participation]
// enable_upnp=0" and "[deployment] dht_routers=" (empty) unless it sets the key
// already. With UPnP on the engine's start sends its gateway search (SSDP multicast) on
// every interface, and the DHT looks up and asks the public routers; tests keep to
// loopback. Called before the engine first reads its settings; a HOME whose Documents
// cannot be made is left as it is.
void engineHomeWithoutUpnp(const std::string& home);

// Writes bytes to a file (replacing it) and reads a whole file; test conveniences.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// Runs a shell command, returns its standard output; exitCode receives the status.
std::string runCommand(const std::string& command, int* exitCode = nullptr);

} // namespace support
