// A peer tracker handler: this client's conversation with one peer tracker (one IPv4
// address and port). It logs in, keeps the login alive with heartbeats, sends the
// pending reports and removals in batches (8 per UDP message, all in one TCP message,
// at most one batch of each every 5 s) and drops them when the tracker acknowledges
// them, follows a redirect, logs out, and tells its worker when the server stops
// answering (no login reply within 10 s, no heartbeat reply within the login reply's
// time-out). The TCP kind opens a connection per command; the UDP kind sends through
// the worker's one UDP socket (peer_tracker_udp_subject).
//
// States: 16 idle, 17 login wanted, 18 logging in (the login goes out once the retry
// wait has passed), 19 logging out, 20 logged in, 21 stopped (the worker retries,
// switches the transport or drops the server), 22 login sent. A login reply moves any
// state to 20, a redirect or logout reply any state to 21.
//
// Times: every timer is engine-clock milliseconds (utility::run_time), held as its low
// 32 bits; seconds are those divided by 1000.
//
// Threads: handlers, the UDP subject and their notifications run only on the peer
// tracker worker's thread and take no locks.
#pragma once

#include "libvelmora/p2p/peer_tracker_interfaces.hpp"
#include "libvelmora/p2p/ptv_protocol.hpp"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace libvelmora::p2p {

class peer_tracker_worker_imp;

// One datagram to send or one received: address (port in host byte order) and bytes.
struct ptv_udp_data {
    sockaddr_in addr{};
    std::string data;
};

class peer_tracker_handler {
public:
    enum : std::uint32_t {
        st_idle = 16,
        st_connect = 17,
        st_login = 18,
        st_logout = 19,
        st_logged_in = 20,
        st_stopped = 21,
        st_login_sent = 22,
    };
    // Outstanding marks.
    enum : std::uint32_t { answered = 2, unanswered = 1 };
    // Handler kinds (handle_type).
    enum : std::uint32_t { tcp_kind = 0, udp_kind = 1 };
    // Batch sizes and pacing.
    static constexpr std::size_t udp_batch = 8;
    static constexpr std::uint32_t batch_interval_ms = 5000;
    static constexpr std::uint32_t login_timeout_ms = 10000;

    explicit peer_tracker_handler(server_info const& server);
    virtual ~peer_tracker_handler();
    peer_tracker_handler(peer_tracker_handler const&) = delete;
    peer_tracker_handler& operator=(peer_tracker_handler const&) = delete;

    // Status 17: the next pass moves it to 18, and the login goes out once the retry
    // wait has passed.
    virtual void connect();
    virtual std::uint32_t handle_type() const = 0;
    // Sends (UDP) or queues (TCP) the command and increments the sequence.
    virtual void send_cmd_data(ptv_command_data& cmd) = 0;
    // One pass: replies, the state's action, the time-outs (the TCP kind then sends and
    // receives).
    virtual void execute();

    void init(peer_tracker_worker_imp* worker) { worker_ = worker; }
    server_info get_server_info() const;
    std::uint32_t server_status() const { return status_; }
    sockaddr_in const& server_addr() const { return server_addr_; }

    // Logs in again `seconds` after now (status 17), all outstanding marks cleared.
    void retry_login(unsigned seconds);
    // Logs in again at once (status 18, sequence 0).
    void on_client_info_change();
    // Status 19.
    void log_out();
    // Moves every given info-hash to the end of the pending reports, with its values.
    void report(std::list<task_info> const& tasks);
    // Moves every given info-hash to the end of the pending removals.
    void remove(std::list<std::string> const& info_hashes);

protected:
    friend struct p2p_peer;

    void handle_login();
    void handle_logout();
    void handle_heartbeat();
    void handle_report();
    void handle_remove();
    void handle_resp_data(ptv_command_data const& reply);
    void handle_report_resp(std::uint32_t accepted);
    void handle_remove_resp(std::uint32_t accepted);
    void handle_packet_report(std::uint32_t kind, std::uint32_t value);
    void connect_timeout();
    void check_server_timeout();
    void run_status();
    // Merges tasks into the pending reports (an info-hash moves to the end).
    void merge_reports(std::list<task_info> const& tasks);

    static std::uint32_t now_ms();
    static std::uint32_t now_s() { return now_ms() / 1000; }

