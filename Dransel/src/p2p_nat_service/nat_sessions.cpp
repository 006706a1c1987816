// NAT traversal sessions: the two strategies, the session and the session manager.
#include "libvelmora/p2p_nat_service/nat_sessions.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/net_io/udp_header.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p_nat_service/nat_traversal_statistics.hpp"
#include "libvelmora/p2p_nat_service/relay_connect.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/nat_type.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace libvelmora::p2p {

namespace {

// The length is given explicitly, so a zero byte inside the id does not cut the text short.
std::string hex_id(utility::peer_id const& id) { return utility::id2string(std::string(id.data(), 20)); }

std::string ip_of(sockaddr_in const& a) { return utility::ip2string(a.sin_addr.s_addr); }

// The port is stored in network byte order and must be swapped for display: the bytes 0x1A 0xE1
// print as 6881.
unsigned port_of(sockaddr_in const& a) { return ntohs(a.sin_port); }

// Session ids travel as their low 32 bits.
std::uint32_t low32(std::int64_t sn) { return static_cast<std::uint32_t>(sn); }

}  // namespace

// ---- strategies ---------------------------------------------------------------------------

nat_session_strategy::nat_session_strategy(nat_session* session, std::int64_t mode)
    : session_(session), time_(utility::run_time()), mode_(mode) {}

// A zero result leaves the status alone. With any other result the next execute returns ns_failed,
// and do_run then ends the session.
void nat_session_strategy::on_proxy_message(proxy_message const& message) {
    if (message.result() == 0) return;
    status_ = ns_failed;
    if (traversal_log_on())
        traversal_log(boost::format("On proxy message failed for result : %1%|mode is %2%|") % message.result() %
                      mode_);
}

// Starts a phase with a zero resend count and a full resend_ms ahead of it.
void nat_session_strategy::clear_time_info() {
    count_ = 0;
    time_ = utility::run_time();
}

// Measured from the last clear_time_info or count_resend, whichever came later; at exactly
// resend_ms the resend is already due.
bool nat_session_strategy::is_hello_timeout() const { return utility::run_time() - time_ >= resend_ms; }

bool nat_session_strategy::is_ACK_timeout() const { return utility::run_time() - time_ >= resend_ms; }

// Reached only from the waiting branch of waiting_step, which is why the log can print ns_waiting
// as a constant.
void nat_session_strategy::fail_waiting() {
    if (traversal_log_on())
        traversal_log(
            boost::format("Traversal session timeout, session fail|mode is %1%|status is %2%|session id is %3%|") %
            mode_ % static_cast<int>(ns_waiting) % session_->get_session_id());
    status_ = ns_failed;
}

// Restarting the clock here spaces the resends by resend_ms; without it every later step would
// find the timeout passed and send again.
void nat_session_strategy::count_resend() {
    ++count_;
    time_ = utility::run_time();
}

// First phase of both strategies, driven by repeated execute calls: one step moves ns_start to
// ns_waiting, and each later step gives up, counts a resend or does nothing. In any other status
// it has no effect. start_line must take three values: address, port and session id.
void nat_session_strategy::waiting_step(char const* start_line, bool say_hello) {
    if (status_ == ns_start) {
        sockaddr_in const& to = session_->get_remote_nataddr().public_addr();
        if (traversal_log_on())
            traversal_log(boost::format(start_line) % ip_of(to) % port_of(to) % session_->get_session_id());
        // The status is set before the Hello goes out because send_message puts ns_failed there
        // when sending fails; setting ns_waiting afterwards would hide that failure.
        status_ = ns_waiting;
        clear_time_info();
        if (say_hello) session_->send_message(nat_msg_hello);
    } else if (status_ == ns_waiting) {
        // The end is checked before the resend, so the step that gives up sends no further Hello.
        if (is_over()) {
            fail_waiting();
        } else if (is_hello_timeout()) {
            // The round is counted even when say_hello is false, so a side that waits silently
            // goes through the same rounds as one that sends.
            count_resend();
            if (say_hello) session_->send_message(nat_msg_hello);
        }
    }
}

