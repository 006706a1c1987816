// The once-per-process download of the remote settings file.
#include "libvelmora/logger/download_ini_file.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/replacement_file.hpp"

#include "own_log.hpp"

#include <istream>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

namespace libvelmora::logger {

namespace {

// A stream socket that notes when the server closed its side: a read that gets no
// byte. The HTTP session reads a chunked body up to its terminating chunk and no
// further, so a close seen while such a body is read means the body was cut before
// its end.
class close_noting_socket : public Poco::Net::StreamSocketImpl {
public:
    int receiveBytes(void* buffer, int length, int flags) override {
        int const n = Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
        if (n == 0 && length > 0) closed_.store(true);
        return n;
    }
    using Poco::Net::StreamSocketImpl::receiveBytes;
    bool closed_by_peer() const { return closed_.load(); }

private:
    std::atomic<bool> closed_{false};
};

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
        auto* const watched = new close_noting_socket;   // owned by `socket`
        Poco::Net::StreamSocket socket(watched);
        socket.connect(Poco::Net::SocketAddress(uri.getHost(), uri.getPort()), timeout);
        socket.setSendTimeout(timeout);
        socket.setReceiveTimeout(timeout);
        socket.setNoDelay(true);
        Poco::Net::HTTPClientSession session(socket);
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
        // shows as fewer bytes than announced, or, for chunks, as a close seen before
        // the terminating chunk; a body without a length that the
        // engine's stop cut off (its socket shut down) ends like a whole one, so a
        // transfer ended by the stop is never kept.
        if (body.bad() || thread_.stopRequested()) return -1;
        if (response.hasContentLength() && received != response.getContentLength64()) return -1;
        // A chunked body is whole only with its terminating chunk: the server's close
        // before it ends the body stream just as that chunk would.
        if (response.getChunkedTransferEncoding() && watched->closed_by_peer()) return -1;
        if (!out.commit()) return -1;
        return 0;
    } catch (std::exception const& e) {   // Poco's URI, network and HTTP errors
        dump_failure(own_log_module, "download_ini_file|get_http_file", e);
        return -1;
    }
}

}  // namespace libvelmora::logger
