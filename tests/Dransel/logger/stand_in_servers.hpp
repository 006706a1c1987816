// Update-server stand-ins of the settings tests, all on 127.0.0.1 (scripts of
// tests/support/python): Python's own http.server over a folder, and a server that
// sends half a body and then waits to be told whether to send the rest or to hang up.
#pragma once

#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace stand_in {

inline constexpr char settings_path[] = "/qrupdate/INI/config_update_tiko.txt";

// Python's own HTTP file server (tests/support/python/file_server.py) serving a folder
// that holds `body` at settings_path.
class SettingsFileServer {
public:
    explicit SettingsFileServer(std::string const& body) : server_("file_server.py") {
        std::filesystem::create_directories(root_.path() + "/qrupdate/INI");
        support::writeFile(root_.path() + settings_path, body);
        server_.start({root_.path()});
    }
    std::string url() const { return server_.url(settings_path); }

private:
    support::TempDir root_;
    support::PythonStandIn server_;
};

// Answers its first connection with "200 OK", a Content-Length for the whole body and
// the first half of it, then waits for finish(): the rest of the body, or a close.
class HalfBodyServer {
public:
    explicit HalfBodyServer(std::string const& body) : server_("half_body_server.py") {
        support::writeFile(server_.file("body"), body);
        server_.start({server_.file("body"), server_.file("half-sent"), server_.file("go")});
    }
    std::string url() const { return server_.url(settings_path); }
    // True once the head and half the body went out.
    bool wait_half_sent(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (!std::filesystem::exists(server_.file("half-sent"))) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void finish(bool send_rest) {
        support::writeFile(server_.file("go.tmp"), send_rest ? "rest" : "close");
        std::filesystem::rename(server_.file("go.tmp"), server_.file("go"));
    }

private:
    support::PythonStandIn server_;
};

}  // namespace stand_in
