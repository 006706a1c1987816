// Sending a log archive to the log-upload FTP server (binary, passive), in chunks of
// at most 256 bytes, and deleting the archive afterwards whatever happened.
#include "libvelmora/logger/upload_logger_proxy.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/logger/log_upload_settings.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include "own_log.hpp"

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <fstream>

namespace libvelmora::logger {

namespace {

constexpr int chunk_size = 256;
constexpr long connect_timeout_s = 15;
constexpr long reply_timeout_s = 30;

// The port text as 1..65535, or 0.
int port_of(std::string const& text) {
    // Five digits at most keep the sum below 100000, so the int cannot overflow. "00080" gives 80,
    // "70000" gives 0.
    if (text.empty() || text.size() > 5) return 0;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
}

}  // namespace

// An empty host or a port of 0 skips the transfer without an error, but the archive is still
// deleted at the end.
void upload_logger_proxy::upload_file(std::string const& archive_path, std::string const& server_dir) {
    namespace keys = log_upload_settings;
    try {
        std::string const host = deployment::value_of(keys::host);
        int const port = port_of(deployment::value_of(keys::port, keys::default_port));
        if (!host.empty() && port != 0) {
            // The socket is connected here, before the session gets it, so that the connect
            // timeout applies; the session then reads the server's greeting from it.
            Poco::Net::StreamSocket socket;
            socket.connect(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)),
                           Poco::Timespan(connect_timeout_s, 0));
            socket.setReceiveTimeout(Poco::Timespan(reply_timeout_s, 0));
            socket.setSendTimeout(Poco::Timespan(reply_timeout_s, 0));
            Poco::Net::FTPClientSession session(socket, true);
            session.setTimeout(Poco::Timespan(reply_timeout_s, 0));
            session.setPassive(true);
            session.login(deployment::value_of(keys::user, keys::default_user),
                          deployment::value_of(keys::password, keys::default_password));
            // Binary type keeps the server from translating line ends, which would damage a zip.
            session.setFileType(Poco::Net::FTPClientSession::TYPE_BINARY);
            session.setWorkingDirectory("upload_log/" + server_dir);

            // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole
            // text is the name.
            std::string const file_name = archive_path.substr(archive_path.find_last_of('/') + 1);
            std::ostream& out = session.beginUpload(file_name);
            std::ifstream in(archive_path, std::ios::binary);
            std::int64_t remaining = utility::get_file_size(archive_path);
            char chunk[chunk_size];
            while (in && remaining > 0) {
                // The last chunk is cut to what remains: 600 bytes go out as 256, 256 and 88. The
                // size is taken once, before the loop.
                auto const n = static_cast<std::streamsize>(std::min<std::int64_t>(chunk_size, remaining));
                if (!in.read(chunk, n)) break;
                out.write(chunk, n);
                remaining -= n;
            }
            // Ends the data connection and waits for the server's final reply, so it must come
            // before the session is closed.
            session.endUpload();
            in.close();
            session.close();
        }
    } catch (std::exception const& e) {
        // Unreachable server, refused login, missing folder, broken transfer: the rest
        // of the transfer is skipped and nothing retried.
        dump_failure(own_log_module, "log_transfer|upload_file", e);
    }
    // This stands after the try block so that it also runs when the transfer was skipped or
    // failed. Callers must not use the archive after this method.
    int error = 0;
    if (utility::is_file_exist(archive_path) == 0) utility::delete_file(archive_path, error);
}

}  // namespace libvelmora::logger
