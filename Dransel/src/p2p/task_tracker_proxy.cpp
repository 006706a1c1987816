// The task tracker front: visitor, stub, queryer, receiver and the paced proxy (see
// task_tracker_proxy.hpp).
#include "libvelmora/p2p/task_tracker_proxy.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p/peer_tracker_proxy.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "log_line.hpp"

#include <boost/format.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace libvelmora::p2p {

namespace {

constexpr int tracker_log = 16;          // "[tracker component]"
constexpr int tracker_visitor_log = 6;   // "[tracker visitor component]"
constexpr int announces_per_window = 3;
constexpr double announce_window_s = 1.0;
constexpr double scrape_interval_s = 5.0;

std::string hex(std::string const& info_hash) { return utility::hex2string(info_hash); }

tas_visitor_impl* g_tas_visitor = nullptr;

}  // namespace

// ---- visitor --------------------------------------------------------------------------

tas_visitor_impl::tas_visitor_impl() : _reactor(new reactor) {}
tas_visitor_impl::~tas_visitor_impl() { delete _reactor; }

int tas_visitor_impl::initialize(i_task_receiver const* receiver, i_task_queryer const* queryer) {
    _reactor->initialize(receiver, queryer);
    return 0;
}
int tas_visitor_impl::destroy() { return _reactor->stop(); }
int tas_visitor_impl::tas_announce_task(std::string const&, std::uint16_t, std::string const& info_hash) {
    _reactor->add_temp_task(info_hash, 0);
    return 0;
}
int tas_visitor_impl::tas_scrape_task(std::string const&, std::uint16_t, std::string const& info_hash) {
    _reactor->add_temp_task(info_hash, 1);
    return 0;
}
int tas_visitor_impl::tas_stop_task(std::string const& info_hash) {
    _reactor->add_temp_task(info_hash, 2);
    return 0;
}
int tas_visitor_impl::tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t max) {
    return _reactor->tas_query_tracker(info_hash, out, max);
}
int tas_visitor_impl::set_tracker_addrs(tracker_list_info_t const& list) {
    _reactor->set_tracker_addrs(list);
    return 0;
}

extern "C" i_task_visitor* get_task_visitor() {
    if (g_tas_visitor == nullptr) g_tas_visitor = new tas_visitor_impl;
    return g_tas_visitor;
}

extern "C" void release_task_visitor() {
    if (g_tas_visitor == nullptr) return;
    g_tas_visitor->destroy();
    delete g_tas_visitor;
    g_tas_visitor = nullptr;
}

// ---- queryer --------------------------------------------------------------------------

int task_tracker_queryer::query_task_state(std::string const& info_hash, task_info_t& info) {
    std::memcpy(info.hash, info_hash.data(), std::min<std::size_t>(sizeof info.hash, info_hash.size()));
    return 0;
}

int task_tracker_queryer::query_client_info(peer_info_t& info) {
    const nataddr addr = get_nat_detector()->nat_addr();
    p2p_service_manager* service = p2p_service_manager::instance();
    info.public_ip = ntohl(addr.public_addr().sin_addr.s_addr);
    info.public_port = ntohs(addr.public_addr().sin_port);
    info.local_ip = ntohl(addr.local().sin_addr.s_addr);
    info.local_port = ntohs(addr.local().sin_port);
    info.udp_port = info.public_port;
    info.nat_type = static_cast<std::uint8_t>(addr.type() & 0xFF);
    info.location = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(addr.location() & 0xFF)));
    info.client_type = static_cast<std::uint8_t>(service->get_client_type() & 0xFF);
    // A text that is no plain dotted address (an engine version such as
    // "2.0.0.37Beta") reads as all ones.
    info.device_addr = ntohl(utility::string2ip(service->get_client_dev_str()));
    const std::string id = service->get_global_peer_id();
    std::memset(info.peer_id, 0, sizeof info.peer_id);
    std::memcpy(info.peer_id, id.data(), std::min<std::size_t>(sizeof info.peer_id, id.size()));
    return 0;
}

int task_tracker_queryer::query_if_need_track(std::string const&, bool& need) {
    need = false;
    return 0;
}

// ---- receiver -------------------------------------------------------------------------

