// Set-up shared by the download task manager's end-to-end tests: a temporary folder
// holding the served files ("www/", pseudo-random bytes of fixed sizes), the save folder
// ("save/") and a home folder ("home/"), a throttled nginx on loopback over "www/", and
// the small helpers they use to check what arrived (SHA-1 text, whole-file reads, the
// task key the application gives an "http" task).
//
// Header-only; used on the test's thread.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <sys/stat.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace served_files_test {

inline std::string sha1Hex(std::string const& bytes) {
    Poco::SHA1Engine sha;
    sha.update(bytes);
    return Poco::DigestEngine::digestToHex(sha.digest());
}

inline std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The key the application gives an "http" task: the SHA-1 of its URL, upper-case hex.
inline std::string httpTaskHash(std::string const& url) { return upper(sha1Hex(url)); }

inline std::string readAll(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The SHA-1 of a file's bytes, in lower-case hex.
inline std::string fileSha1Hex(std::string const& path) { return sha1Hex(readAll(path)); }

// Files of pseudo-random bytes served by nginx from dir()/www; dir() also holds the
// save and home folders (all readable by nginx's workers). The bytes come from one
// generator of a fixed seed, file after file, so every run serves the same content.
class ServedFiles {
public:
    struct File {
        std::string name;   // under www/
        std::size_t size;
    };

    // `nginxConfig` is added to nginx's server block (e.g. "sendfile off; limit_rate 1m;");
    // with `accessLog`, nginx also logs every request to accessLog().
    ServedFiles(std::vector<File> const& files, std::string const& nginxConfig, bool accessLog = false)
        : www_(dir_.path() + "/www"), save_(dir_.path() + "/save"), home_(dir_.path() + "/home") {
        ::chmod(dir_.path().c_str(), 0755);
        for (auto const& d : {www_, save_, home_}) std::filesystem::create_directories(d);
        support::engineHomeWithoutUpnp(home_);   // the engine that runs in home() stays on loopback
        ::chmod(www_.c_str(), 0755);
        std::mt19937 random(20261214);
        for (auto const& file : files) {
            std::string bytes(file.size, '\0');
            for (auto& c : bytes) c = static_cast<char>(random());
            std::string const path = www_ + "/" + file.name;
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            ::chmod(path.c_str(), 0644);
            sources_.push_back(std::move(bytes));
        }
        std::string config = nginxConfig;
        if (accessLog) config += " access_log " + this->accessLog() + ";";
        nginx_ = std::make_unique<support::NginxServer>(www_, config);
    }

    support::TempDir& dir() { return dir_; }
    std::string const& save() const { return save_; }
    std::string const& home() const { return home_; }
    std::string accessLog() { return dir_.file("access.log"); }
    // The bytes of the files, in the order given.
    std::vector<std::string> const& sources() const { return sources_; }
    std::string url(std::string const& name) const { return nginx_->url("/" + name); }

private:
    support::TempDir dir_;
    std::string www_, save_, home_;
    std::vector<std::string> sources_;
    std::unique_ptr<support::NginxServer> nginx_;
};

}  // namespace served_files_test
