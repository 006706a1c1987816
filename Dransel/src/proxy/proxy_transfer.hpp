// The synchronous side of the proxy: the server's port and "/hello" check (through the
// asynchronous sender it owns), one "/command" exchange per new connection, and the
// request statistics it reports to the engine every five minutes as a cmd 5 message.
//
// Threads: sync_send_request from any number of callers at once (the statistics and
// the server's address under the transfer's own mutex, never held across an
// exchange); stop_exchanges from any thread; initialize_proxy, asyn_send_request and
// take_sender from one caller at a time (the proxy's entry functions see to it). The
// sender it owns runs its own threads (proxy_asyn_send_request.hpp).
#pragma once

#include "proxy_asyn_send_request.hpp"
#include "proxy_http.hpp"

#include "libvelmora/proxy/proxy_utility.hpp"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

    // One command on a new connection (keep-alive off); the reply text (connect_fail
    // also when stop_exchanges ended it or came before it).
    std::string sync_send_request(std::string const& json);
    // Ends the commands under way and refuses later ones (for release).
    void stop_exchanges() { stop_.stop(); }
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
    // The server's address and the tokens' word, as one exchange uses them.
    struct server {
        std::string host;
        std::uint16_t port = 0;
        std::string word;
    };
    server current_server();

    exchange_stop stop_;
    // Guards the server's address and word and the statistics below.
    std::mutex mutex_;
    std::string host_ = "127.0.0.1";
    std::uint16_t port_ = 0;
    std::unique_ptr<proxy_asyn_send_request> sender_;

    // The request statistics of the report.
    struct exchange_stats {
        int with_resp = 0;
        int without_resp = 0;
        int not_ok = 0;
        int failed = 0;
        int timed_count = 0;
        std::int64_t total_ms = 0;
        int average_ms = 0;
        int max_ms = 0;
        int min_ms = INT_MAX;
    };
    exchange_stats stats_;
    std::int64_t last_report_run_time_ = 0;
    int port_time_ = 0;

    std::function<int()> read_port_;
    std::string service_word_;
};

}  // namespace libvelmora::proxy