task_tracker_receiver::~task_tracker_receiver() {
    for (task_state_t* s : _scrape_results) delete s;
    for (tracker_announce_err_t* e : _failures) delete e;
}

int task_tracker_receiver::notify_task_failure(std::string const& info_hash, std::uint32_t code,
                                               char const* message) {
    auto notice = std::make_unique<tracker_announce_err_t>(info_hash, static_cast<int>(code),
                                                           message ? std::string(message) : std::string());
    {
        std::lock_guard guard(_lock);
        _failures.push_back(notice.release());
    }
    service_wake_line().ring();
    return 0;
}

int task_tracker_receiver::notify_peers(std::string const& info_hash, announce_notify_t const& notify, int, short) {
    announce_return_info info;
    info.ih = info_hash;
    info.peer_num = static_cast<int>(notify.seed_count + notify.leecher_count);
    info.seed_num_ = static_cast<int>(notify.seed_count);
    for (peer_info_t const* p : notify.peers) {
        utility::peer_id id(reinterpret_cast<char const*>(p->peer_id), sizeof p->peer_id);
        if (id.is_media_server()) {
            log_line(tracker_visitor_log, "task_tracker_return_ms_ip|ip=%1%|port=%2%|",
                     utility::ip2string(htonl(p->public_ip)), p->public_port);
            continue;
        }
        utility::peer_info peer;
        peer.peer_id = id;
        peer.public_ip_ = p->public_ip;
        peer.localip = p->local_ip;
        peer.tcpport = p->public_port;
        peer.udpport = htons(p->udp_port != 0 ? p->udp_port : p->local_port);
        peer.nat = p->nat_type;
        peer.location = p->location;
        peer.transport = 1;
        info.peer_list.push_back(peer);
    }
    {
        std::lock_guard guard(_lock);
        _announce_results.push_back(std::move(info));
    }
    service_wake_line().ring();
    return 0;
}

int task_tracker_receiver::notify_task_state(scp_notify_t const& notify) {
    for (task_state_t const* item : notify.items) {
        auto copy = std::make_unique<task_state_t>(*item);
        std::lock_guard guard(_lock);
        _scrape_results.push_back(copy.release());
    }
    if (!notify.items.empty()) service_wake_line().ring();
    return 0;
}

int task_tracker_receiver::report_proportion() {
    // Read once per process; a proportion of 0 or below would divide by zero, so it
    // counts as 1 (every exchange reported).
    static const int proportion =
        report_proportion_of(logger::config::lvalue_of(logger::config::tracker_report_sampling_proportion, 4));
    return proportion;
}

int task_tracker_receiver::notify_report_tracker(std::string const& info_hash, std::uint32_t tracker_ip,
                                                 std::uint32_t duration, std::uint32_t kind,
                                                 std::uint32_t transport) {
    const int proportion = report_proportion();
    bool report = false;
    if (kind == 0) {
        report = _announce_times % proportion == 0;
        ++_announce_times;
    } else if (kind == 1) {
        report = _scrape_times % proportion == 0;
        ++_scrape_times;
    }
    log_line(tracker_visitor_log,
             "|report_task_tracker|%1%|ip=%2%|du=%3%|type=%4%|net_type=%5%|if_report=%6%|announce_times=%7%|"
             "scrape_times=%8%|",
             hex(info_hash), utility::ip2string(tracker_ip), duration, kind, transport, report ? 1 : 0,
             _announce_times, _scrape_times);
    if (!report) return 0;
    p2p_service_manager* service = p2p_service_manager::current();
    const std::uint32_t public_address = service ? service->get_nat_public_address() : 0;
    const std::string value = (boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % reporter::report_version_common %
                               utility::ip2string(public_address) % hex(info_hash) % kind % duration % transport %
                               tracker_ip)
                                  .str();
    // Every value is percent-encoded, so a hostile text adds no query key.
    const std::string path = reporter::report_query("ttv", value, reporter::report_buffer_short);
    reporter::report(path.c_str());
    return 0;
}

