// An FTP server for the log upload tests: tests/support/python/ftp_server.py (Debian's
// pyftpdlib) on 127.0.0.1 with one user whose home is a temporary folder holding
// upload_log/ and its client folders. The server picks its own port.
#pragma once

#include "support/PythonStandIn.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ftp_stand_in {

class FtpServer {
public:
    FtpServer(std::string const& user, std::string const& password) : server_("ftp_server.py") {
        for (char const* dir : {"vlog_pellow", "vlog_ios", "vlog_unknown", "user_feedback"})
            std::filesystem::create_directories(home() + "/upload_log/" + dir);
        server_.start({home(), "--user", user, password, "elradfmw"}, std::chrono::seconds(15));
    }

    int port() const { return server_.port(); }
    // The server user's home folder.
    std::string home() const { return server_.file("home"); }
    // Names of the files in upload_log/<folder>.
    std::vector<std::string> files(std::string const& folder) const {
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::directory_iterator(home() + "/upload_log/" + folder))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::string log() const { return server_.log(); }

private:
    support::PythonStandIn server_;
};

}  // namespace ftp_stand_in
