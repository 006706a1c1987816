// The tuner client's wire layer: the one request it sends (command 80) and the reply
// it takes (command 208), and one request/reply exchange over a fresh TCP connection.
//
// Request, 40 bytes, big-endian fields:
//   0  4   scrambler bytes (filled by krovs_tas)
//   4  4   total length 40          8  2  command 80     10  2  version 1
//   12 2   session (process-wide counter, first request 1, wraps after 65535 to 0)
//   14 2   check word (krovs_tas)  16  4  local IPv4 address (a.b.c.d as a, b, c, d)
//   20 20  info-hash, sent as it is
// Bytes 4-19 are scrambled (krovs_tas with N = 20); the info-hash is not covered.
//
// Reply, scrambled the same way:
//   0  16  common server message header; total length at 4-7, command 208 at 8-9
//   16 2   entry count              18  2  not read
//   20 8n  entries: IPv4 address (4), TCP port (2), 2 bytes not read
// A reply declaring more than 20 + 8 x 65535 bytes, fewer bytes than its entries
// need, or followed by bytes it did not declare, is rejected; nothing is read past
// the declared length.
//
// Threads: encode and decode on any thread (the session counter is atomic); one
// tuner_net_tcp belongs to the one lookup thread that runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace libvelmora::p2m {

// One media server from a reply, host-order address (first octet in the high byte)
// and port.
struct tuner_ip_port {
    std::uint32_t ip_ = 0;
    std::uint16_t port_ = 0;
    bool operator==(tuner_ip_port const& o) const { return ip_ == o.ip_ && port_ == o.port_; }
};

class tuner_protocol {
public:
    static constexpr int request_len = 40;
    static constexpr int scrambled_len = 20;
    static constexpr std::uint16_t request_command = 80;
    static constexpr std::uint16_t reply_command = 208;
    static constexpr int reply_head_len = 20;
    static constexpr int entry_len = 8;
    static constexpr std::uint32_t max_reply_len = reply_head_len + entry_len * 65535u;

    // The session id of the last request built (0 at start).
    static std::atomic<std::uint16_t> session_id;

    // Builds the request for info_hash (20 bytes; a shorter one is padded with zero
    // bytes) and local_ip (host order) into out, replacing its content. 0, or -1 when
    // the info-hash is longer than 20 bytes (out and the counter untouched).
    static int encode(std::string const& info_hash, std::uint32_t local_ip, std::string& out);
    // Decodes the reply at the start of buffer (restored in place once whole) and
    // appends its entries to list. 0: more bytes needed; -1: rejected; otherwise the
    // reply's total length.
    static int decode(std::string& buffer, std::vector<tuner_ip_port>& list);
};

// One exchange with one tuner server. Waits poll in slices of at most 20 ms against
// deadlines on the engine clock (utility::run_time): 5 s for the connect, 5 s for
// each receive; a stop flag set by another thread ends a wait within one slice.
class tuner_net_tcp {
public:
    static constexpr std::int64_t connect_time_out_ms = 5000;
    static constexpr std::int64_t recv_time_out_ms = 5000;
    static constexpr int poll_slice_ms = 20;
    static constexpr int recv_chunk = 10240;
    static constexpr int socket_buffer = 1500;

    // stop (may be null) ends the waits when it becomes true.
    explicit tuner_net_tcp(std::atomic<bool> const* stop = nullptr) : stop_(stop) {}
    ~tuner_net_tcp();
    tuner_net_tcp(tuner_net_tcp const&) = delete;
    tuner_net_tcp& operator=(tuner_net_tcp const&) = delete;

    // One whole exchange with the tuner at address. 0 reply decoded; -2 connect or
    // receive time-out (also a stop during a wait); -3 socket error, a failed send or
    // a connection closed before a whole reply; -6 request not built or reply
    // rejected.
    int run(std::string const& info_hash, sockaddr_in const& address, std::uint32_t local_ip);
    // After a successful run: moves the servers into out (appended), 0; -4 when the
    // reply listed none.
    int get_ms_list(std::vector<tuner_ip_port>& out);

    // The steps of run.
    int create_session(sockaddr_in const& address);
    int send_request(std::string const& request);
    int recv_data();
    int handle_recv_data(char const* data, int count);

private:
    // Polls the socket for events until ready (1), the deadline on the engine clock
    // passes or the stop flag is seen (0), or poll fails (-1).
    int wait_socket(short events, std::int64_t deadline_ms);
    bool stopped() const { return stop_ != nullptr && stop_->load(); }
    void close_socket();

    int socket_ = -1;
    std::string recv_buffer_;
    std::vector<tuner_ip_port> ms_list_;
    std::atomic<bool> const* stop_;
};

}  // namespace libvelmora::p2m