// The active side goes from ns_waiting to ns_acknowledging when the peer's Hello arrives, then
// repeats its ACK until the peer's ACK comes or the rounds run out.
std::int64_t nat_session_active_strategy::execute() {
    // Only a restricted cone NAT (type 1) lets the peer's answer in after a Hello.
    bool const say_hello = session_->get_local_nataddr().type() == utility::nt_restricted_cone;
    waiting_step("Traversal session start|remote address: %1%:%2%|session id: %3%|", say_hello);
    if (status_ == ns_acknowledging) {
        // Running out of rounds is a success here, unlike in the waiting phase: the peer's Hello
        // has already arrived, and only its ACK is missing.
        if (is_over()) {
            if (traversal_log_on())
                traversal_log(boost::format("Traversal session timeout, session succeed and status is %1%|") %
                              static_cast<int>(ns_acknowledging));
            status_ = ns_succeeded;
        } else if (is_ACK_timeout()) {
            count_resend();
            session_->send_message(nat_msg_ack);
        }
    }
    return status_;
}

// Only the first Hello changes the phase. Later ones are ignored, since execute repeats the ACK on
// its own timer. The status is set before sending so that a failed send can still turn it into
// ns_failed.
void nat_session_active_strategy::on_hello_from(sockaddr_in const&, nat_message_operator const&) {
    if (status_ != ns_waiting) return;
    status_ = ns_acknowledging;
    clear_time_info();
    session_->send_message(nat_msg_ack);
}

// An ACK that arrives before any Hello is ignored, because the status is then still ns_waiting.
void nat_session_active_strategy::on_ack_from(sockaddr_in const&, nat_message_operator const&) {
    if (status_ == ns_acknowledging) status_ = ns_succeeded;
}

// The passive side says Hello whatever its NAT type and has no acknowledging phase: the first ACK
// takes it from ns_waiting straight to ns_succeeded.
std::int64_t nat_session_passive_strategy::execute() {
    waiting_step("Traversal session start|remote address: %1%:%2%|session id is %3%|", true);
    return status_;
}

// A Hello from the peer gets no direct answer but restarts the count and the clock, so the wait is
// prolonged while the peer keeps sending.
void nat_session_passive_strategy::on_hello_from(sockaddr_in const&, nat_message_operator const&) {
    if (status_ == ns_waiting) clear_time_info();
}

// This is the second half of the exchange: the active side's ACK ends the wait here, and the ACK
// sent back lets the active side leave ns_acknowledging. The status is set first, so a failed send
// overrides the success with ns_failed.
void nat_session_passive_strategy::on_ack_from(sockaddr_in const&, nat_message_operator const&) {
    if (status_ != ns_waiting) return;
    status_ = ns_succeeded;
    session_->send_message(nat_msg_ack);
}

// ---- session -------------------------------------------------------------------------------

nat_session::nat_session(nat_session_manager* manager, utility::peer_id const& local_id,
                         utility::peer_id const& remote_id, nataddr const& local_addr, nataddr const& remote_addr,
                         std::int64_t session_id, std::int64_t mode)
    : manager_(manager),
      local_id_(local_id),
      remote_id_(remote_id),
      local_addr_(local_addr),
      remote_addr_(remote_addr),
      session_id_(session_id) {
    // Must run after the members are set, because construct_strategy reads the remote address for
    // its log line.
    construct_strategy(mode);
}

// Every mode other than ns_active gives a passive strategy.
void nat_session::construct_strategy(std::int64_t mode) {
    if (mode == ns_active)
        strategy_ = std::make_unique<nat_session_active_strategy>(this);
    else
        strategy_ = std::make_unique<nat_session_passive_strategy>(this);
    sockaddr_in const& to = remote_addr_.public_addr();
    if (traversal_log_on())
        traversal_log(
            boost::format("Create new traversal session|remote address is %1%:%2%|nat type is %3%|mode is %4%|") %
            ip_of(to) % port_of(to) % remote_addr_.type() % mode);
}

// Destruction runs one more strategy step, which may send through the manager, and reports the
// resulting status. The manager and its statistics must therefore still be alive. A session
// dropped midway is reported with its unfinished status.
nat_session::~nat_session() {
    std::int64_t const status = strategy_->execute();
    manager_->statistics().update_traversal_info(local_addr_.type(), remote_addr_.type(), status,
                                                 strategy_->get_mode());
}