int task_tracker_receiver::notify_log(std::string const& info_hash, std::uint32_t tracker_ip, std::uint32_t duration,
                                      std::uint32_t kind, std::uint32_t transport) {
    log_line(tracker_log, "|notify_log|%1%|ip=%2%|du=%3%|type=%4%|net_type=%5%|", hex(info_hash),
             utility::ip2string(tracker_ip), duration, kind, transport);
    return 0;
}

int task_tracker_receiver::notify_redirect(std::string const& info_hash, std::uint32_t old_ip, std::uint32_t new_ip) {
    log_line(tracker_log, "|notify_redirect|%1%|ip=%2%|redirected_ip=%3%|", hex(info_hash),
             utility::ip2string(old_ip), utility::ip2string(new_ip));
    return 0;
}

void task_tracker_receiver::take_results(std::list<announce_return_info>& announces,
                                         std::list<task_state_t*>& scrapes,
                                         std::list<tracker_announce_err_t*>& failures) {
    std::lock_guard guard(_lock);
    announces.splice(announces.end(), _announce_results);
    scrapes.splice(scrapes.end(), _scrape_results);
    failures.splice(failures.end(), _failures);
}

bool task_tracker_receiver::has_results() {
    std::lock_guard guard(_lock);
    return !_announce_results.empty() || !_scrape_results.empty() || !_failures.empty();
}

// ---- stub -----------------------------------------------------------------------------

std::string task_tracker_stub::LS_URL() { return first_task_tracker().host; }

int task_tracker_stub::tas_announce_task(std::string const& info_hash) {
    std::lock_guard guard(_lock);
    if (_visitor == nullptr) return -1;
    log_line(tracker_log, "task announce|%1%|", hex(info_hash));
    return _visitor->tas_announce_task(LS_URL(), 8080, info_hash);
}

int task_tracker_stub::tas_scrape_task(std::string const& info_hash) {
    std::lock_guard guard(_lock);
    if (_visitor == nullptr) return -1;
    log_line(tracker_log, "task scrape|%1%|", hex(info_hash));
    return _visitor->tas_scrape_task(LS_URL(), 8080, info_hash);
}

int task_tracker_stub::tas_stop_task(std::string const& info_hash) {
    std::lock_guard guard(_lock);
    if (_visitor == nullptr) return -1;
    log_line(tracker_log, "task stop|%1%|", hex(info_hash));
    return _visitor->tas_stop_task(info_hash);
}

int task_tracker_stub::tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t max) {
    std::lock_guard guard(_lock);
    if (_visitor == nullptr) return -1;
    return _visitor->tas_query_tracker(info_hash, out, max);
}

// ---- proxy ----------------------------------------------------------------------------

task_tracker_proxy::task_tracker_proxy() = default;

task_tracker_proxy::~task_tracker_proxy() = default;

int task_tracker_proxy::init() {
    i_task_visitor* visitor = get_task_visitor();
    if (visitor == nullptr) return -1;
    std::lock_guard guard(task_tracker_stub::_lock);
    _visitor = visitor;
    return _visitor->initialize(static_cast<i_task_receiver const*>(this), static_cast<i_task_queryer const*>(this));
}

void task_tracker_proxy::destroy() {
    std::lock_guard guard(task_tracker_stub::_lock);
    release_task_visitor();
    _visitor = nullptr;
}

int task_tracker_proxy::do_run() {
    excute_tracker();
    dispatch_msg();
    return 0;
}

bool task_tracker_proxy::has_work() {
    {
        std::lock_guard stamps(_stamp_lock);
        std::lock_guard scrapes(_scrape_lock);
        if (!_announce_stamps.empty() || !_scrape_tasks.empty() || !_stop_stamps.empty()) return true;
    }
    return has_results();
}

void task_tracker_proxy::tas_announce_task(std::string const& info_hash) {
    const auto now = static_cast<std::int32_t>(utility::run_time());
    std::lock_guard guard(_stamp_lock);
    auto [it, inserted] = _announce_stamps.insert_or_assign(info_hash, now);
    log_line(tracker_log, inserted ? "insert announce time stamp|hash=%1%|" : "update announce time stamp|hash=%1%|",
             hex(info_hash));
    service_wake_line().ring();
}

