// The one download per process of the remote settings file into "temp_config.ini" in
// the user profile folder, on a thread of its own that the settings thread starts.
//
// The URL is the deployment setting "settings_url" (deployment.hpp); empty means no
// download. The request is "GET <path and query> HTTP/1.1" with the host header only;
// redirects are not followed. Connect, send and receive time out after 30 s each. On
// status 200 the body goes to a temporary file beside "temp_config.ini", which is
// flushed and renamed over it only when the whole body (its Content-Length, when
// given) has arrived; any other status or a failure leaves the old file as it was.
//
// Threads: instance() and get_ini_file() from the settings thread (instance() is
// thread-safe); the transfer on the download thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace libvelmora::logger {

class download_ini_file {
public:
    // The singleton, created on the first call.
    static download_ini_file* instance();
    // Clears instance_ and deletes the singleton once its transfer has finished (the
    // wait is bounded by the time-outs). The engine never calls it.
    static void finalize();

    download_ini_file(download_ini_file const&) = delete;
    download_ini_file& operator=(download_ini_file const&) = delete;

    // Starts the download thread unless one was started before in this process;
    // returns at once.
    void get_ini_file();
    // Body of the download thread.
    void operator()();
    // Fetches `url` into the file at `path` (both UTF-8): 0 when the exchange
    // completed (whatever the status), -1 on any failure.
    int get_http_file(std::string const& url, std::string const& path);

    // True from get_ini_file until the transfer has finished.
    bool running() const { return running_.load(); }
    // The connect, send and receive time-out (30 s by default); tests shorten it.
    void set_timeout(std::chrono::milliseconds timeout) { timeout_ms_.store(timeout.count()); }

private:
    download_ini_file() = default;

    static download_ini_file* instance_;
    static std::mutex instance_mutex_;   // guards instance_ and thread_

    // The download thread, detached once started: nothing waits for it but finalize.
    // The handle stays, so the download runs at most once per process.
    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> running_{false};
    std::mutex state_mutex_;                 // with finished_: the end of the transfer
    std::condition_variable finished_;
    std::atomic<long long> timeout_ms_{30000};
};

}  // namespace libvelmora::logger
