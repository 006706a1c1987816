// The synchronous side of the proxy: the server's port and "/hello" check (through the
// asynchronous sender it owns), one "/command" exchange per new connection, and the
// request statistics it reports to the engine every five minutes as a cmd 5 message.
//
// Threads: one caller at a time (the proxy's entry lock); the sender it owns runs its
// own threads (proxy_asyn_send_request.hpp).
#pragma once

#include "proxy_asyn_send_request.hpp"

#include "libvelmora/proxy/proxy_utility.hpp"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace libvelmora::proxy {

class proxy_transfer {
public:
    proxy_transfer();
    ~proxy_transfer();
    proxy_transfer(proxy_transfer const&) = delete;
    proxy_transfer& operator=(proxy_transfer const&) = delete;

    // What the next initialisation uses: the engine's port reader and the tokens'
    // service word.
    void set_environment(std::function<int()> read_port, std::string service_word);

    // Waits for the port, then replaces the sender and runs its start-up. The replaced
    // sender goes to `retired`, for the caller to free outside its lock (freeing joins
    // its threads). 0, -5, or a code of init_connect.
    int initialize_proxy(std::string const& host, std::unique_ptr<proxy_asyn_send_request>& retired);
    // The engine's port once it is not 0, read every few milliseconds on the proxy
    // clock; -5 when it is still 0 after 10 s.
    int get_port();

    // One command on a new connection (keep-alive off); the reply text.
    std::string sync_send_request(std::string const& json);
    // Queues one command on the sender; false when no sender runs.
    bool asyn_send_request(std::string const& json, asyn_callback callback);
    // Counts one exchange's duration (when not negative) and reports the statistics
    // when more than 300000 ms passed since the last report.
    void record_time_info(std::int64_t duration_ms);
    // Sends "proxy|<with resp>|<without resp>|<non-200>|<failed>|<avg>|<max>|<min>" as a
    // cmd 5 message; its reply is dropped.
    void record_log();
    // GET "/bye?mode=<mode>&token=<token>" on a new connection: 0 on 200, else -1.
    int send_bye(int mode);

    int get_port_time() const { return port_time_; }
    // Takes the sender away (for release).
    std::unique_ptr<proxy_asyn_send_request> take_sender() { return std::move(sender_); }

private:
    std::string host_ = "127.0.0.1";
    std::uint16_t port_ = 0;
    std::unique_ptr<proxy_asyn_send_request> sender_;

    int with_resp_ = 0;
    int without_resp_ = 0;
    int not_ok_ = 0;
    int failed_ = 0;

    int timed_count_ = 0;
    std::int64_t total_ms_ = 0;
    int average_ms_ = 0;
    int max_ms_ = 0;
    int min_ms_ = INT_MAX;

    std::int64_t last_report_run_time_ = 0;
    int port_time_ = 0;

    std::function<int()> read_port_;
    std::string service_word_;
};

}  // namespace libvelmora::proxy
