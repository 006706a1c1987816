// The peer tracker worker and its trackers (see peer_tracker_worker.hpp).
#include "libvelmora/p2p/peer_tracker_worker.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/p2p/tas_reactor.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"
#include "log_line.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace libvelmora::p2p {

// Runs the tracker connections on a thread of their own. Callers put reports, removals, new client
// records and server addresses into queues under queue_lock_; each pass of run() looks up the
// tracker hosts when needed, moves the queues into the inner object and drives its handlers. The
// inner object keeps one handler per address and port, retries a stopped one, switches it between
// UDP and TCP and finally drops it. It has no lock of its own, so it belongs to the worker thread
// from initial() until destroy() has stopped that thread.
signed char const try_time_interval[4] = {10, 30, 50, 100};

namespace {

constexpr int ptv_worker_log = 25;  // "[ptv component]"

// The run time is cut to 32 bits and wraps. Unsigned subtraction still gives the right gap across
// the wrap: from 4294967290 to 4 is 10.
std::uint32_t ptv_now_ms() { return static_cast<std::uint32_t>(utility::run_time()); }

struct ptv_tracker_host {
    std::string host;
    std::uint16_t port;
};

// A peer tracker host of the "deployment" settings.
ptv_tracker_host peer_tracker_host(wchar_t const* host_key, wchar_t const* port_key, std::uint16_t default_port) {
    namespace dep = logger::deployment;
    // 0xFFFF is passed as the upper bound so that the port fits the 16-bit cast.
    return {dep::value_of(host_key), static_cast<std::uint16_t>(dep::positive_value_of(port_key, default_port, 0xFFFF))};
}

}  // namespace

// ---- the trackers ---------------------------------------------------------------------

peer_tracker_worker_imp::peer_tracker_worker_imp() : udp_subject_(std::make_unique<peer_tracker_udp_subject>()) {
    udp_subject_->initial(this);
}

peer_tracker_worker_imp::~peer_tracker_worker_imp() {
    // The handlers go before the subject they send through.
    handlers_.clear();
}

void peer_tracker_worker_imp::initial(i_ptvisitor_querier* querier, i_ptvisitor_notifier* notifier,
                                      local_client_info const& info) {
    querier_ = querier;
    notifier_ = notifier;
    local_info_ = info;
}

// The pointer is good only until the entry is erased in handle_finish_connect(). The port goes
// into the key unconverted, so callers passing sin_port need it in the same form as
// server_info::port.
handle_info* peer_tracker_worker_imp::find(std::uint32_t ip, std::uint16_t port) {
    auto it = handlers_.find(get_ip_port_key(ip, port));
    return it == handlers_.end() ? nullptr : &it->second;
}

std::unique_ptr<peer_tracker_handler> peer_tracker_worker_imp::create_handle(std::uint32_t kind,
                                                                             server_info const& server) {
    // The UDP handlers share the one subject through a plain pointer, which is why it has to
    // outlive them. A kind other than udp_kind gives a TCP handler.
    if (kind == peer_tracker_handler::udp_kind)
        return std::make_unique<peer_tracker_udp_handler>(server, udp_subject_.get());
    return std::make_unique<peer_tracker_tcp_handler>(server);
}

int peer_tracker_worker_imp::add_handler(server_info const& server) {
    const std::uint64_t key = get_ip_port_key(server.ip, server.port);
    // One handler per address and port: when two host names resolve to the same tracker, the first
    // entry and its host name stay and 1 is returned.
    if (handlers_.count(key) != 0) return 1;
    handle_info entry;
    entry.handler = create_handle(peer_tracker_handler::udp_kind, server);
    entry.handler->connect();
    entry.handler->init(this);
    entry.host = server.host;
    handlers_.emplace(key, std::move(entry));
    return 0;
}

void peer_tracker_worker_imp::set_tracker_addrs(std::list<server_info> const& servers) {
    for (server_info const& s : servers) add_handler(s);
}

namespace {

// Runs hand_over on every logged-in handler: 0 when there was one, else -1.
template <class HandOver>
int to_logged_in(std::map<std::uint64_t, handle_info>& handlers, HandOver hand_over) {
    // One logged-in tracker is enough for 0, and the caller then drops its queue. Trackers that
    // are not logged in at that moment do not get this batch.
    bool taken = false;
    for (auto& [key, entry] : handlers) {
        if (entry.handler->server_status() != peer_tracker_handler::st_logged_in) continue;
        hand_over(*entry.handler);
        taken = true;
    }
    return taken ? 0 : -1;
}

}  // namespace

int peer_tracker_worker_imp::report(std::list<task_info> const& tasks) {
    return to_logged_in(handlers_, [&](peer_tracker_handler& h) { h.report(tasks); });
}