void task_tracker_proxy::tas_scrape_task(std::string const& info_hash) {
    std::lock_guard guard(_scrape_lock);
    log_line(tracker_log, "insert scrape time stamp|hash=%1%|", hex(info_hash));
    _scrape_tasks.insert(info_hash);
    service_wake_line().ring();
}

void task_tracker_proxy::tas_stop_task(std::string const& info_hash) {
    const auto now = static_cast<std::int32_t>(utility::run_time());
    std::lock_guard guard(_stamp_lock);
    auto [it, inserted] = _stop_stamps.insert_or_assign(info_hash, now);
    log_line(tracker_log, inserted ? "insert stop time stamp|hash=%1%|" : "update stop time stamp|hash=%1%|",
             hex(info_hash));
    service_wake_line().ring();
}

void task_tracker_proxy::excute_tracker() {
    {
        std::lock_guard stamps(_stamp_lock);
        std::lock_guard scrapes(_scrape_lock);
        if (_announce_stamps.empty() && _scrape_tasks.empty() && _stop_stamps.empty()) return;
    }
    if (_announce_timer.elapsed() > announce_window_s) {
        _announce_count = 0;
        _announce_timer.restart();
    }
    {
        std::lock_guard stamps(_stamp_lock);
        while (_announce_count < announces_per_window && !_announce_stamps.empty()) {
            auto first = _announce_stamps.begin();
            auto stop = _stop_stamps.find(first->first);
            if (stop != _stop_stamps.end()) {
                log_line(tracker_log, "announce exist with stop|hash=%1%|an_time=%2%|st_time=%3%|", hex(first->first),
                         first->second, stop->second);
                if (!(stop->second > first->second)) {
                    log_line(tracker_log, "erase stop|hash=%1%|", hex(first->first));
                    task_tracker_stub::tas_stop_task(first->first);
                    _stop_stamps.erase(stop);
                }
            }
            task_tracker_stub::tas_announce_task(first->first);
            _announce_stamps.erase(first);
            ++_announce_count;
        }
    }
    dispatch_scrape_task();
    {
        std::lock_guard stamps(_stamp_lock);
        for (auto const& [hash, stamp] : _stop_stamps) task_tracker_stub::tas_stop_task(hash);
        _stop_stamps.clear();
    }
}

void task_tracker_proxy::dispatch_scrape_task() {
    if (!(_scrape_timer.elapsed() > scrape_interval_s)) return;
    {
        std::lock_guard guard(_scrape_lock);
        if (!_scrape_tasks.empty()) {
            const std::string hash = *_scrape_tasks.begin();
            log_line(tracker_log, "dispatch scrape task|hash=%1%|", hex(hash));
            task_tracker_stub::tas_scrape_task(hash);
            _scrape_tasks.erase(_scrape_tasks.begin());
        }
    }
    _scrape_timer.restart();
}

void task_tracker_proxy::dispatch_msg() {
    std::list<announce_return_info> announces;
    std::list<task_state_t*> scrapes;
    std::list<tracker_announce_err_t*> failures;
    take_results(announces, scrapes, failures);
    p2p_service_manager* service = announces.empty() && scrapes.empty() ? nullptr : p2p_service_manager::instance();
    for (announce_return_info const& info : announces) service->announce_return(info);
    for (task_state_t* s : scrapes) {
        service->scrape_return(std::string(reinterpret_cast<char const*>(s->hash), sizeof s->hash),
                               static_cast<int>(s->seed_count + s->leecher_count), static_cast<int>(s->seed_count));
        delete s;
    }
    // Failure notices reach nobody: the exchange's own recovery decides what follows.
    for (tracker_announce_err_t* e : failures) delete e;
}

// ---- engine factory -------------------------------------------------------------------

namespace {
class engine_fronts : public tracker_front_factory {
public:
    std::unique_ptr<task_tracker_front> make_task_tracker() override { return std::make_unique<task_tracker_proxy>(); }
    std::unique_ptr<peer_tracker_front> make_peer_tracker() override { return std::make_unique<peer_tracker_proxy>(); }
};
engine_fronts g_engine_fronts;
}  // namespace

void install_tracker_fronts() { set_tracker_front_factory(&g_engine_fronts); }

}  // namespace libvelmora::p2p
