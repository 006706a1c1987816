// NAT traversal sessions: UDP hole punching between two peers of the engine's own
// network. The connector asks for a peer (`connect`); the manager sends a connect
// request through the relay (relay_connect.hpp) and starts an active session; the peer
// gets the request delivered and starts a passive one. Both send Hello to the other's
// public endpoint and answer with ACK (nat_message.hpp) until both have heard each
// other or give up; the connector's sink is told the endpoint the peer was heard
// from (`on_avail`) or the failure (`on_fail`). Every ended session is counted in the
// traversal statistics, reported every 600 s.
//
// Session status: 1 start, 2 waiting (Hello sent or expected), 3 acknowledging (the
// active side heard the peer's Hello and sends ACK), 4 succeeded, 5 failed. Mode 1
// active (this side asked), 2 passive. Each waiting phase resends every 3000 ms and
// ends after the third resend (about 9 s): the active side fails in status 2 and
// succeeds in status 3 (it heard the peer), the passive side fails. The active side
// sends Hello only when its own NAT type is 1 (restricted cone); the passive side
// always does.
//
// A session takes Hello and ACK only with a session id it knows (low 32 bits): its
// own, the ids it was reset from, and the sn of a request this side sent to the same
// peer while the session ran (two peers asking each other at once end up with each
// other's ids). Others change nothing: a stranger who knows both peer ids but no
// session id cannot move a session's remote address. The wire stays as it is (no
// nonce: peers speak it unchanged).
//
// The manager is network I/O observer 2048 on the shared UDP port. Setting 33
// `nat_sessions_max_sessions` (default 30, read once per manager) caps the session
// table (a connect is refused while more sessions than that run, and so is a passive
// session for a delivered request) and the history of delivered requests used to drop
// duplicates (key: `crc_peerid` of the sender, sn).
//
// Log module 13, "[nattraversal component]" (setting 146 enable_travel_dump).
//
// Threads: `do_run` runs on the p2p service thread (every 20 ms, on the engine clock);
// `connect` and `close` come from the connectors on that thread, and `close` also from
// a connector deleted on the scheduler's thread when a task cancels its attempts: the
// tables (requests, sessions, history) are guarded by the table lock. An ended
// session leaves the tables under the lock, and its sink is told after the lock is
// let go (a sink may connect, close or ask the manager anything from its call); a
// `close` of that peer on another thread waits until the sink's call has returned, so
// the connector that owns the sink is never deleted under it. The relay thread (`on_req_connecting`) and the network
// reactor (`on_recv`) only append to their queue under the queue lock, which is never
// held while another lock is taken. Lock order: connector manager, table lock, relay
// manager. The singleton is made once (std::call_once) and kept for the process.
#pragma once

#include "libvelmora/global_info/peer_id.hpp"
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p_nat_detector/nat_message.hpp"
#include "libvelmora/p2p_nat_detector/nat_records.hpp"
#include "libvelmora/utility/timer.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <list>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace libvelmora::p2p {

class nat_session;
class nat_session_manager;
class nat_traversal_statistics;

enum nat_session_status : std::int64_t {
    ns_start = 1,
    ns_waiting = 2,
    ns_acknowledging = 3,
    ns_succeeded = 4,
    ns_failed = 5,
};

enum nat_session_mode : std::int64_t { ns_active = 1, ns_passive = 2 };

// One session's state machine. The session owns it.
class nat_session_strategy {
public:
    static constexpr std::int64_t resend_ms = 3000;
    static constexpr std::int64_t max_resends = 3;

    nat_session_strategy(nat_session* session, std::int64_t mode);
    virtual ~nat_session_strategy() = default;
    nat_session_strategy(nat_session_strategy const&) = delete;
    nat_session_strategy& operator=(nat_session_strategy const&) = delete;

    // A Hello or ACK from `from` (the session has checked its peer id and session id
    // and taken `from` as the remote address).
    virtual void on_hello_from(sockaddr_in const& from, nat_message_operator const& message) = 0;
    virtual void on_ack_from(sockaddr_in const& from, nat_message_operator const& message) = 0;
    // A relay request for the session: a non-zero result fails it.
    virtual void on_proxy_message(proxy_message const& message);
    // One step; the status afterwards.
    virtual std::int64_t execute() = 0;