std::int64_t nat_session::execute() { return strategy_->execute(); }

// Returns 0 when the message carries another session id and the session restarts under it, and 1
// when the message belongs to the current id and is passed to the strategy.
int nat_session::on_proxy_message(proxy_message const& message) {
    // Only the low 32 bits are compared, as that is all the peers exchange: 0x100000005 and 5
    // count as the same session.
    if (low32(message.sn()) != low32(session_id_)) {
        if (traversal_log_on())
            traversal_log(boost::format("NS:%1%|mode:%2% was reset by %3%|") % session_id_ % get_session_mode() %
                          message.sn());
        reset(message.nat_addr(), message.sn());
        return 0;
    }
    // This refers to the live address, not a copy. The log line has to come before
    // update_remoteaddr, or it would print the new address twice.
    sockaddr_in const& now = remote_addr_.public_addr();
    sockaddr_in const& asked = message.nat_addr().public_addr();
    if (message.result() == 0 && asked.sin_addr.s_addr != now.sin_addr.s_addr && asked.sin_port != now.sin_port) {
        if (traversal_log_on())
            traversal_log(boost::format("The remote address was reset: from %1%:%2% to %3%:%4%|session id is %5%|") %
                          ip_of(now) % port_of(now) % ip_of(asked) % port_of(asked) % session_id_);
        update_remoteaddr(asked);
        // Back at ns_start, the next execute greets the new address with a fresh count and clock.
        // The call below does not undo this, since the result is zero in this branch.
        strategy_->set_status(ns_start);
    }
    strategy_->on_proxy_message(message);
    return 1;
}

// Restarts the session under a new id and address but keeps the strategy object, so the mode does
// not change. The old id is remembered before it is overwritten, because the peer may still send
// messages that carry it.
void nat_session::reset(nataddr const& remote_addr, std::int64_t session_id) {
    add_known_id(session_id_);
    remote_addr_ = remote_addr;
    session_id_ = session_id;
    strategy_->set_status(ns_start);
}

// Keeps a bounded list of distinct ids, oldest first. An id already listed keeps its place, so
// seeing it again does not delay its removal.
void nat_session::add_known_id(std::int64_t sn) {
    std::uint32_t const id = low32(sn);
    if (std::find(earlier_ids_.begin(), earlier_ids_.end(), id) != earlier_ids_.end()) return;
    if (earlier_ids_.size() >= known_ids_kept) earlier_ids_.erase(earlier_ids_.begin());
    earlier_ids_.push_back(id);
}

// Accepts the current id or a remembered one; without the latter, messages already on their way
// during a reset would be refused.
bool nat_session::knows_id(std::uint32_t sn) const {
    return sn == low32(session_id_) || std::find(earlier_ids_.begin(), earlier_ids_.end(), sn) != earlier_ids_.end();
}

// A message must pass three checks, on type, sender and session id, before it may change the
// remote address or reach the strategy.
void nat_session::on_recv_from(sockaddr_in const& from, nat_message_operator const& message) {
    std::uint16_t const type = message.type();
    if (type != nat_msg_hello && type != nat_msg_ack) return;
    if (traversal_log_on())
        traversal_log(boost::format(type == nat_msg_hello
                                        ? "Receive Hello message, from remote address %1%:%2%|session id is %3%|"
                                        : "[Receive ACK message, from remote address %1%:%2%|session id is %3%|") %
                      ip_of(from) % port_of(from) % session_id_);
    // The two ids are named from the sender's point of view: send_message fills in its own id as
    // local, so on arrival the local id is the peer's.
    utility::peer_id const sender = message.local_peer_id();
    if (sender != remote_id_) {
        if (traversal_log_on())
            traversal_log(boost::format("Peer id is different|local : %1%|remote : %2%|") % hex_id(remote_id_) %
                          hex_id(sender));
        return;
    }
    if (!knows_id(message.sn())) {
        if (traversal_log_on())
            traversal_log(boost::format("Unknown session id %1% from %2%:%3%|session id is %4%|") % message.sn() %
                          ip_of(from) % port_of(from) % session_id_);
        return;
    }
    // The source of an accepted message becomes the target of later sends, as a NAT may use
    // another port than the one announced. It is stored before the handlers run because the ACK
    // they send goes to this address.
    update_remoteaddr(from);
    if (type == nat_msg_hello)
        strategy_->on_hello_from(from, message);
    else
        strategy_->on_ack_from(from, message);
}