int peer_tracker_worker_imp::remove(std::list<std::string> const& info_hashes) {
    return to_logged_in(handlers_, [&](peer_tracker_handler& h) { h.remove(info_hashes); });
}

// Only notes the change; do_run() tells the handlers at the start of its next pass.
void peer_tracker_worker_imp::do_peer_info_change(local_client_info const& info) {
    local_info_ = info;
    client_info_changed_ = true;
}

void peer_tracker_worker_imp::do_run() {
    if (client_info_changed_) {
        for (auto& [key, entry] : handlers_) {
            server_info s = entry.handler->get_server_info();
            // The name is taken from the entry, which keeps it when the handler is replaced by a
            // switch of transport.
            s.host = entry.host;
            if (notifier_ != nullptr) notifier_->notify_peer_tracker_relogin(s, 4);
            entry.handler->on_client_info_change();
        }
        client_info_changed_ = false;
    }
    udp_subject_->do_run();
    // A redirect adds to the map while it is walked: map iterators stay valid.
    for (auto& [key, entry] : handlers_) entry.handler->execute();
    // Erasing waits until the walk is over. A redirect met during execute() only marks its entry,
    // since erasing the handler there would destroy the object whose method is still running.
    handle_finish_connect();
}

void peer_tracker_worker_imp::handle_finish_connect() {
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        handle_info& entry = it->second;
        // Reason 1 means the tracker redirected the client elsewhere; the other reasons do not
        // remove an entry. Switch counts of 1 to 3 keep it, and a count of 4 drops it on the next
        // pass.
        if (entry.close_reason == 1 || entry.switch_count > 3) {
            it = handlers_.erase(it);
            continue;
        }
        if (entry.handler->server_status() == peer_tracker_handler::st_stopped) {
            if (entry.retry_index < 4) {
                // The index walks through the table: the first four stops retry with 10, 30, 50
                // and 100. The fifth stop switches the transport and the index starts again at 0.
                entry.handler->retry_login(static_cast<unsigned>(try_time_interval[entry.retry_index]));
                ++entry.retry_index;
            } else {
                switch_connect(entry, entry.handler->get_server_info());
                ++entry.switch_count;
                entry.retry_index = 0;
            }
        }
        ++it;
    }
}

// Replaces the handler inside the entry, so the key, host name and switch count carry over to the
// new transport. The old handler is destroyed by the assignment.
void peer_tracker_worker_imp::switch_connect(handle_info& entry, server_info const& server) {
    const std::uint32_t other = entry.handler->handle_type() == peer_tracker_handler::udp_kind
                                    ? peer_tracker_handler::tcp_kind
                                    : peer_tracker_handler::udp_kind;
    entry.handler = create_handle(other, server);
    entry.handler->connect();
    entry.handler->init(this);
    log_line(ptv_worker_log, "|switch connect|ip=%1%|port=%2%|", utility::ip2string(server.ip), server.port);
}

// Nothing is removed from the map here; destroy() follows this with one do_run() so that the
// handlers get another pass.
void peer_tracker_worker_imp::log_out() {
    for (auto& [key, entry] : handlers_) entry.handler->log_out();
}

std::list<task_info> peer_tracker_worker_imp::pull_out_task_info() {
    std::list<task_info> out;
    if (querier_ == nullptr) return out;
    // Both start out empty because the querier may leave them as they are, as peer_tracker_queryer
    // does; the result is then an empty list.
    task_info* list = nullptr;
    int count = 0;
    querier_->ptv_query_tasklist(&list, count);
    if (list != nullptr && count > 0) out.assign(list, list + count);
    // The array goes back to the querier, which knows how it was allocated. This must come after
    // the copy into out.
    querier_->ptv_free_tasklist(list);
    return out;
}

// An unknown address gives the text NULL, not an empty string.
std::string peer_tracker_worker_imp::get_addr_host(sockaddr_in const& server) const {
    auto it = handlers_.find(get_ip_port_key(server.sin_addr.s_addr, server.sin_port));
    return it == handlers_.end() ? std::string("NULL") : it->second.host;
}

void peer_tracker_worker_imp::on_notify_redirect(server_info const& new_server, sockaddr_in const& old_server) {
    if (notifier_ != nullptr) notifier_->notify_peer_tracker_redirect(new_server, old_server);
    // The old entry is only marked, and handle_finish_connect() erases it after the walk over the
    // handlers. If it is not in the map, the new tracker is still added.
    if (handle_info* old = find(old_server.sin_addr.s_addr, old_server.sin_port)) old->close_reason = 1;
    server_info target = new_server;
    target.host = "redirect";
    add_handler(target);
}

