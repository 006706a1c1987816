// A tas task context: one exchange between this client and one task tracker endpoint
// about one info-hash, an announce (repeated while the task is announced) or a scrape.
// It owns the transport, the send and receive buffers, the endpoint it talks to now
// beside the one it was created for, and its task state machine, which it advances by
// one step per reactor tick. Parsers and states report through it to the front's
// receiver.
//
// Used on the tas reactor thread only (or under the reactor's map lock); no lock of
// its own. Times are milliseconds of the engine clock (tas_now_ms).
#pragma once

#include "libvelmora/p2p/tas_records.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace libvelmora::p2p {

class connector_base;
class task_state_machine;

// Send codes.
inline constexpr int tas_send_done = 0x10001;
inline constexpr int tas_send_partial = 0x10002;
inline constexpr int tas_send_error = 0x10003;
// Receive codes.
inline constexpr int tas_recv_done = 0x20001;
inline constexpr int tas_recv_error = 0x20002;

// The redirects one round of an exchange follows (from its start, an answer or a
// re-announce); a further one is a failure of the exchange, so that a tracker sending
// each exchange to a new endpoint meets the failure schedule's waits.
inline constexpr int tas_max_redirects = 4;

// A tracker endpoint, host order.
struct tas_endpoint {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};

class tas_context_base {
public:
    // kind 0 announce, 1 scrape; net-io type 0 TCP, 1 UDP (another value: no
    // transport).
    tas_context_base(int kind, std::string const& info_hash, std::uint32_t ip, std::uint16_t port,
                     i_task_receiver* receiver, i_task_queryer* queryer, int netio_type);
    virtual ~tas_context_base();
    tas_context_base(tas_context_base const&) = delete;
    tas_context_base& operator=(tas_context_base const&) = delete;

    // One step of the state machine at `now` (engine-clock seconds): 1 continue,
    // 2 discard the context, 3 the tracker answered, 4 first failure.
    virtual int execute(long now) = 0;
    // Sends the exchange to ip:port (host order); data (an entry of a multi-task
    // redirect) is not read. ip or port 0: a "task not exist!" notice and -1.
    virtual int redirect(unsigned char* data, std::uint32_t ip, std::uint16_t port) = 0;
    // Back to the creation endpoint, at the next tick the exchange waits.
    virtual int re_announce() = 0;
    // The transport's type: 0 TCP, 1 UDP, -1 without transport.
    virtual int get_netio_type();
    // Replaces the transport by one of `type` for the current endpoint.
    virtual void change_netio_type(int type);
    virtual int notify_peers(announce_notify_t const& notify) = 0;
    virtual int notify_task_state(scp_notify_t const& notify) = 0;

    // Starts connecting the transport to the current endpoint: 0, or -1. The endpoint
    // counts as tried until the next answer or re-announce.
    int connect();
    // Whether ip:port (host order) was connected to since the last answer or
    // re-announce: a redirect there is a loop, and the exchange a failure.
    bool tried(std::uint32_t ip, std::uint16_t port) const;
    // Whether a redirect to ip:port is followed: an endpoint not tried in this round,
    // while the round has followed fewer than tas_max_redirects. Otherwise the reply
    // is refused and the exchange fails: a chain of redirects is one failure.
    bool may_redirect(std::uint32_t ip, std::uint16_t port) const {
        return _redirects < tas_max_redirects && !tried(ip, port);
    }
    // One redirect reply was followed in this round.
    void count_redirect() { ++_redirects; }
    int redirects() const { return _redirects; }
    // The tracker answered: a new round of endpoints begins.
    void answered() {
        _tried.clear();
        _redirects = 0;
    }
    // Sends what the send buffer holds: tas_send_done (all sent, or nothing to send;
    // the buffer is kept), tas_send_partial (the sent head is erased), tas_send_error.
    int send();
    // Reads everything available: over TCP appended to the receive buffer; over UDP
    // each datagram read whole (up to 65535 bytes) and queued as one message.
    // tas_recv_done, or tas_recv_error when the last read failed (what came before it
    // is kept).
    int recv();
    // Closes the socket and empties the buffers; with to_origin, back to the creation
    // endpoint.
    void reset(bool to_origin);
    void set_connect_timestamp();
    // The wait before the next exchange, in seconds.
    void set_wait_time(int seconds);
    // One report of the exchange to the receiver (notify_report_tracker, then
    // notify_log): failed: g_error_code; else the milliseconds since the connect.
    int notify(bool failed);
    int get_type() const { return _type; }
    task_state_machine* get_state() { return _state; }
    std::uint16_t add_announce_suc_num() { return ++_announce_suc_num; }
    std::uint16_t get_announce_suc_num() const { return _announce_suc_num; }

    std::string const& get_hash() const { return _hash; }
    i_task_queryer* get_queryer() { return _queryer; }
    std::string& send_buffer() { return _send_buffer; }
    std::string& recv_buffer() { return _recv_buffer; }
    // Whole datagrams received over UDP and not yet taken, oldest first.
    std::deque<std::string>& datagrams() { return _datagrams; }
    tas_endpoint origin() const { return _origin; }
    tas_endpoint current() const { return _current; }
    connector_base* get_connector() { return _connector; }

protected:
    task_state_machine* _state = nullptr;
    connector_base* _connector = nullptr;
    std::int64_t _connect_timestamp = 0;
    i_task_queryer* _queryer;
    i_task_receiver* _receiver;
    std::string _hash;
    std::string _send_buffer;
    std::string _recv_buffer;
    std::deque<std::string> _datagrams;
    tas_endpoint _origin;
    tas_endpoint _current;
    // Endpoints connected to in this round (since the last answer or re-announce), and
    // the redirects followed in it.
    std::vector<tas_endpoint> _tried;
    int _redirects = 0;
    int _type;
    std::uint16_t _announce_suc_num = 0;
};

class tas_context_single : public tas_context_base {
public:
    tas_context_single(int kind, std::string const& info_hash, std::uint32_t ip, std::uint16_t port,
                       i_task_receiver* receiver, i_task_queryer* queryer, int tracker_flag, int netio_type,
                       short tracker_remaining);

    int execute(long now) override;
    int redirect(unsigned char* data, std::uint32_t ip, std::uint16_t port) override;
    int re_announce() override;
    int notify_peers(announce_notify_t const& notify) override;
    int notify_task_state(scp_notify_t const& notify) override;

private:
    int _tracker_flag;
    short _tracker_remaining;
};

}  // namespace libvelmora::p2p
