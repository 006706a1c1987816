// An FTP server for the log upload tests: Debian's pyftpdlib (run by /usr/bin/python3)
// on 127.0.0.1 with one user whose home is a temporary folder holding upload_log/
// and its client folders. The server picks its own port and reports it in a file.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ftp_stand_in {

class FtpServer {
public:
    FtpServer(std::string const& user, std::string const& password) {
        for (char const* dir : {"vlog_pellow", "vlog_ios", "vlog_unknown", "user_feedback"})
            std::filesystem::create_directories(home() + "/upload_log/" + dir);
        support::writeFile(dir_.file("server.py"),
                           "import sys\n"
                           "from pyftpdlib.authorizers import DummyAuthorizer\n"
                           "from pyftpdlib.handlers import FTPHandler\n"
                           "from pyftpdlib.servers import FTPServer\n"
                           "a = DummyAuthorizer()\n"
                           "a.add_user(sys.argv[1], sys.argv[2], sys.argv[3], perm='elradfmw')\n"
                           "FTPHandler.authorizer = a\n"
                           "s = FTPServer(('127.0.0.1', 0), FTPHandler)\n"
                           "open(sys.argv[4] + '.tmp', 'w').write(str(s.address[1]))\n"
                           "import os; os.rename(sys.argv[4] + '.tmp', sys.argv[4])\n"
                           "s.serve_forever()\n");
        process_ = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", dir_.file("server.py"), user, password, home(),
                                     dir_.file("port")},
            dir_.file("server.log"));
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!std::filesystem::exists(dir_.file("port"))) {
            if (std::chrono::steady_clock::now() > deadline || !process_->running())
                throw std::runtime_error("pyftpdlib did not start: " + support::readFile(dir_.file("server.log")));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        port_ = std::stoi(support::readFile(dir_.file("port")));
    }

    int port() const { return port_; }
    // The server user's home folder.
    std::string home() const { return dir_.path() + "/home"; }
    // Names of the files in upload_log/<folder>.
    std::vector<std::string> files(std::string const& folder) const {
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::directory_iterator(home() + "/upload_log/" + folder))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::string log() const { return support::readFile(dir_.file("server.log")); }

private:
    support::TempDir dir_;
    int port_ = 0;
    std::unique_ptr<support::ChildProcess> process_;
};

}  // namespace ftp_stand_in
