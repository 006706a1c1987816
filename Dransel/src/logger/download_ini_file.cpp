// The once-per-process download of the remote settings file.
#include "libvelmora/logger/download_ini_file.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/replacement_file.hpp"

#include "own_log.hpp"

#include <algorithm>
#include <istream>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

namespace libvelmora::logger {

namespace {

// The longest line of a chunked body's framing (a chunk-size line with its extensions,
// a trailer field) and the most trailer fields taken.
constexpr std::size_t max_framing_line = 4096;
constexpr std::size_t max_trailer_fields = 64;

// The HTTP session with its buffered reads of the connection opened up, so that a
// chunked body is unframed here: Poco's own reader takes a chunk-size line that is no
// number for the end of the body, which would keep the part before it as a whole body.
class framing_session : public Poco::Net::HTTPClientSession {
public:
    using Poco::Net::HTTPClientSession::HTTPClientSession;
    // The connection's next byte, or -1 at its end.
    int next_byte() {
        int const c = get();
        return c == std::char_traits<char>::eof() ? -1 : c;
    }
    // Up to `n` bytes (at least one), 0 at the connection's end.
    int next_bytes(char* buffer, std::streamsize n) { return read(buffer, n); }
};

// One line of the framing without its line end ("\r\n", or "\n" alone); false at the
// connection's end before the line end, or when the line is longer than the bound.
bool read_framing_line(framing_session& session, std::string& line) {
    line.clear();
    for (;;) {
        int const c = session.next_byte();
        if (c < 0) return false;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (line.size() >= max_framing_line) return false;
        line += static_cast<char>(c);
    }
}

// The size a chunk-size line states: hexadecimal digits, then at most white space and
// chunk extensions after ';'. -1 when the line is not of that form or states more
// than `limit`.
std::int64_t stated_chunk_size(std::string const& line, std::int64_t limit) {
    std::size_t i = 0;
    std::int64_t size = 0;
    for (; i < line.size(); ++i) {
        char const c = line[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        size = size * 16 + digit;
        if (size > limit) return -1;
    }
    if (i == 0) return -1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] != ';') return -1;
    return size;
}

// Copies a chunked body's data into `out`: true only when every chunk-size line was
// one, every chunk's data was followed by its line end, the terminating chunk came and
// the trailer ended with its empty line. A connection closed before that, a malformed
// line or a body longer than `limit` gives false, at the first such byte.
bool copy_chunked(framing_session& session, utility::replacement_file& out, std::int64_t limit) {
    std::string line;
    char buffer[8192];
    std::int64_t received = 0;
    for (;;) {
        if (!read_framing_line(session, line)) return false;
        std::int64_t left = stated_chunk_size(line, limit - received);
        if (left < 0) return false;
        if (left == 0) break;   // the terminating chunk
        received += left;
        while (left > 0) {
            int const n = session.next_bytes(buffer, std::min<std::int64_t>(left, sizeof buffer));
            if (n <= 0) return false;
            if (!out.write(buffer, static_cast<std::size_t>(n))) return false;
            left -= n;
        }
        if (!read_framing_line(session, line) || !line.empty()) return false;
    }
    for (std::size_t fields = 0; fields <= max_trailer_fields; ++fields) {
        if (!read_framing_line(session, line)) return false;
        if (line.empty()) return true;
    }
    return false;
}

}  // namespace

download_ini_file* download_ini_file::instance_ = nullptr;
std::mutex download_ini_file::instance_mutex_;
std::atomic<bool> download_ini_file::started_{false};

download_ini_file* download_ini_file::instance() {
    std::lock_guard<std::mutex> lock(instance_mutex_);
    if (instance_ == nullptr) instance_ = new download_ini_file;
    return instance_;
}

void download_ini_file::finalize() {
    download_ini_file* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(instance_mutex_);
        doomed = instance_;
        instance_ = nullptr;
    }
    if (doomed == nullptr) return;
    doomed->thread_.stop();   // the wake hook shuts a connected transfer down
    delete doomed;
}