void peer_tracker_worker_imp::on_heartbeat_timeout(server_info const& server) {
    handle_info* entry = find(server.ip, server.port);
    if (entry == nullptr) return;
    // This reason goes into the entry and the notice but does not remove the entry; only reason 1
    // does that.
    entry->close_reason = 2;
    if (notifier_ != nullptr) notifier_->notify_peer_tracker_relogin(server, 2);
}

void peer_tracker_worker_imp::on_server_act_timeout(server_info const& server) {
    handle_info* entry = find(server.ip, server.port);
    if (entry == nullptr) return;
    entry->close_reason = 3;
    if (notifier_ != nullptr) notifier_->notify_peer_tracker_relogin(server, 3);
    log_line(ptv_worker_log, "|server timeout|ip=%1%|port=%2%|connect_time=%3%|", utility::ip2string(server.ip),
             server.port, entry->retry_index);
}

void peer_tracker_worker_imp::on_recv_udp_data(ptv_udp_data const& datagram) {
    handle_info* entry = find(datagram.addr.sin_addr.s_addr, datagram.addr.sin_port);
    // Datagrams from an unknown address are dropped, as are those for a tracker that has since
    // switched to TCP. The kind check is also what makes the cast below valid.
    if (entry == nullptr || entry->handler->handle_type() != peer_tracker_handler::udp_kind) return;
    // The handler wants writable bytes and the datagram is const, so it gets a copy that lives for
    // this call only.
    std::string bytes = datagram.data;
    static_cast<peer_tracker_udp_handler*>(entry->handler.get())
        ->on_recv_data(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

// ---- the worker -----------------------------------------------------------------------

peer_tracker_worker::peer_tracker_worker() : last_resolve_ms_(ptv_now_ms()) {}

// The thread is stopped before the members go, because run() uses the queues and the inner object.
peer_tracker_worker::~peer_tracker_worker() {
    stop_.store(true);
    thread_.stop();
}

int peer_tracker_worker::initial(i_ptvisitor_notifier* notifier, i_ptvisitor_querier* querier,
                                 local_client_info const& info) {
    if (!imp_) imp_ = std::make_unique<peer_tracker_worker_imp>();
    // The inner object takes the querier first and the notifier second, the reverse of this
    // method's parameters.
    imp_->initial(querier, notifier, info);
    // The inner object must exist by now, since run_pass() uses it without a null check.
    thread_.start([this] { run(); });
    return 0;
}

int peer_tracker_worker::report(std::list<task_info> const& tasks) {
    {
        std::lock_guard guard(queue_lock_);
        // A newer task replaces the queued one with the same hash and moves to the end: a queue of
        // A and B that receives A again becomes B, A.
        for (task_info const& t : tasks)
            report_queue_.remove_if([&](task_info const& q) { return q.info_hash == t.info_hash; });
        report_queue_.insert(report_queue_.end(), tasks.begin(), tasks.end());
    }
    thread_.wake();
    return 0;
}

int peer_tracker_worker::remove(std::list<std::string> const& info_hashes) {
    {
        std::lock_guard guard(queue_lock_);
        for (std::string const& h : info_hashes) remove_queue_.remove(h);
        remove_queue_.insert(remove_queue_.end(), info_hashes.begin(), info_hashes.end());
    }
    thread_.wake();
    return 0;
}

// The last two arguments are not used. Only the newest record is kept, so several changes before a
// pass reach the trackers as one.
int peer_tracker_worker::do_peer_info_change(local_client_info const& info, std::uint16_t, bool) {
    {
        std::lock_guard guard(queue_lock_);
        new_info_ = info;
        info_changed_ = true;
    }
    thread_.wake();
    return 0;
}

int peer_tracker_worker::set_tracker_addrs(tracker_list_info_t const& list) {
    std::lock_guard guard(queue_lock_);
    // The count is read as signed, so a value that turns negative adds no servers.
    const auto count = static_cast<std::int32_t>(list.count);
    for (std::int32_t e = 0; e < count; ++e) {
        tracker_list_entry const& entry = list.entries[e];
        // Each entry gives one server, taken from its first slot. The address is turned into
        // network order, the form server_info holds, while the port is passed on unchanged.
        server_info s(htonl(entry.slots[0].ip), entry.slots[0].port);
        s.host = "location visitor";
        log_line(ptv_worker_log, "|set_tracker_addrs|ip=%1%|port=%2%|", utility::ip2string(s.ip), s.port);
        pending_servers_.push_back(s);
    }
    thread_.wake();
    return 0;
}

// The order matters: the thread is stopped first, so the log-out and the last pass run on the
// calling thread without both using the inner object. Before initial() there is no inner object
// and only the stop is done.
int peer_tracker_worker::destroy() {
    state_.store(destroying);
    stop_.store(true);
    thread_.stop();
    if (imp_) {
        imp_->log_out();
        imp_->do_run();
    }
    return 0;
}

void peer_tracker_worker::get_server_info() {
    namespace dep = logger::deployment;
    const ptv_tracker_host hosts[2] = {peer_tracker_host(dep::peer_tracker_1, dep::peer_tracker_port_1, 8080),
                                       peer_tracker_host(dep::peer_tracker_2, dep::peer_tracker_port_2, 8000)};
    std::list<server_info> found;
    for (ptv_tracker_host const& h : hosts) {
        std::vector<std::uint32_t> ips;
        // An empty host is never looked up; the look-up runs with no lock held.
        if (h.host.empty()) continue;
        utility::host2ips(h.host, ips);
        for (std::uint32_t ip : ips) {
            server_info s(ip, h.port);
            s.host = h.host;
            log_line(ptv_worker_log, "|DNS|host=%1%|ip=%2%|port=%3%|", h.host, utility::ip2string(ip), h.port);
            found.push_back(s);
        }
    }
    // Taken only for the hand-over, so slow look-ups do not block callers of report() or remove().
    // Finding no address still sets the state to resolved; run_pass() turns it into no_server when
    // no handler results.
    std::lock_guard guard(queue_lock_);
    pending_servers_.splice(pending_servers_.end(), found);
    state_.store(resolved);
}

void peer_tracker_worker::run_pass() {
    const std::uint32_t state = state_.load();
    // Looks the hosts up at once when asked for, but after running out of trackers only once more
    // than the interval has passed. It must run before queue_lock_ is taken below, because
    // get_server_info() takes that lock itself.
    if (state == resolve_needed || (state == no_server && ptv_now_ms() - last_resolve_ms_ > resolve_interval_ms)) {
        get_server_info();
        last_resolve_ms_ = ptv_now_ms();
    }
    {
        std::lock_guard guard(queue_lock_);
        if (!pending_servers_.empty()) {
            // New servers go in first, so the record change and the queues below already meet them
            // in the map.
            imp_->set_tracker_addrs(pending_servers_);
            pending_servers_.clear();
        }
        if (info_changed_) {
            imp_->do_peer_info_change(new_info_);
            info_changed_ = false;
        }
        // A result of -1 means no tracker is logged in, so the queue stays and is offered again on
        // the next pass.
        if (!report_queue_.empty() && imp_->report(report_queue_) == 0) report_queue_.clear();
        // Removals wait for a logged-in tracker as reports do.
        if (!remove_queue_.empty() && imp_->remove(remove_queue_) == 0) remove_queue_.clear();
    }
    imp_->do_run();
    // Checked after do_run(), which may have dropped the last handler. A shutdown in progress
    // keeps its state and is not turned back into a wait for the next look-up.
    if (imp_->get_handle_num() == 0 && state_.load() != destroying) state_.store(no_server);
}

// Returns the earliest possible time when passes must go on at the normal pace, and a later time
// when the thread may sleep.
platform::Clock::steady_time peer_tracker_worker::next_pass_due() {
    constexpr platform::Clock::steady_time now_due = platform::Clock::steady_time::min();
    const std::uint32_t state = state_.load();
    if (state != no_server || imp_->get_handle_num() != 0) return now_due;
    {
        std::lock_guard guard(queue_lock_);
        // Waiting reports and removals do not count here: without a tracker they cannot be sent,
        // and passing again would not help them.
        if (!pending_servers_.empty() || info_changed_) return now_due;
    }
    // The next resolution: once more than the interval has passed since the last one.
    const std::int64_t left_ms =
        static_cast<std::int64_t>(resolve_interval_ms) - static_cast<std::int64_t>(ptv_now_ms() - last_resolve_ms_) + 1;
    return platform::clock().now() + std::chrono::milliseconds(std::max<std::int64_t>(left_ms, 0));
}

// Each round is one pass and a short wait. The long sleep follows only when the due time is still
// ahead, which the earliest possible time never is.
void peer_tracker_worker::run() {
    while (!stop_.load() && !thread_.stopRequested()) {
        run_pass();
        thread_.waitFor(std::chrono::milliseconds(pass_interval_ms));
        // No tracker to serve and nothing to hand it: sleep until something is queued,
        // the next resolution is due or the stop is asked.
        const platform::Clock::steady_time due = next_pass_due();
        if (due > platform::clock().now()) thread_.waitForWork(due);
    }
}

}  // namespace libvelmora::p2p
