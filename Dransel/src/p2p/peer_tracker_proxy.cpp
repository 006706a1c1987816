// The peer tracker front: receiver, queryer, stub and proxy (see peer_tracker_proxy.hpp).
#include "libvelmora/p2p/peer_tracker_proxy.hpp"

#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p/peer_tracker_worker.hpp"
#include "libvelmora/p2p/task_tracker_proxy.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "log_line.hpp"

#include <algorithm>

namespace libvelmora::p2p {

namespace {

// Queues peer-tracker reports and removals by info hash and passes them to a worker once the
// client has logged in. report() and remove() edit the two lists and ring the service wake line,
// has_work() tells whether a pass has anything to do, and do_run() empties the lists into the
// worker through the stub. init() has to build the worker before login() starts it, and nothing is
// handed over before the login. The receiver half turns notices into log lines and a sampled
// statistics request. Locks nest in one order: a list lock, then stub_lock_, then record_lock_.
constexpr int ptv_front_log = 25;         // "[ptv component]"
constexpr int ptv_visitor_log = 6;        // "[tracker visitor component]"

std::string ptv_hex(std::string const& info_hash) { return utility::id2string(info_hash); }

}  // namespace

// ---- receiver -------------------------------------------------------------------------

bool peer_tracker_receiver::sample(std::uint32_t kind) {
    // Logins, logouts and removals are always reported and leave the count alone; a kind not
    // listed here is never reported.
    switch (kind) {
    case report_entry::login:
    case report_entry::logout:
    case report_entry::remove: return true;
    case report_entry::report: {
        // The same setting and reading as the task tracker's sampling (198, read once;
        // 0 or below counts as 1).
        const bool report = report_times_ % task_tracker_receiver::report_proportion() == 0;
        // The count moves on for every report, sent or not. With a proportion of 3, the reports
        // that find the count at 0, 3 and 6 are sent.
        ++report_times_;
        return report;
    }
    default: return false;
    }
}

void peer_tracker_receiver::notify_peer_tracker_report(sockaddr_in const& server, report_entry& entry, std::uint32_t) {
    // Sampling comes before the log line because it advances report_times_: the line for the first
    // report shows a count of 1. The line is written even when nothing is sent.
    const bool report = sample(entry.kind);
    log_line(ptv_visitor_log,
             "|report_peer_tracker|ip=%1%|type=%2%|if_report=%3%|report_times=%4%|tracker_report_times=%5%|",
             utility::ip2string(server.sin_addr.s_addr), entry.kind, report ? 1 : 0, report_times_,
             task_tracker_receiver::report_proportion());
    if (!report) return;
    // The address as the 32-bit word whose low byte is its first octet, the port as the
    // 16-bit word whose low byte is its high byte (the forms the statistics host reads).
    unsigned char const* octets = reinterpret_cast<unsigned char const*>(&entry.server_addr.sin_addr.s_addr);
    const std::uint32_t address = static_cast<std::uint32_t>(octets[0]) | static_cast<std::uint32_t>(octets[1]) << 8 |
                                  static_cast<std::uint32_t>(octets[2]) << 16 |
                                  static_cast<std::uint32_t>(octets[3]) << 24;
    const std::uint16_t port = entry.server_addr.sin_port;
    // Swaps the two bytes of the value held in sin_port: 8080 is 0x1F90 and goes out as 0x901F,
    // which is 36895.
    const std::uint32_t port_word = static_cast<std::uint32_t>((port >> 8) | (port & 0xFF) << 8);
    const std::string value = (boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % reporter::report_version_common %
                               utility::ip2string(get_nat_public_address()) % entry.kind % entry.value %
                               entry.handler_type % address % port_word)
                                  .str();
    // Every value is percent-encoded, so no text adds a query key.
    const std::string path = reporter::report_query("ptv", value, reporter::report_buffer_short);
    reporter::report(path.c_str());
}

void peer_tracker_receiver::notify_peer_tracker_log(sockaddr_in const& server, std::string const& task_id,
                                                    std::uint32_t kind) {
    log_line(ptv_front_log, kind == report_entry::report ? "|report success|ip=%1%|port=%2%|tid=%3%|"
                                                         : "|remove success|ip=%1%|port=%2%|tid=%3%|",
             utility::ip2string(server.sin_addr.s_addr), server.sin_port, ptv_hex(task_id));
}

void peer_tracker_receiver::notify_peer_tracker_redirect(server_info const& new_server, sockaddr_in const& old_server) {
    log_line(ptv_front_log, "|redirect|ip=%1%|port=%2%|redirect_ip=%3%|redirect_port=%4%|",
             utility::ip2string(new_server.ip), new_server.port, utility::ip2string(old_server.sin_addr.s_addr),
             old_server.sin_port);
}

void peer_tracker_receiver::notify_peer_tracker_relogin(server_info const& server, std::uint32_t reason) {
    log_line(ptv_front_log, "relogin|ip=%1%|port=%2%|reason=%3%|", utility::ip2string(server.ip), server.port, reason);
}

// ---- queryer and stub -----------------------------------------------------------------

void peer_tracker_queryer::ptv_query_tasklist(task_info**, int&) {}

// The list must come from new[]. Null is accepted, which matters because the query above leaves
// the caller's pointer untouched.
void peer_tracker_queryer::ptv_free_tasklist(task_info* list) { delete[] list; }

// Returns 0 without a worker too, so the result does not tell whether the tasks were taken over.
int peer_tracker_stub::report(std::list<task_info> const& tasks) {
    std::lock_guard guard(stub_lock_);
    return worker_ ? worker_->report(tasks) : 0;
}

int peer_tracker_stub::remove(std::list<std::string> const& info_hashes) {
    std::lock_guard guard(stub_lock_);
    return worker_ ? worker_->remove(info_hashes) : 0;
}

// ---- proxy ----------------------------------------------------------------------------

peer_tracker_proxy::peer_tracker_proxy() = default;

peer_tracker_proxy::~peer_tracker_proxy() = default;

// Building the worker starts no thread; that happens in its initial(), which login() calls.
std::unique_ptr<i_ptvisitor> peer_tracker_proxy::make_worker() { return std::make_unique<peer_tracker_worker>(); }

// Until this has run, the stub calls do nothing and relogin() is denied. A second call would
// replace the worker with a new one that has not been through initial().
int peer_tracker_proxy::init() {
    std::lock_guard guard(stub_lock_);
    worker_ = make_worker();
    return 0;
}

int peer_tracker_proxy::init_config_st() {
    // One reading of the NAT address fills all the address fields, so they belong to the same
    // detection result.
    const nataddr addr = get_nat_detector()->nat_addr();
    local_client_info info;
    info.client.public_ip = addr.public_addr().sin_addr.s_addr;
    info.client.local_ip = addr.local().sin_addr.s_addr;
    info.client.public_port = addr.public_addr().sin_port;
    info.client.local_port = addr.local().sin_port;
    info.client.public_port2 = addr.public_addr().sin_port;
    info.client.nat_type = static_cast<std::uint8_t>(addr.type());
    info.client.location = static_cast<std::uint16_t>(addr.location());
    if (p2p_service_manager* service = p2p_service_manager::current()) {
        info.client.client_type = static_cast<std::uint8_t>(service->get_client_type());
        // A text that is no plain dotted address (an engine version such as
        // "2.0.0.37Beta") reads as all ones.
        info.client.device_ip = utility::string2ip(service->get_client_dev_str());
        const std::string id = service->get_global_peer_id();
        // At most 20 bytes of the id are used: an id of 25 characters gives its first 20, one of
        // 16 gives all 16 with their length.
        info.peer_id = utility::peer_id(id.data(), static_cast<unsigned>(std::min<std::size_t>(id.size(), 20)));
    } else {
        info.client.device_ip = utility::string2ip(std::string());
    }
    // The record is put together in a local and stored in one step, so client_record() never
    // returns a half-filled one.
    std::lock_guard guard(record_lock_);
    record_ = info;
    return 0;
}

local_client_info peer_tracker_proxy::client_record() {
    std::lock_guard guard(record_lock_);
    return record_;
}

// Does nothing until the NAT type is known or the wait has run out, so it has to be called again
// until logged_in_ is set; after that, further calls return at once.
void peer_tracker_proxy::login() {
    if (logged_in_.load()) return;
    const int nat_type = get_nat_detector()->get_nat_type();
    if (nat_type == 0 && !(start_timer_.elapsed() > nat_wait_s)) return;
    // The record must be fresh before the worker receives its copy, and need_to_relogin() later
    // compares the NAT state against this same record.
    init_config_st();
    {
        std::lock_guard guard(stub_lock_);
        if (worker_) worker_->initial(this, this, client_record());
    }
    log_line(ptv_front_log, nat_type != 0 ? "login|nat success|" : "login|nat failed|");
    // Set only after the worker's initial(), because this flag is what lets execute_tracker() and
    // relogin() use the worker.
    logged_in_.store(true);
    service_wake_line().ring();  // reports held until the login go out now
}

// Gives the time until login() can go through: -1 when it already has, 0 when the NAT type is
// known, otherwise the rest of the wait.
std::int64_t peer_tracker_proxy::login_wait_ms() {
    if (logged_in_.load()) return -1;
    if (get_nat_detector()->get_nat_type() != 0) return 0;
    // login() goes once more than nat_wait_s has passed: one millisecond beyond it.
    const auto waited = static_cast<std::int64_t>(start_timer_.elapsed() * 1000.0 + 0.5);
    // If nat_wait_s were 3 and 1.2 seconds had passed, this would give 3001 - 1200 = 1801. A wait
    // already over gives 0, not a negative number that could be taken for the logged-in answer.
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(nat_wait_s * 1000.0) + 1 - waited);
}