int nat_session::send_message(std::uint16_t type) { return send_message(type, remote_addr_.public_addr()); }

int nat_session::send_message(std::uint16_t type, sockaddr_in const& to) {
    nat_message_operator op;
    op.type(type).local_peer_id(local_id_).remote_peer_id(remote_id_).sn(session_id_);
    // An ACK also tells the peer the address it was sent to, copied in network byte order.
    if (type == nat_msg_ack) op.remote_ip(to.sin_addr.s_addr).remote_port(to.sin_port);
    // Comes last, once every field is filled in; a field changed after this would no longer match
    // the checksum.
    op.crc();
    if (traversal_log_on())
        traversal_log(boost::format(type == nat_msg_hello
                                        ? "Send Hello message to remote address: %1%:%2%|session id is %3%|"
                                        : "Send ACK message to remote address: %1%:%2%|session id is %3%|") %
                      ip_of(to) % port_of(to) % session_id_);
    int const result =
        manager_->send(reinterpret_cast<char const*>(&op.message()), to, static_cast<int>(sizeof(nat_message)), 0);
    if (result != 0) {
        // A failed send ends the session: do_run picks up ns_failed from a following step. Callers
        // must therefore set their own status before sending, not after.
        strategy_->set_status(ns_failed);
        if (traversal_log_on()) traversal_log(boost::format("Send message failed for result : %1%|") % result);
    }
    return result;
}

// Only the public address is replaced; the remote NAT type stays as it was.
void nat_session::update_remoteaddr(sockaddr_in const& addr) {
    sockaddr_in& pub = remote_addr_.public_addr();
    pub.sin_family = AF_INET;
    pub.sin_addr = addr.sin_addr;
    pub.sin_port = addr.sin_port;
}

// ---- manager -------------------------------------------------------------------------------

std::uint64_t crc_peerid(utility::peer_id const& id) {
    // Folds the first 16 bytes into one 64-bit key. Later bytes play no part, so ids that differ
    // only there share a key. The memcpy calls avoid unaligned reads.
    std::uint64_t w0 = 0;
    std::uint64_t w1 = 0;
    std::memcpy(&w0, id.data(), 8);
    std::memcpy(&w1, id.data() + 8, 8);
    return w0 ^ w1;
}

nat_session_manager* nat_session_manager::instance() {
    static std::once_flag once;
    static nat_session_manager* made = nullptr;
    // Never deleted: the relay and network threads may hand items to it until the
    // process ends.
    std::call_once(once, [] { made = new nat_session_manager; });
    return made;
}

nat_session_manager::nat_session_manager(nat_traversal_statistics* statistics)
    : statistics_(statistics != nullptr ? statistics : nat_traversal_statistics::instance()) {
    // Attaching comes last, because payloads may arrive from the network as soon as it is done.
    net_io::attach2net_subject(this);
}

nat_session_manager::~nat_session_manager() { terminate(); }

// State 2 is final here: connect and handle_proxy refuse work, and attach_if_detached does not
// attach again. Waiting sinks are forgotten without a call. The sessions are destroyed while the
// manager is still attached, since their last step may send.
void nat_session_manager::terminate() {
    {
        std::lock_guard lock(table_lock_);
        run_state_ = 2;
        requests_.clear();
        sessions_.clear();
    }
    detach2sub();
}

void nat_session_manager::attach_if_detached() {
    // Network I/O may have started after this manager was made, or restarted since.
    if (run_state_ == 1 && attached_subject() == nullptr) net_io::attach2net_subject(this);
}

int nat_session_manager::get_observerid() const { return net_io::observer_nat_sessions; }

