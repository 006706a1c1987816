// The one download per process of the remote settings file into "temp_config.ini" in
// the user profile folder, on a thread of its own that the settings thread starts.
//
// The URL is the deployment setting "settings_url" (deployment.hpp); empty means no
// download. The request is "GET <path and query> HTTP/1.1" with the host header only;
// redirects are not followed. Connect, send and receive time out after 30 s each. On
// status 200 the body goes to the temporary file "temp_config.ini.part" beside
// "temp_config.ini", which is flushed and renamed over it only when the whole body
// (its Content-Length, when given) has arrived; a chunked body is whole only when its
// terminating chunk and the empty line after its trailer were read and every
// chunk-size line was one. A body longer than max_body_bytes
// (declared or as it arrives) is refused, and the transfer ends there. Any other
// status, an oversized body, a failure or a transfer ended by the teardown removes
// the temporary file and leaves the old file as it was.
//
// The engine's teardown ends a transfer still running (finalize): the connected socket
// is shut down, which ends a send or receive at once; a connect in progress runs to its
// time-out.
//
// Threads: instance() and get_ini_file() from the settings thread (instance() is
// thread-safe); the transfer on the download thread; finalize from the engine's stop.
#pragma once

#include "base/WorkerThread.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace libvelmora::logger {

class download_ini_file {
public:
    // The longest settings file taken (a few hundred short keys fill a few kilobytes).
    static constexpr std::int64_t max_body_bytes = 1 << 20;

    // The singleton, created on the first call.
    static download_ini_file* instance();
    // Clears instance_, ends a transfer in progress (see above), joins the download
    // thread and deletes the singleton. The engine's teardown calls it; the download
    // still runs at most once per process.
    static void finalize();

    download_ini_file(download_ini_file const&) = delete;
    download_ini_file& operator=(download_ini_file const&) = delete;

    // Starts the download thread unless one was started before in this process (by this
    // singleton or an earlier, finalized one); returns at once.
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

    // Whether a download was started in this process (outlives the singleton).
    static std::atomic<bool> started_;

    std::atomic<bool> running_{false};
    std::atomic<long long> timeout_ms_{30000};
    // Shuts the connected socket down while a transfer runs (empty otherwise).
    std::mutex abort_mutex_;
    std::function<void()> abort_;
    // The download thread; joined by finalize. Its wake hook runs abort_ (declared last,
    // so it ends before what the hook uses).
    platform::WorkerThread thread_{"settings-fetch"};
};

}  // namespace libvelmora::logger