int peer_tracker_proxy::relogin() {
    bool has_worker;
    {
        std::lock_guard guard(stub_lock_);
        has_worker = worker_ != nullptr;
    }
    if (!has_worker || !logged_in_.load()) {
        log_line(ptv_front_log, "relogin|denied|not init|");
        return -1;
    }
    if (need_to_relogin()) {
        log_line(ptv_front_log, "relogin|accepted|nat changed|");
        // Only a flag is set here; execute_tracker() does the work on its next pass. Several
        // accepted calls before that pass therefore become one change of record.
        relogin_pending_.store(true);
        service_wake_line().ring();
        return 0;
    }
    log_line(ptv_front_log, "relogin|denied|same nat|");
    return -1;
}

void peer_tracker_proxy::re_login() { relogin(); }

// Compares just the addresses, ports and NAT type. A change of location, client type or peer id
// alone does not count as a new NAT state.
bool peer_tracker_proxy::need_to_relogin() {
    const nataddr addr = get_nat_detector()->nat_addr();
    const client_info held = client_record().client;
    return addr.local().sin_addr.s_addr != held.local_ip || addr.local().sin_port != held.local_port ||
           addr.public_addr().sin_addr.s_addr != held.public_ip || addr.public_addr().sin_port != held.public_port ||
           static_cast<std::uint8_t>(addr.type()) != held.nat_type;
}

