// The tas task contexts (see tas_context.hpp).
#include "libvelmora/p2p/tas_context.hpp"

#include "libvelmora/p2p/tas_connector.hpp"
#include "libvelmora/p2p/tas_state_machine.hpp"
#include "libvelmora/p2p/tas_util.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

namespace libvelmora::p2p {

namespace {

// A TCP read takes up to this much at a time.
constexpr int stream_chunk = 2048;
// A UDP read takes one datagram whole: the largest a datagram can carry.
constexpr int datagram_room = 65535;

}  // namespace

// The state and the connector are owned and freed by the destructor; receiver and queryer are only
// borrowed and must outlive the context. _origin keeps the configured tracker, while _current
// moves with redirects.
tas_context_base::tas_context_base(int kind, std::string const& info_hash, std::uint32_t ip, std::uint16_t port,
                                   i_task_receiver* receiver, i_task_queryer* queryer, int netio_type)
    : _state(static_cast<task_state_machine*>(task_state_factory::create_task_state(-1))),
      _connector(connector_factory::create_connector(static_cast<std::uint32_t>(netio_type), ip, port)),
      _queryer(queryer),
      _receiver(receiver),
      _hash(info_hash),
      _origin{ip, port},
      _current{ip, port},
      _type(kind) {}

tas_context_base::~tas_context_base() {
    delete _connector;
    delete _state;
}

// -1 stands for no connector, which happens when the factory refused the type.
int tas_context_base::get_netio_type() { return _connector ? _connector->get_type() : -1; }

// The new connector aims at _current, so a redirect already followed survives the switch. It has
// no socket until connect() is called.
void tas_context_base::change_netio_type(int type) {
    delete _connector;
    _connector = connector_factory::create_connector(static_cast<std::uint32_t>(type), _current.ip, _current.port);
}

int tas_context_base::connect() {
    if (_connector == nullptr) return -1;
    // Noted before the attempt, so an endpoint that fails to connect counts as tried too, and each
    // is listed once.
    if (!tried(_current.ip, _current.port)) _tried.push_back(_current);
    return _connector->connect(_current.ip, _current.port);
}

bool tas_context_base::tried(std::uint32_t ip, std::uint16_t port) const {
    return std::any_of(_tried.begin(), _tried.end(),
                       [&](tas_endpoint const& e) { return e.ip == ip && e.port == port; });
}

// Sends what is left in _send_buffer without blocking. After tas_send_partial the caller calls
// again later; an empty buffer counts as done.
int tas_context_base::send() {
    if (_send_buffer.empty()) return tas_send_done;
    if (_connector == nullptr) return tas_send_error;
    const int length = static_cast<int>(_send_buffer.size());
    const int n = _connector->send(_send_buffer.data(), length);
    if (n < 0) return tas_send_error;
    if (n < length) {
        // Drops only what went out: with 100 bytes queued and 60 taken, the last 40 wait for the
        // next call. When the socket wasn't writable, n is 0 and nothing is dropped.
        _send_buffer.erase(0, static_cast<std::size_t>(n));
        return tas_send_partial;
    }
    return tas_send_done;
}

// Drains the socket until the connector has nothing more or fails. Bytes read before a failure
// stay in the buffers, and tas_recv_done doesn't promise that any data came.
int tas_context_base::recv() {
    if (_connector == nullptr) return tas_recv_error;
    const bool udp = _connector->get_type() == 1;
    // One buffer per thread serves all contexts, as its content is copied out before the next
    // read.
    thread_local std::vector<char> scratch;
    const int room = udp ? datagram_room : stream_chunk;
    if (scratch.size() < static_cast<std::size_t>(room)) scratch.resize(datagram_room);
    int n;
    while ((n = _connector->recv(scratch.data(), room)) > 0) {
        // Each datagram stays a separate entry since it is a whole message; TCP bytes are joined
        // because a read can end in the middle of one.
        if (udp) _datagrams.emplace_back(scratch.data(), static_cast<std::size_t>(n));
        else _recv_buffer.append(scratch.data(), static_cast<std::size_t>(n));
    }
    return n < 0 ? tas_recv_error : tas_recv_done;
}

// Drops the socket and all buffered data so that the next connect() starts fresh. The tried list
// and the redirect count stay; re_announce clears those.
void tas_context_base::reset(bool to_origin) {
    if (to_origin) _current = _origin;
    if (_connector) _connector->close();
    _send_buffer.clear();
    _recv_buffer.clear();
    _datagrams.clear();
}

void tas_context_base::set_connect_timestamp() { _connect_timestamp = tas_now_ms(); }

void tas_context_base::set_wait_time(int seconds) { _state->set_timeout(seconds); }

// The one value carries either the error code or the milliseconds since set_connect_timestamp, so
// on success that must have been called first. On failure, call this before another connector
// overwrites g_error_code.
int tas_context_base::notify(bool failed) {
    const auto value = failed ? g_error_code : static_cast<std::uint32_t>(tas_now_ms() - _connect_timestamp);
    const std::uint32_t ip = htonl(_current.ip);
    const auto kind = static_cast<std::uint32_t>(_type);
    const auto netio = static_cast<std::uint32_t>(get_netio_type());
    _receiver->notify_report_tracker(_hash, ip, value, kind, netio);
    _receiver->notify_log(_hash, ip, value, kind, netio);
    return 0;
}

tas_context_single::tas_context_single(int kind, std::string const& info_hash, std::uint32_t ip, std::uint16_t port,
                                       i_task_receiver* receiver, i_task_queryer* queryer, int tracker_flag,
                                       int netio_type, short tracker_remaining)
    : tas_context_base(kind, info_hash, ip, port, receiver, queryer, netio_type),
      _tracker_flag(tracker_flag),
      _tracker_remaining(tracker_remaining) {}

// The current state does the work on this context, and its result tells tas_maps whether to keep,
// replace or delete it.
int tas_context_single::execute(long now) { return _state->execute(now, this); }

// A zero ip or port means the tracker doesn't have the task: the receiver is told and the context
// keeps its endpoint.
int tas_context_single::redirect(unsigned char*, std::uint32_t ip, std::uint16_t port) {
    if (ip == 0 || port == 0) {
        _receiver->notify_task_failure(_hash, 0, "task not exist!");
        return -1;
    }
    // Must run before _current changes, as it reports the old address beside the new one.
    _receiver->notify_redirect(_hash, htonl(_current.ip), htonl(ip));
    _current = {ip, port};
    // An unsent request or half-read reply belongs to the old tracker and must not mix with the
    // new exchange.
    _send_buffer.clear();
    _recv_buffer.clear();
    _datagrams.clear();
    set_wait_time(0);
    return 0;
}

// Starts over at the configured tracker. With the list emptied, tried() is false again for
// endpoints visited in earlier rounds.
int tas_context_single::re_announce() {
    _tried.clear();
    _redirects = 0;
    _current = _origin;
    set_wait_time(0);
    return 0;
}

int tas_context_single::notify_peers(announce_notify_t const& notify) {
    return _receiver->notify_peers(_hash, notify, _tracker_flag, _tracker_remaining);
}

int tas_context_single::notify_task_state(scp_notify_t const& notify) { return _receiver->notify_task_state(notify); }

}  // namespace libvelmora::p2p
