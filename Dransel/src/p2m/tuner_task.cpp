/*
 * Looks up the media servers of an info-hash by asking tuner hosts in turn on a worker thread. A
 * tuner_task_announce owns one tuner_task_reactor at a time; the reactor walks its hosts with
 * retries, hands the servers it gets to tuner_task_info_record and ends with notify_finished on
 * the task. When the configured hosts fail, a second round over the stored hosts is due, but it
 * starts only from a get_task_state call, so the owner has to keep polling. state_mutex_ guards
 * the state shared by that caller and the worker. To end a task, call stop_reactors first and then
 * release_reactors, which joins.
 */
#include "libvelmora/p2m/tuner_task.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/p2m/tuner_ini_profile.hpp"
#include "libvelmora/p2m/tuner_task_info_record.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"

#include <arpa/inet.h>
#include <boost/format.hpp>


namespace libvelmora::p2m {

namespace {

constexpr int reactor_log_module = 28;

// The tuner log line of `pattern` with the arguments, built only when the module is on.
template <class... Args>
void reactor_log(char const* pattern, Args const&... args) {
    if (!logger::if_dump(reactor_log_module)) return;
    boost::format line(pattern);
    (line % ... % args);
    logger::dump(reactor_log_module, line);
}

// Resolves host to its first IPv4 address: 0, -1 when the name is not found, -7 on
// any other resolver failure.
int resolve(std::string const& host, std::uint16_t port, sockaddr_in& out) {
    std::uint32_t ip = 0;
    switch (utility::lookup_host2ip(host, ip)) {
    // The port comes in host byte order and goes into the address in network order.
    case utility::lookup_result::found: out = utility::sock_addr(ip, htons(port)); return 0;
    case utility::lookup_result::not_found: return -1;
    case utility::lookup_result::failed: break;
    }
    return -7;
}

}  // namespace

// ---- link record ------------------------------------------------------------------------

tuner_record_link_info::tuner_record_link_info(std::string info_hash, std::string host, int task_type)
    : task_id_(std::move(info_hash)),
      tuner_ip_(std::move(host)),
      start_time_(static_cast<std::uint32_t>(utility::run_time())),
      task_type_(task_type) {}

// The report goes out as the record is destroyed, so a host is reported whichever way run leaves
// it. An elapsed_ of -1 means no time was set. The unsigned subtraction stays right when the
// 32-bit clock wraps: start 4294967290 and now 10 give 16.
tuner_record_link_info::~tuner_record_link_info() {
    if (elapsed_ == -1) elapsed_ = static_cast<int>(static_cast<std::uint32_t>(utility::run_time()) - start_time_);
    try {
        tuner_task_info_record::instance()->report_tuner_info(task_id_, tuner_ip_, elapsed_, error_code_, try_count_,
                                                              task_type_);
    } catch (std::exception const& e) {
        logger::dump_failure(reactor_log_module, "tuner report", e);
    } catch (...) {
        // A destructor: nothing may leave it, and a foreign exception has no text to tell.
    }
}

// Counts a try as well as storing the code, so run has to call it once per attempt: -1, -7 and
// then 0 leave error code 0 and a count three higher.
int tuner_record_link_info::set_error_code(int code) {
    error_code_ = code;
    ++try_count_;
    return 0;
}

// ---- reactor ---------------------------------------------------------------------------

tuner_task_reactor::tuner_task_reactor(i_tuner_task* task, std::string info_hash, std::vector<tuner_host> hosts)
    : task_(task), task_id_(std::move(info_hash)), hosts_(std::move(hosts)) {}

// run looks only at stop_, so the flag is set before the worker is stopped; otherwise the retries
// would go on.
tuner_task_reactor::~tuner_task_reactor() {
    stop_ = true;
    worker_.stop();
}

int tuner_task_reactor::start() {
    return worker_.start([this] { run(); }) ? 0 : -1;
}

// Clears the stop flag and nothing more: no thread is started, and a run that has ended stays
// ended.
int tuner_task_reactor::restart() {
    stop_ = false;
    return 0;
}

// Asks without waiting, so a caller can signal first and wait later in thread_join.
int tuner_task_reactor::thread_stop() {
    stop_ = true;
    worker_.requestStop();
    return 0;
}

int tuner_task_reactor::thread_join() {
    // The thread's waits end within one slice of a stop, so the join is bounded.
    worker_.join();
    return 0;
}

int tuner_task_reactor::attempt(tuner_host const& host, tuner_record_link_info& link, std::uint32_t& resolved) {
    try {
        const std::uint32_t local_ip = tuner_task_info_record::instance()->get_local_ip();
        sockaddr_in address{};
        const int r = resolve(host.first, host.second, address);
        if (r == -1) {
            reactor_log("tuner_dns_parse_fail|host=%1%|", host.first);
            return -1;
        }
        if (r != 0) {
            reactor_log("tuner_dns_parse_fail_no_reason|host=%1%|", host.first);
            return -7;
        }
        const std::string dotted = utility::ip2string(address.sin_addr);
        // The dotted address replaces the host name in the link's report. resolved gets the same
        // address as a number and stays 0 when resolving fails, which run checks before it stores
        // the tuner.
        link.set_tuner_ip(dotted);
        resolved = utility::string2ip(dotted);
        return net_.run(task_id_, address, local_ip);
    } catch (...) {
        // Exceptions from the exchange land here too, so -7 covers more than a resolver failure.
        reactor_log("tuner_dns_parse_fail_no_reason|host=%1%|", host.first);
        return -7;
    }
}

void tuner_task_reactor::run() {
    int result = -5;
    for (auto const& host : hosts_) {
        if (stop_) break;
        reactor_log("tuner_task_reactor run while this = %1%|host=%2%|", static_cast<void*>(this), host.first);
        // Lives for one pass of the host loop, so its report leaves before the next host is tried
        // and before notify_finished.
        tuner_record_link_info link(task_id_, host.first, task_->get_task_type());
        retry_count_ = 0;
        while (!stop_ && retry_count_ < s_max_retry_num) {
            // first_try_ and timer_ belong to the reactor, not to a host, so the pause also
            // applies between the last try at one host and the first at the next. It is counted
            // from the end of an attempt, where timer_ restarts.
            if (!first_try_ && timer_.elapsed() < s_time_out) {
                utility::sleep(wait_slice_ms, &stop_);
                continue;
            }
            first_try_ = false;
            std::uint32_t resolved = 0;
            result = attempt(host, link, resolved);
            timer_.restart();
            if (result != 0) {
                link.set_error_code(result);
                ++retry_count_;
                continue;
            }
            std::vector<tuner_ip_port> servers;
            if (net_.get_ms_list(servers) != 0) {
                link.set_error_code(-4);
                ++retry_count_;
                break;
            }
            auto* record = tuner_task_info_record::instance();
            // Recording has to come before notify_peers, which passes on what the record holds for
            // this info-hash and then forgets it.
            for (auto const& s : servers) record->record_task_info(task_id_, s);
            result = 0;
            link.set_error_code(0);
            record->notify_peers(task_id_);
            if (resolved != 0) tuner_ini_profile::instance()->record_tuner_ip(resolved, host.second);
            // Ends both loops: once a host has delivered its servers, the remaining hosts are not
            // asked.
            stop_ = true;
            break;
        }
    }
    stop_ = true;
    // This comes last because the task may turn finished on it, after which the owner joins this
    // thread and deletes the reactor.
    task_->notify_finished(result);
}

// ---- announce task --------------------------------------------------------------------------

tuner_task_announce::tuner_task_announce(std::string info_hash, int task_type)
    : task_id_(std::move(info_hash)), task_type_(task_type) {}

tuner_task_announce::~tuner_task_announce() {
    stop_reactors();
    release_reactors();
}

std::vector<tuner_host> tuner_task_announce::configured_hosts() {
    namespace deployment = logger::deployment;
    std::vector<tuner_host> hosts;
    const std::pair<wchar_t const*, wchar_t const*> keys[] = {{deployment::tuner_1, deployment::tuner_port_1},
                                                              {deployment::tuner_2, deployment::tuner_port_2}};
    const std::uint16_t default_ports[] = {8080, 8000};
    for (int i = 0; i < 2; ++i) {
        std::string host = deployment::value_of(keys[i].first);
        // A missing host is skipped together with its port. With only the second one set, the list
        // has a single entry whose default port is 8000, not 8080.
        if (host.empty()) continue;
        hosts.emplace_back(std::move(host),
                           static_cast<std::uint16_t>(deployment::positive_value_of(keys[i].second, default_ports[i], 65535)));
    }
    return hosts;
}

int tuner_task_announce::start() {
    const auto hosts = configured_hosts();
    if (hosts.empty()) {
        // Nothing to ask: the lookup ends at once (no attempt, -5).
        std::lock_guard lock(state_mutex_);
        if (state_ != tuner_task_finished) state_ = tuner_task_finished;
        return 0;
    }
    return add_task_to_map(hosts);
}

int tuner_task_announce::add_task_to_map(std::vector<tuner_host> const& hosts) {
    std::lock_guard state_lock(state_mutex_);
    std::lock_guard lock(reactor_mutex_);
    if (reactor_ || hosts.empty()) return 0;
    // Counted before the thread starts, so that notify_finished has something to take off.
    // state_mutex_, still held here, also makes a quick reactor wait with its result until this
    // method is through.
    ++running_reactors_;
    reactor_ = std::make_unique<tuner_task_reactor>(this, task_id_, hosts);
    reactor_->start();
    return 0;
}

int tuner_task_announce::restart() {
    std::lock_guard lock(reactor_mutex_);
    if (reactor_) reactor_->restart();
    return 0;
}

int tuner_task_announce::stop_reactors() {
    {
        std::lock_guard lock(state_mutex_);
        // A stop also cancels a second round that is due but not begun. While a reactor is still
        // counted the state stays closing, and its notify_finished makes it finished.
        if (state_ == tuner_task_running || state_ == tuner_task_use_stored_hosts) state_ = tuner_task_closing;
        // No reactor left to wait for: done.
        if (state_ == tuner_task_closing && running_reactors_ == 0) state_ = tuner_task_finished;
    }
    std::lock_guard lock(reactor_mutex_);
    if (reactor_) reactor_->thread_stop();
    return 0;
}

int tuner_task_announce::release_reactors() {
    std::lock_guard lock(reactor_mutex_);
    if (reactor_) {
        // The thread needs state_mutex_ for notify_finished, so a caller holding that mutex while
        // this call is still ahead would wait forever.
        reactor_->thread_join();
        reactor_.reset();
    }
    return 0;
}

int tuner_task_announce::notify_finished(int result) {
    std::lock_guard lock(state_mutex_);
    --running_reactors_;
    if (result != 0) ++failed_reactors_;
    if (running_reactors_ > 0) return 0;
    // If the configured hosts end with -1, the count goes from 1 to 0 and the state from running
    // to use_stored_hosts; with 0 it goes to finished. In a stop or in the second round the state
    // is closing, and either result finishes it.
    if (state_ == tuner_task_running)
        state_ = result != 0 && !used_stored_hosts_ ? tuner_task_use_stored_hosts : tuner_task_finished;
    else if (state_ == tuner_task_closing)
        state_ = tuner_task_finished;
    return 0;
}

int tuner_task_announce::get_task_state() {
    std::lock_guard lock(state_mutex_);
    // More than a getter: this starts the second round, and used_stored_hosts_ limits it to one.
    // The lock is held across the load, so the new reactor's notify_finished waits until closing
    // is stored and then finishes it. add_task_to_map locks state_mutex_ again on this thread, so
    // the mutex has to be recursive.
    if (state_ == tuner_task_use_stored_hosts) {
        used_stored_hosts_ = true;
        state_ = load_record_tuner_host() == 0 ? tuner_task_closing : tuner_task_finished;
    }
    return state_;
}

int tuner_task_announce::load_record_tuner_host() {
    std::vector<tuner_ini_profile::tuner> stored;
    if (!tuner_ini_profile::instance()->get_record_tuner(stored)) return -1;
    std::vector<tuner_host> hosts;
    for (auto const& [address, port] : stored) hosts.emplace_back(utility::ip2string(address), port);
    {
        // The reactor over the configured hosts has told its end; its thread is done.
        std::lock_guard lock(reactor_mutex_);
        if (reactor_) {
            // Joining with state_mutex_ held works here because use_stored_hosts is set inside
            // notify_finished, the thread's last use of that mutex. reactor_ must then be emptied,
            // or add_task_to_map would do nothing.
            reactor_->thread_join();
            reactor_.reset();
        }
    }
    add_task_to_map(hosts);
    return 0;
}

}  // namespace libvelmora::p2m