// Only checks, copies and queues the message; do_run handles it later. The network side thus takes
// just the queue lock and does not wait for session work. Returns -1 for a missing sender address
// or an unreadable payload.
int nat_session_manager::on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len, std::uint8_t, int) {
    if (from == nullptr) return -1;
    nat_message message;
    // The length is capped before the cast: 0x80000000 would otherwise become a negative int.
    if (read_traversal_payload(payload, static_cast<int>(std::min<std::uint32_t>(len, 0x7fffffff)), message) != 0)
        return -1;
    {
        std::lock_guard lock(queue_lock_);
        message_queue_.emplace_back(message, *from);
    }
    // Rung after the queue lock is released, so the woken thread does not run straight into it.
    p2p::service_wake_line().ring();
    return 0;
}

int nat_session_manager::send(char const* data, sockaddr_in const& to, int len, int) {
    // The header and the data share the 512-byte buffer below, so max_payload must leave room for
    // the header.
    if (data == nullptr || len < 0 || static_cast<std::size_t>(len) > max_payload) return -1;
    char buf[512] = {};
    session_msg_header const header(1);
    std::memcpy(buf, header.bytes, sizeof header.bytes);
    std::memcpy(buf + sizeof header.bytes, data, static_cast<std::size_t>(len));
    return net_io::net_io_observer::send(buf, static_cast<std::uint32_t>(len) + sizeof header.bytes, &to, 0) == 0
               ? 0
               : -1;
}

utility::peer_id nat_session_manager::own_peer_id() {
    std::string const id = p2p_service_manager::instance()->get_global_peer_id();
    return utility::peer_id(id.data(), static_cast<unsigned>(id.size()));
}

nataddr nat_session_manager::own_nataddr() { return get_nat_detector()->nat_addr(); }

std::int64_t nat_session_manager::relay_request(utility::peer_id const& remote, nataddr const& own,
                                                std::string const& infohash, nataddr const& remote_addr) {
    return proxy_connect_user(remote, own, infohash, ns_active, remote_addr);
}

// The setting is read on first use and then kept, so a later change to the configuration has no
// effect on this manager.
int nat_session_manager::max_sessions() {
    std::lock_guard lock(table_lock_);
    if (!max_sessions_)
        max_sessions_ = logger::config::lvalue_of(logger::config::nat_sessions_max_sessions, 30);
    return *max_sessions_;
}

// Returns false, without keeping the sink, when the sink is null, the id is invalid, the manager
// is not running, a request for this peer is pending or the relay request is refused.
bool nat_session_manager::connect(utility::peer_id const& remote, std::string const& infohash,
                                  nat_session_sink* sink) {
    if (sink == nullptr || !remote.is_valid()) return false;
    // Held for the whole call, while proxy_request and max_sessions lock it again, so table_lock_
    // has to be a recursive mutex.
    std::lock_guard lock(table_lock_);
    if (run_state_ != 1) return false;
    if (requests_.count(remote) != 0) {
        if (traversal_log_on())
            traversal_log(boost::format("Connecting to peer %1% has already started|") % hex_id(remote));
        return false;
    }
    if (!proxy_request(remote, infohash, sink->remote_addr())) return false;
    // The sink is stored only after the request was accepted, so a refusal leaves no entry behind.
    // The lock is still held, so do_run cannot finish the new session before its sink is known.
    requests_[remote] = sink;
    return true;
}

bool nat_session_manager::proxy_request(utility::peer_id const& remote, std::string const& infohash,
                                        nataddr const& remote_addr) {
    std::lock_guard lock(table_lock_);
    nataddr const own = own_nataddr();
    if (!own.is_valid()) {
        if (traversal_log_on()) traversal_log(boost::format("Traversal session aborted the request for invalid address|"));
        return false;
    }
    // Strictly greater: with a cap of 30 a 31st session still starts.
    if (sessions_.size() > static_cast<std::size_t>(std::max(0, max_sessions()))) {
        if (traversal_log_on())
            traversal_log(boost::format("NS:0 %1% failed for nat sessions limit|") % hex_id(remote));
        return false;
    }
    std::int64_t const sn = relay_request(remote, own, infohash, remote_addr);
    auto found = sessions_.find(remote);
    if (found != sessions_.end()) {
        // The running (passive) session stays; the peer may answer under this sn.
        found->second->add_known_id(sn);
        return true;
    }
    sessions_.emplace(remote,
                      std::make_unique<nat_session>(this, own_peer_id(), remote, own, remote_addr, sn, ns_active));
    // A new session needs its first step soon; the ring wakes the service, and next_due then
    // reports work at once.
    p2p::service_wake_line().ring();
    return true;
}

