// The once-per-process download of the remote settings file.
#include "libvelmora/logger/download_ini_file.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/replacement_file.hpp"

#include <istream>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

namespace libvelmora::logger {

download_ini_file* download_ini_file::instance_ = nullptr;
std::mutex download_ini_file::instance_mutex_;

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
    {
        std::unique_lock<std::mutex> lock(doomed->state_mutex_);
        doomed->finished_.wait(lock, [doomed] { return !doomed->running_.load(); });
    }
    delete doomed;
}

void download_ini_file::get_ini_file() {
    std::lock_guard<std::mutex> lock(instance_mutex_);
    if (running_.load() || thread_) return;   // once per process
    // Marked before the thread starts, so a quick failure cannot leave it set.
    running_.store(true);
    thread_ = std::make_unique<std::thread>([this] { (*this)(); });
    thread_->detach();
}

void download_ini_file::operator()() {
    try {
        std::string const url = deployment::value_of(deployment::settings_url);
        std::string const file = utility::user_profile_path() + "/temp_config.ini";
        get_http_file(url, file);
    } catch (...) {
        // The download's outcome is not used; the thread just ends.
    }
    // The last use of the object by this thread: finalize may delete it after this.
    std::lock_guard<std::mutex> lock(state_mutex_);
    running_.store(false);
    finished_.notify_all();
}

int download_ini_file::get_http_file(std::string const& url, std::string const& path) {
    if (url.empty() || path.empty()) return -1;
    try {
        Poco::URI const uri(url);
        // Poco's HTTP session speaks plain HTTP only.
        if (Poco::icompare(uri.getScheme(), std::string("http")) != 0) return -1;
        std::string const target = uri.getPathAndQuery();
        if (target.empty()) return -1;

        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        Poco::Timespan const timeout(static_cast<Poco::Timespan::TimeDiff>(timeout_ms_.load()) * 1000);
        session.setTimeout(timeout, timeout, timeout);

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) return 0;

        // The body goes to a temporary name; "temp_config.ini" is replaced only by a
        // complete body, so a tick never reads a partial file.
        utility::replacement_file out(path);
        if (!out.open(true)) return -1;
        char buffer[8192];
        std::int64_t received = 0;
        while (body) {
            body.read(buffer, sizeof buffer);
            std::streamsize const n = body.gcount();
            if (n > 0) {
                if (!out.write(buffer, static_cast<std::size_t>(n))) return -1;
                received += n;
            }
        }
        // A time-out or reset while reading sets badbit; a connection closed early
        // shows as fewer bytes than announced.
        if (body.bad()) return -1;
        if (response.hasContentLength() && received != response.getContentLength64()) return -1;
        if (!out.commit()) return -1;
        return 0;
    } catch (...) {
        return -1;
    }
}

}  // namespace libvelmora::logger