void download_ini_file::get_ini_file() {
    std::lock_guard<std::mutex> lock(instance_mutex_);
    if (running_.load() || started_.exchange(true)) return;   // once per process
    // Marked before the thread starts, so a quick failure cannot leave it set.
    running_.store(true);
    thread_.setWakeHook([this] {
        std::lock_guard<std::mutex> abort_lock(abort_mutex_);
        if (abort_) abort_();
    });
    if (!thread_.start([this] { (*this)(); })) running_.store(false);
}

void download_ini_file::operator()() {
    try {
        std::string const url = deployment::value_of(deployment::settings_url);
        std::string const file = utility::user_profile_path() + "/temp_config.ini";
        get_http_file(url, file);
    } catch (std::exception const& e) {
        // The download's outcome is not used; the thread just ends.
        dump_failure(own_log_module, "download_ini_file|run", e);
    }
    running_.store(false);
}

int download_ini_file::get_http_file(std::string const& url, std::string const& path) {
    if (url.empty() || path.empty()) return -1;
    try {
        Poco::URI const uri(url);
        // Poco's HTTP session speaks plain HTTP only.
        if (Poco::icompare(uri.getScheme(), std::string("http")) != 0) return -1;
        std::string const target = uri.getPathAndQuery();
        if (target.empty()) return -1;

        if (thread_.stopRequested()) return -1;
        Poco::Timespan const timeout(static_cast<Poco::Timespan::TimeDiff>(timeout_ms_.load()) * 1000);
        // Connected here rather than by the session, so the teardown can shut the socket
        // down while the transfer runs; the request is the one the session would send.
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress(uri.getHost(), uri.getPort()), timeout);
        socket.setSendTimeout(timeout);
        socket.setReceiveTimeout(timeout);
        socket.setNoDelay(true);
        framing_session session(socket);
        session.setTimeout(timeout, timeout, timeout);
        {
            std::lock_guard<std::mutex> lock(abort_mutex_);
            abort_ = [socket]() mutable {
                try {
                    socket.shutdown();
                } catch (...) {
                    // Already closed: the transfer it would end has ended.
                }
            };
        }
        // The session closes the socket only after the abort is withdrawn (members of
        // this frame end in reverse order).
        struct withdraw {
            download_ini_file* self;
            ~withdraw() {
                std::lock_guard<std::mutex> lock(self->abort_mutex_);
                self->abort_ = nullptr;
            }
        } const withdraw_abort{this};
        if (thread_.stopRequested()) return -1;

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(uri.getHost(), uri.getPort());
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) return 0;
        // A body declared longer than any settings file is refused before a byte of it
        // is kept.
        if (response.hasContentLength() && response.getContentLength64() > max_body_bytes) return -1;

        // The body goes to a temporary name of its own; "temp_config.ini" is replaced
        // only by a complete body, so a tick never reads a partial file. A fixed name,
        // so what a killed run left there is overwritten by the next download.
        utility::replacement_file out(path, path + ".part");
        if (!out.open(true)) return -1;
        if (response.getChunkedTransferEncoding()) {
            if (!copy_chunked(session, out, max_body_bytes)) return -1;
        } else {
            char buffer[8192];
            std::int64_t received = 0;
            while (body) {
                body.read(buffer, sizeof buffer);
                std::streamsize const n = body.gcount();
                if (n > 0) {
                    received += n;
                    // An endless or oversized body: the transfer ends here and the
                    // temporary file goes with it.
                    if (received > max_body_bytes) return -1;
                    if (!out.write(buffer, static_cast<std::size_t>(n))) return -1;
                }
            }
            // A time-out or reset while reading sets badbit; a connection closed early
            // shows as fewer bytes than announced.
            if (body.bad()) return -1;
            if (response.hasContentLength() && received != response.getContentLength64()) return -1;
        }
        // A body without a length that the engine's stop cut off (its socket shut down)
        // ends like a whole one, so a transfer ended by the stop is never kept.
        if (thread_.stopRequested()) return -1;
        if (!out.commit()) return -1;
        return 0;
    } catch (std::exception const& e) {   // Poco's URI, network and HTTP errors
        dump_failure(own_log_module, "download_ini_file|get_http_file", e);
        return -1;
    }
}

}  // namespace libvelmora::logger