    std::int64_t get_mode() const { return mode_; }
    std::int64_t get_status() const { return status_; }
    void set_status(std::int64_t status) { status_ = status; }
    std::int64_t count() const { return count_; }
    // count = 0, time = now.
    void clear_time_info();
    // Three resends or more.
    bool is_over() const { return count_ >= max_resends; }
    // At least 3000 ms since the last (re)send.
    bool is_hello_timeout() const;
    bool is_ACK_timeout() const;

protected:
    // Logs the timeout line of a waiting phase and fails.
    void fail_waiting();
    // Resend bookkeeping of one phase: count + 1, time = now.
    void count_resend();
    // Statuses 1 and 2, the same for both strategies: start (log `start_line`, status 2,
    // a Hello when `say_hello`), then a resend every 3000 ms and failure after the third.
    void waiting_step(char const* start_line, bool say_hello);

    nat_session* session_;
    std::int64_t status_ = ns_start;
    std::int64_t count_ = 0;
    std::int64_t time_;
    std::int64_t mode_;
};

// Mode 1: Hello only with own NAT type 1; the peer's Hello moves it to ACK.
class nat_session_active_strategy : public nat_session_strategy {
public:
    explicit nat_session_active_strategy(nat_session* session) : nat_session_strategy(session, ns_active) {}
    void on_hello_from(sockaddr_in const& from, nat_message_operator const& message) override;
    void on_ack_from(sockaddr_in const& from, nat_message_operator const& message) override;
    std::int64_t execute() override;
};

// Mode 2: Hellos until the peer's ACK, each peer Hello restarting the resends.
class nat_session_passive_strategy : public nat_session_strategy {
public:
    explicit nat_session_passive_strategy(nat_session* session) : nat_session_strategy(session, ns_passive) {}
    void on_hello_from(sockaddr_in const& from, nat_message_operator const& message) override;
    void on_ack_from(sockaddr_in const& from, nat_message_operator const& message) override;
    std::int64_t execute() override;
};

// One traversal towards one peer, owned by the manager's session table.
class nat_session {
public:
    // How many earlier session ids a session keeps taking messages for.
    static constexpr std::size_t known_ids_kept = 8;

    nat_session(nat_session_manager* manager, utility::peer_id const& local_id, utility::peer_id const& remote_id,
                nataddr const& local_addr, nataddr const& remote_addr, std::int64_t session_id, std::int64_t mode);
    // Runs one more step and counts the session with the status it returns.
    virtual ~nat_session();
    nat_session(nat_session const&) = delete;
    nat_session& operator=(nat_session const&) = delete;

    std::int64_t execute();
    // 0 when the request restarted the session (new sn), else 1.
    int on_proxy_message(proxy_message const& message);
    // New remote record and session id (the old id stays known); status 1.
    void reset(nataddr const& remote_addr, std::int64_t session_id);
    // A checked Hello or ACK from `from`.
    void on_recv_from(sockaddr_in const& from, nat_message_operator const& message);
    // Hello (1) or ACK (2) to the remote public address, or to `to`: the manager's send
    // result; a failure sets status 5.
    int send_message(std::uint16_t type);
    int send_message(std::uint16_t type, sockaddr_in const& to);
    void update_remoteaddr(sockaddr_in const& addr);
    // A request this side sent to the peer while the session ran: its sn is known.
    void add_known_id(std::int64_t sn);
    // Whether a message with this session id (low 32 bits) belongs to the session.
    bool knows_id(std::uint32_t sn) const;

    std::int64_t get_session_mode() const { return strategy_->get_mode(); }
    std::int64_t get_session_id() const { return session_id_; }
    std::int64_t get_status() const { return strategy_->get_status(); }
    nataddr const& get_local_nataddr() const { return local_addr_; }
    nataddr const& get_remote_nataddr() const { return remote_addr_; }
    utility::peer_id const& get_remote_peerid() const { return remote_id_; }
    nat_session_strategy& strategy() { return *strategy_; }

private:
    void construct_strategy(std::int64_t mode);

    nat_session_manager* manager_;
    utility::peer_id local_id_;
    utility::peer_id remote_id_;
    nataddr local_addr_;
    nataddr remote_addr_;
    std::int64_t session_id_;
    std::vector<std::uint32_t> earlier_ids_;  // newest last, at most known_ids_kept
    std::unique_ptr<nat_session_strategy> strategy_;
};

// The exclusive-or of the peer id's first 16 bytes read as two 64-bit words.
std::uint64_t crc_peerid(utility::peer_id const& id);

class nat_session_manager : public net_io::net_io_observer, public nat_sessions {
public:
    static constexpr std::size_t max_payload = 496;
    static constexpr double report_interval_s = 600.0;

    // The process's manager, made at first use.
    static nat_session_manager* instance();

