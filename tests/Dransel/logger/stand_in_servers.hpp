// Update-server stand-ins of the settings tests, all on 127.0.0.1: Python's own
// http.server over a folder, and a server that sends half a body and then waits to be
// told whether to send the rest or to hang up.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace stand_in {

inline constexpr char settings_path[] = "/qrupdate/INI/config_update_tiko.txt";

// `python3 -m http.server` serving a folder that holds `body` at settings_path.
class SettingsFileServer {
public:
    explicit SettingsFileServer(std::string const& body) {
        std::filesystem::create_directories(root_.path() + "/qrupdate/INI");
        support::writeFile(root_.path() + settings_path, body);
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = support::freeTcpPort();
            process_ = std::make_unique<support::ChildProcess>(
                std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", std::to_string(port_),
                                         "--bind", "127.0.0.1", "--directory", root_.path()},
                root_.file("server.log"));
            if (support::waitForTcpPort("127.0.0.1", port_, std::chrono::seconds(10))) return;
            process_.reset();
        }
        throw std::runtime_error("http.server did not start");
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + settings_path;
    }

private:
    support::TempDir root_;
    int port_ = 0;
    std::unique_ptr<support::ChildProcess> process_;
};

// Answers its first connection with "200 OK", a Content-Length for the whole body and
// the first half of it, then waits for finish(): the rest of the body, or a close.
class HalfBodyServer {
public:
    explicit HalfBodyServer(std::string const& body) {
        support::writeFile(dir_.file("body"), body);
        support::writeFile(dir_.file("server.py"), script);
        process_ = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", dir_.file("server.py"), dir_.file("port"),
                                     dir_.file("body"), dir_.file("half-sent"), dir_.file("go")},
            dir_.file("server.log"));
        if (!wait_for(dir_.file("port"), std::chrono::seconds(10)))
            throw std::runtime_error("stand-in did not start: " + support::readFile(dir_.file("server.log")));
        port_ = std::stoi(support::readFile(dir_.file("port")));
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + settings_path;
    }
    // True once the head and half the body went out.
    bool wait_half_sent(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return wait_for(dir_.file("half-sent"), limit);
    }
    void finish(bool send_rest) {
        support::writeFile(dir_.file("go.tmp"), send_rest ? "rest" : "close");
        std::filesystem::rename(dir_.file("go.tmp"), dir_.file("go"));
    }

private:
    static bool wait_for(std::string const& path, std::chrono::milliseconds limit) {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static constexpr char script[] = R"PY(
import os, socket, sys, time
port_file, body_file, half_file, go_file = sys.argv[1:5]
body = open(body_file, 'rb').read()
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(('127.0.0.1', 0))
server.listen(8)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.getsockname()[1]))
os.rename(port_file + '.tmp', port_file)
conn, _ = server.accept()
data = b''
while b'\r\n\r\n' not in data:
    chunk = conn.recv(65536)
    if not chunk:
        break
    data += chunk
half = len(body) // 2
conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' % len(body) + body[:half])
open(half_file, 'w').close()
while not os.path.exists(go_file):
    time.sleep(0.01)
if open(go_file).read() == 'rest':
    conn.sendall(body[half:])
conn.close()
while True:
    time.sleep(60)
)PY";

    support::TempDir dir_;
    int port_ = 0;
    std::unique_ptr<support::ChildProcess> process_;
};

}  // namespace stand_in