    std::uint32_t status_ = st_idle;
    std::uint16_t sequence_ = 0;
    std::uint32_t heartbeat_sent_s_;
    std::uint32_t heartbeat_reply_s_;
    std::uint32_t attempt_start_ms_;
    std::uint32_t report_sent_ms_;
    std::uint32_t remove_sent_ms_;
    std::uint32_t login_sent_ms_;
    peer_tracker_worker_imp* worker_ = nullptr;
    std::uint32_t retry_wait_ms_ = 0;
    std::list<std::string> remove_list_;
    std::list<task_info> report_list_;
    std::list<ptv_command_data> reply_queue_;
    ptv_heartbeat_info heartbeat_info_;
    sockaddr_in server_addr_{};
    std::uint32_t report_outstanding_ = answered;
    std::uint32_t remove_outstanding_ = answered;
    std::uint32_t heartbeat_outstanding_ = answered;
    std::uint32_t login_outstanding_ = answered;
    std::uint32_t report_sent_at_ms_;
    std::uint32_t heartbeat_sent_at_ms_;
    std::uint32_t remove_sent_at_ms_;
    std::uint32_t login_sent_at_ms_;
};

// The TCP kind: every command opens a fresh non-blocking connection (commands queued in
// one pass share the last one); each pass sends what the socket takes and decodes
// every whole reply received.
class peer_tracker_tcp_handler : public peer_tracker_handler {
public:
    // The most bytes one receive takes, and the longest message a tracker may announce.
    static constexpr std::size_t max_message = 10240;

    explicit peer_tracker_tcp_handler(server_info const& server);
    ~peer_tracker_tcp_handler() override;

    std::uint32_t handle_type() const override { return tcp_kind; }
    void send_cmd_data(ptv_command_data& cmd) override;
    void execute() override;
    // Appends received bytes and moves every whole reply to the reply queue.
    void handle_tcp_recv_data(unsigned char const* data, std::size_t count);

    int socket() const { return socket_; }

private:
    friend struct p2p_peer;

    void build_connect();
    void close_socket();
    void send_data();
    void recv_data();

    std::list<ptv_command_data> send_queue_;
    // The encoded front command and how much of it the socket took.
    std::string sending_;
    std::size_t sent_ = 0;
    std::string recv_buffer_;
    int socket_ = -1;
};

class peer_tracker_udp_subject;

// The UDP kind: commands go out at once through the worker's UDP subject; datagrams
// from the server come in through on_recv_data.
class peer_tracker_udp_handler : public peer_tracker_handler {
public:
    peer_tracker_udp_handler(server_info const& server, peer_tracker_udp_subject* subject);

    std::uint32_t handle_type() const override { return udp_kind; }
    void send_cmd_data(ptv_command_data& cmd) override;
    // One datagram from the server: a reply that decodes is queued, any other dropped.
    void on_recv_data(unsigned char* data, std::size_t length);

private:
    peer_tracker_udp_subject* subject_;
};

// The worker's one UDP socket, bound to the wildcard address and an ephemeral port.
// When the socket cannot be made or bound, the subject does no I/O and tries again on
// its next pass.
class peer_tracker_udp_subject {
public:
    static constexpr std::size_t datagram_max = 1500;

    peer_tracker_udp_subject();
    virtual ~peer_tracker_udp_subject();
    peer_tracker_udp_subject(peer_tracker_udp_subject const&) = delete;
    peer_tracker_udp_subject& operator=(peer_tracker_udp_subject const&) = delete;

    // Remembers the worker and sets the socket up.
    void initial(peer_tracker_worker_imp* worker);
    // Reads at most as many waiting datagrams as the worker has handlers.
    void do_run();
    // Receives one datagram and hands it on; false when none was read.
    bool read_data();
    void on_recv_data(unsigned char const* data, std::size_t length, sockaddr_in const& from);
    void send_data(ptv_udp_data const& datagram);

    int socket() const { return socket_; }
    // The bound port (host order), 0 without a socket.
    std::uint16_t local_port() const;

protected:
    // Makes, binds and configures the socket: its descriptor, or -1.
    virtual int open_socket();

private:
    bool ensure_socket();

    int socket_ = -1;
    std::unique_ptr<unsigned char[]> recv_buffer_;
    peer_tracker_worker_imp* worker_ = nullptr;
};

}  // namespace libvelmora::p2p
