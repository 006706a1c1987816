// The sender of the asynchronous path: one persistent keep-alive HTTP session to the
// engine's local web server, checked with "/hello" at start-up (init_connect), and a
// queue of (JSON text, callback) pairs that its thread posts to "/command" one after
// another, handing each reply to the reply worker.
//
// Threads: startup and the destructor on the thread that owns the sender (under the
// proxy's entry lock); asyn_send_request from any thread; the exchanges on the
// sender's thread ("proxy-send"), which sleeps on its queue until a request comes or
// the stop is asked. The destructor asks the sender thread to stop, ends the exchange
// it has under way (whose callback is then not called), joins it, then the reply
// worker, then frees the session.
#pragma once

#include "proxy_asyn_process_response.hpp"
#include "proxy_http.hpp"
#include "proxy_work_queue.hpp"

#include "libvelmora/proxy/proxy_utility.hpp"

#include "base/WorkerThread.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace Poco::Net {
class HTTPClientSession;
}

namespace libvelmora::proxy {

class proxy_asyn_send_request {
public:
    proxy_asyn_send_request(std::string host, std::uint16_t port, std::string service_word);
    ~proxy_asyn_send_request();
    proxy_asyn_send_request(proxy_asyn_send_request const&) = delete;
    proxy_asyn_send_request& operator=(proxy_asyn_send_request const&) = delete;

    // init_connect, then (on 0) the reply worker's thread and the sender's own. The
    // init_connect code, 0 when both threads run.
    int startup();
    // Whether startup brought both threads up.
    bool started() const { return started_; }
    void asyn_send_request(std::string json, asyn_callback callback);

    // The "/hello" check on the persistent session: 0, -7, -8, -9 or -10.
    int init_connect();

private:
    void run();
    // Posts one command on the persistent session; the reply text to deliver.
    std::string exchange(std::string const& json);
    // Drops the persistent connection when the server closed it while idle (or sent
    // bytes nobody asked for), so the next request opens a new one.
    void drop_stale_connection();

    std::string host_;
    std::uint16_t port_;
    std::string service_word_;
    bool started_ = false;
    std::unique_ptr<Poco::Net::HTTPClientSession> session_;
    exchange_stop stop_;
    std::unique_ptr<proxy_asyn_process_response> responder_;

    platform::WorkerThread thread_;
    work_queue<std::pair<std::string, asyn_callback>> incoming_;
    // Touched only by the sender thread.
    std::deque<std::pair<std::string, asyn_callback>> pending_;
};

}  // namespace libvelmora::proxy