    // Registers with network I/O (when it runs; a pass tries again while detached) and
    // starts the statistics timer.
    explicit nat_session_manager(nat_traversal_statistics* statistics = nullptr);
    // terminate, then leaves network I/O.
    ~nat_session_manager() override;
    nat_session_manager(nat_session_manager const&) = delete;
    nat_session_manager& operator=(nat_session_manager const&) = delete;

    // Run state 2: sessions closed without telling their sinks, requests forgotten,
    // delivered requests ignored from now on; leaves network I/O.
    void terminate();

    // Network I/O observer 2048.
    int get_observerid() const override;
    using net_io::net_io_observer::on_recv;
    // A traversal payload (reactor thread): a checked message is queued (0), anything
    // else dropped (-1).
    int on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len, std::uint8_t encrypted,
                int error) override;
    using net_io::net_io_observer::send;
    // Sends the session header and `len` data bytes (at most 496) unscrambled to `to`:
    // 0 when queued, -1 when not. `mode` is not used.
    virtual int send(char const* data, sockaddr_in const& to, int len, int mode);

    // nat_sessions
    void do_run() override;
    // Now while a message or request is queued, a traversal runs or the manager waits to
    // attach to network I/O; else the traversal report's deadline.
    platform::Clock::steady_time next_due() override;
    bool connect(utility::peer_id const& remote, std::string const& infohash, nat_session_sink* sink) override;
    void close(utility::peer_id const& remote) override;

    bool proxy_request(utility::peer_id const& remote, std::string const& infohash, nataddr const& remote_addr);
    // A delivered relay request (relay thread): queued.
    void on_req_connecting(proxy_message const& message);
    // True for a (sender, sn) already in the history; else records it.
    bool has_received(utility::peer_id const& sender, std::int64_t sn, std::int64_t mode, std::int64_t result);
    void handle_proxy(proxy_message const& message);
    void handle_nat_message(nat_message const& message, sockaddr_in const& from);

    void drop_session(utility::peer_id const& remote);
    nat_session* find_session(utility::peer_id const& remote);
    nat_session_sink* find_connecting_request(utility::peer_id const& remote);
    // The traversal to the peer ended: its request and session leave the tables, then
    // its sink (if it has one) is told, without the table lock.
    void on_avail(utility::peer_id const& remote, sockaddr_in const& addr, int remote_type);
    void on_fail(utility::peer_id const& remote, int remote_type);

    std::size_t session_count();
    std::size_t history_size();
    int run_state() const { return run_state_; }
    nat_traversal_statistics& statistics() { return *statistics_; }
    // The cap (setting 33), read at the first call.
    int max_sessions();

    // What the sessions need of the engine: its peer id and NAT record.
    virtual utility::peer_id own_peer_id();
    virtual nataddr own_nataddr();

protected:
    // Sends the relay request of proxy_request; its sn.
    virtual std::int64_t relay_request(utility::peer_id const& remote, nataddr const& own,
                                       std::string const& infohash, nataddr const& remote_addr);

private:
    // An ended traversal's news for its sink.
    struct outcome {
        nat_session_sink* sink = nullptr;
        utility::peer_id remote{nullptr, 0};
        bool succeeded = false;
        sockaddr_in addr{};
        int remote_type = 0;
    };
    void attach_if_detached();
    // Under the table lock: takes the peer's sink and marks its call as in progress,
    // forgets the request and drops the session.
    outcome take_outcome(utility::peer_id const& remote, bool succeeded, sockaddr_in const& addr, int remote_type);
    // Tells the sink (none: nothing), then ends the mark.
    void tell(outcome const& told);

    nat_traversal_statistics* statistics_;
    std::recursive_mutex queue_lock_;  // the two queues
    std::list<proxy_message> proxy_queue_;
    std::list<std::pair<nat_message, sockaddr_in>> message_queue_;

    std::recursive_mutex table_lock_;  // everything below
    std::map<utility::peer_id, nat_session_sink*> requests_;
    std::map<utility::peer_id, std::unique_ptr<nat_session>> sessions_;
    std::list<std::pair<std::uint64_t, std::int64_t>> history_;  // newest first
    std::optional<int> max_sessions_;
    utility::timer statistics_timer_;
    int run_state_ = 1;

    std::mutex delivery_lock_;  // in_delivery_; taken last, no other lock is taken under it
    std::condition_variable delivered_;
    // The sinks' calls in progress: the peer and the thread telling it.
    std::vector<std::pair<utility::peer_id, std::thread::id>> in_delivery_;
};

}  // namespace libvelmora::p2p