// The newest task for a hash replaces a waiting one in place. That path can return early because
// the first report of the hash already dropped its removal and rang the wake line.
void peer_tracker_proxy::report(task_info const& task) {
    {
        std::lock_guard guard(report_lock_);
        auto it = std::find_if(reports_.begin(), reports_.end(),
                               [&](task_info const& t) { return t.info_hash == task.info_hash; });
        if (it != reports_.end()) {
            log_line(ptv_front_log, "update_report_task|hash=%1%|", ptv_hex(task.info_hash));
            *it = task;
            return;
        }
        reports_.push_back(task);
    }
    {
        std::lock_guard guard(removal_lock_);
        // A report cancels a waiting removal of the same hash; otherwise execute_tracker(), which
        // sends removals last, would remove the task just reported.
        auto it = std::find(removals_.begin(), removals_.end(), task.info_hash);
        if (it != removals_.end()) {
            log_line(ptv_front_log, "|report_not_remove|hash=%1%|", ptv_hex(task.info_hash));
            removals_.erase(it);
        }
    }
    service_wake_line().ring();
}

// The counterpart of report(): a waiting report of the hash is dropped, then the removal is queued
// once. The removal is queued even when a report was dropped, since an earlier one may already
// have gone out.
void peer_tracker_proxy::remove(std::string const& info_hash) {
    {
        std::lock_guard guard(report_lock_);
        auto it = std::find_if(reports_.begin(), reports_.end(),
                               [&](task_info const& t) { return t.info_hash == info_hash; });
        if (it != reports_.end()) {
            log_line(ptv_front_log, "erase report task|hash=%1%|", ptv_hex(info_hash));
            reports_.erase(it);
        }
    }
    {
        std::lock_guard guard(removal_lock_);
        if (std::find(removals_.begin(), removals_.end(), info_hash) == removals_.end())
            removals_.push_back(info_hash);
        else
            log_line(ptv_front_log, "update remove task|hash=%1%|", ptv_hex(info_hash));
    }
    service_wake_line().ring();
}

int peer_tracker_proxy::do_run() {
    execute_tracker();
    return 0;
}

bool peer_tracker_proxy::has_work() {
    // Entries queued before the login do not count as work, because execute_tracker() would leave
    // them in place; login() rings for them.
    if (!logged_in_.load()) return false;
    if (relogin_pending_.load()) return true;
    {
        std::lock_guard guard(report_lock_);
        if (!reports_.empty()) return true;
    }
    std::lock_guard guard(removal_lock_);
    return !removals_.empty();
}

void peer_tracker_proxy::execute_tracker() {
    if (!logged_in_.load()) return;
    // Reading and clearing the flag in one step keeps a relogin request that arrives during this
    // block for the next pass.
    if (relogin_pending_.exchange(false)) {
        init_config_st();
        std::lock_guard guard(stub_lock_);
        if (worker_) worker_->do_peer_info_change(client_record(), 255, true);
    }
    {
        std::lock_guard guard(report_lock_);
        if (!reports_.empty()) {
            // The stub has to be named, as the proxy's own report() takes a single task and hides
            // this one. The list can be cleared right after because the worker copies the tasks
            // into its own queue.
            peer_tracker_stub::report(reports_);
            reports_.clear();
        }
    }
    std::lock_guard guard(removal_lock_);
    if (!removals_.empty()) {
        peer_tracker_stub::remove(removals_);
        removals_.clear();
    }
}

void peer_tracker_proxy::destroy() {
    std::lock_guard guard(stub_lock_);
    // Before the login the worker has no running thread and no trackers, so there is nothing to
    // shut down.
    if (logged_in_.load() && worker_) worker_->destroy();
}

}  // namespace libvelmora::p2p