// Queues a copy for do_run, so the caller does not wait for the session tables.
void nat_session_manager::on_req_connecting(proxy_message const& message) {
    {
        std::lock_guard lock(queue_lock_);
        proxy_queue_.push_back(message);
    }
    p2p::service_wake_line().ring();
}

// The earliest possible time means that do_run has work now; otherwise the next statistics report
// sets the time. Any open session counts as work, since its timeouts are noticed only when it is
// stepped.
platform::Clock::steady_time nat_session_manager::next_due() {
    {
        std::lock_guard queue(queue_lock_);
        if (!proxy_queue_.empty() || !message_queue_.empty()) return platform::Clock::steady_time::min();
    }
    // Taken only after the queue lock is released. do_run takes the queue lock while holding this
    // one, so nesting them the other way round here could deadlock.
    std::lock_guard lock(table_lock_);
    if (!sessions_.empty() || (run_state_ == 1 && attached_subject() == nullptr))
        return platform::Clock::steady_time::min();
    // The report fires once its timer exceeds the interval: a millisecond after it.
    auto const left = std::chrono::milliseconds(
        static_cast<std::int64_t>((report_interval_s - statistics_timer_.elapsed()) * 1000.0) + 1);
    // With 2.5 seconds left, the wait is 2501 ms. An overdue report gives a negative value, which
    // is raised to zero.
    return platform::clock().now() + std::max(left, std::chrono::milliseconds(0));
}

bool nat_session_manager::has_received(utility::peer_id const& sender, std::int64_t sn, std::int64_t mode,
                                       std::int64_t result) {
    // Besides testing, this records the message, so a second call with the same sender and id
    // returns true. Mode and result serve the log only: a message that differs just in those is a
    // duplicate too.
    std::lock_guard lock(table_lock_);
    std::uint64_t const key = crc_peerid(sender);
    for (auto const& [k, s] : history_) {
        if (k == key && s == sn) {
            if (traversal_log_on())
                traversal_log(boost::format("Duplicate proxy-msg:%1%|mdresult %3%-%4% from %2%|") % sn %
                              hex_id(sender) % mode % result);
            return true;
        }
    }
    // New entries go in front and the oldest drops off the back. With a cap of 30 the list settles
    // at 31 entries, since one is removed only when the size is already above the cap.
    if (history_.size() > static_cast<std::size_t>(std::max(0, max_sessions()))) history_.pop_back();
    history_.emplace_front(key, sn);
    return false;
}

void nat_session_manager::handle_proxy(proxy_message const& message) {
    std::lock_guard lock(table_lock_);
    if (run_state_ == 2) return;
    utility::peer_id const& sender = message.local_peer_id();
    if (has_received(sender, message.sn(), message.mode(), message.result())) return;
    // Ids are named from the sender's side, so the remote id in the message has to be our own.
    if (message.remote_peer_id() != own_peer_id()) {
        if (traversal_log_on())
            traversal_log(boost::format("On request connecting failed|wrong id.%1%|") % pm_to_str(message));
        return;
    }
    // Only an active request with a zero result opens a passive session. Any other message from a
    // peer without a session falls through to find_session, finds nothing and is dropped.
    if (sessions_.count(sender) == 0 && message.mode() == ns_active && message.result() == 0) {
        nataddr const own = own_nataddr();
        if (!own.is_valid()) {
            if (traversal_log_on())
                traversal_log(boost::format("Traversal session aborted the request for invalid address|"));
            return;
        }
        // Each passive session sends Hellos to an address the requester names: no more
        // of them than the cap allows.
        if (sessions_.size() > static_cast<std::size_t>(std::max(0, max_sessions()))) {
            if (traversal_log_on())
                traversal_log(boost::format("NS:%1% %2% passive session refused for nat sessions limit|") %
                              message.sn() % hex_id(sender));
            return;
        }
        sessions_.emplace(sender, std::make_unique<nat_session>(this, own_peer_id(), sender, own, message.nat_addr(),
                                                                message.sn(), ns_passive));
    }
    // Serves existing and new sessions alike. A new one was built from this same message, so id
    // and address agree and it is not restarted.
    if (nat_session* session = find_session(sender)) session->on_proxy_message(message);
}

void nat_session_manager::handle_nat_message(nat_message const& message, sockaddr_in const& from) {
    std::lock_guard lock(table_lock_);
    nat_message_operator const op(message);
    // Messages from peers without a session are dropped here; the lookup uses the sender's id.
    if (nat_session* session = find_session(op.local_peer_id())) session->on_recv_from(from, op);
}

void nat_session_manager::do_run() {
    std::list<proxy_message> proxies;
    {
        // Swapping empties the queue in one move, so threads that add messages are held up only
        // briefly.
        std::lock_guard lock(queue_lock_);
        proxies.swap(proxy_queue_);
    }
    std::list<std::pair<nat_message, sockaddr_in>> messages;
    // Keys first: a sink told of an outcome may close or start other traversals.
    std::vector<utility::peer_id> keys;
    {
        std::lock_guard lock(table_lock_);
        attach_if_detached();
        for (proxy_message const& pm : proxies) handle_proxy(pm);
        {
            std::lock_guard queue(queue_lock_);
            // Taken after the proxy messages are handled, so a Hello that arrived meanwhile is
            // delivered in this round and finds the session they opened.
            messages.swap(message_queue_);
        }
        for (auto const& [message, from] : messages) handle_nat_message(message, from);
        keys.reserve(sessions_.size());
        for (auto const& entry : sessions_) keys.push_back(entry.first);
    }
    for (utility::peer_id const& key : keys) {
        // The session steps and, once it ended, leaves the tables under the lock; its
        // sink is told after the lock is let go.
        outcome told;
        {
            std::lock_guard lock(table_lock_);
            nat_session* session = find_session(key);
            // The lock is released between peers, so a session listed in keys may have been closed
            // by a sink or another thread.
            if (session == nullptr) continue;
            std::int64_t const status = session->execute();
            if (status != ns_succeeded && status != ns_failed) continue;
            // Address and type are copied because take_outcome destroys the session they come
            // from.
            sockaddr_in const remote = session->get_remote_nataddr().public_addr();
            int const remote_type = session->get_remote_nataddr().type();
            if (traversal_log_on())
                traversal_log(boost::format(status == ns_succeeded
                                                ? "Traversal session availed, remote id: %1%|remote address: %2%:%3%|"
                                                  "session id: %4%|ltype: %5%|rtype: %6%|mode: %7%|"
                                                : "Traversal session failed, remote id: %1%|remote address: %2%:%3%|"
                                                  "session id: %4%|ltype: %5%|rtype: %6%|mode: %7%|") %
                              hex_id(key) % ip_of(remote) % port_of(remote) % session->get_session_id() %
                              session->get_local_nataddr().type() % remote_type % session->get_session_mode());
            told = take_outcome(key, status == ns_succeeded, remote, remote_type);
        }
        tell(told);
    }

    bool report = false;
    {
        std::lock_guard lock(table_lock_);
        // Test and restart happen under one lock, so overlapping calls cannot both send a report.
        // The report itself goes out after the lock is released.
        if (statistics_timer_.elapsed() > report_interval_s) {
            statistics_timer_.restart();
            report = true;
        }
    }
    if (report) statistics_->labin_reporter_traversalinfo(own_nataddr().type());
}

// Removes the request and session without telling the sink. The table lock is released before the
// wait below, because a sink still running on another thread may need it to call back into the
// manager.
void nat_session_manager::close(utility::peer_id const& remote) {
    {
        std::lock_guard lock(table_lock_);
        requests_.erase(remote);
        drop_session(remote);
    }
    // A sink being told of this peer's outcome on another thread is still in use: its
    // owner may delete it once close returns.
    std::unique_lock lock(delivery_lock_);
    // Deliveries on the calling thread are left out: a sink that calls close from its own callback
    // would otherwise wait for itself forever.
    delivered_.wait(lock, [&] {
        return std::none_of(in_delivery_.begin(), in_delivery_.end(), [&](auto const& d) {
            return d.first == remote && d.second != std::this_thread::get_id();
        });
    });
}

void nat_session_manager::drop_session(utility::peer_id const& remote) {
    std::lock_guard lock(table_lock_);
    auto found = sessions_.find(remote);
    if (found == sessions_.end()) return;
    // Out of the table before it is destroyed: its last step may send.
    std::unique_ptr<nat_session> session = std::move(found->second);
    sessions_.erase(found);
    // Runs the destructor with the table lock still held, including its last step and the
    // statistics update.
    session.reset();
}

// The pointer stays valid only while the caller itself holds table_lock_; once that is released,
// another thread may drop the session.
nat_session* nat_session_manager::find_session(utility::peer_id const& remote) {
    std::lock_guard lock(table_lock_);
    auto found = sessions_.find(remote);
    return found == sessions_.end() ? nullptr : found->second.get();
}

nat_session_sink* nat_session_manager::find_connecting_request(utility::peer_id const& remote) {
    std::lock_guard lock(table_lock_);
    auto found = requests_.find(remote);
    return found == requests_.end() ? nullptr : found->second;
}

// Removes everything kept for the peer and returns what its sink must be told. Without a
// registered sink, as for a session the peer opened, the outcome has a null sink and tell does
// nothing.
nat_session_manager::outcome nat_session_manager::take_outcome(utility::peer_id const& remote, bool succeeded,
                                                                sockaddr_in const& addr, int remote_type) {
    std::lock_guard lock(table_lock_);
    outcome told;
    auto const found = requests_.find(remote);
    if (found != requests_.end() && found->second != nullptr) {
        told.sink = found->second;
        told.succeeded = succeeded;
        told.addr = addr;
        told.remote_type = remote_type;
        told.remote = remote;
        // The delivery is recorded while the table lock is still held. Otherwise close could run
        // between the two steps, see neither request nor delivery, and return while the sink is
        // about to be called.
        std::lock_guard delivery(delivery_lock_);
        in_delivery_.emplace_back(remote, std::this_thread::get_id());
    }
    requests_.erase(remote);
    drop_session(remote);
    return told;
}

// Must be called without the table lock, since the sink may call back into the manager or take its
// time.
void nat_session_manager::tell(outcome const& told) {
    if (told.sink == nullptr) return;
    struct delivery_end {
        nat_session_manager& manager;
        utility::peer_id const& remote;
        // As a destructor this also runs when the sink throws, so a thread waiting in close is not
        // left hanging.
        ~delivery_end() {
            {
                std::lock_guard lock(manager.delivery_lock_);
                auto& in = manager.in_delivery_;
                // Removes a single entry for this peer and thread, so an outer delivery of the
                // same pair stays recorded.
                auto const it = std::find(in.begin(), in.end(), std::pair(remote, std::this_thread::get_id()));
                if (it != in.end()) in.erase(it);
            }
            manager.delivered_.notify_all();
        }
    } const end{*this, told.remote};
    if (told.succeeded)
        told.sink->on_avail(told.addr, told.remote_type);
    else
        told.sink->on_fail(told.remote_type);
}

// Ends the traversal with a given address, without waiting for the session's own steps, and tells
// the sink on the calling thread.
void nat_session_manager::on_avail(utility::peer_id const& remote, sockaddr_in const& addr, int remote_type) {
    tell(take_outcome(remote, true, addr, remote_type));
}

// The empty address is just a filler: tell passes only the NAT type on after a failure.
void nat_session_manager::on_fail(utility::peer_id const& remote, int remote_type) {
    tell(take_outcome(remote, false, sockaddr_in{}, remote_type));
}

std::size_t nat_session_manager::session_count() {
    std::lock_guard lock(table_lock_);
    return sessions_.size();
}

std::size_t nat_session_manager::history_size() {
    std::lock_guard lock(table_lock_);
    return history_.size();
}

}  // namespace libvelmora::p2p
