// The engine's start and stop orders as tables of named steps (see engine_steps.hpp).
#include "libvelmora/engine/engine_steps.hpp"

#include "libvelmora/bt_dht/dht_tracker.hpp"
#include "libvelmora/bt_service/bt_service.hpp"
#include "libvelmora/downloader_manager/downloader_install.hpp"
#include "libvelmora/downloader_manager/downloader_manager.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2m/p2m_service_manager.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p/task_tracker_proxy.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/task/task_interface_for_engine.hpp"
#include "libvelmora/upnp/upnp.hpp"
#include "libvelmora/utility/replaceable.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"

#include <boost/format.hpp>

#include <curl/curl.h>

#include <array>

namespace libvelmora {
namespace {

// The diagnostic log's engine module ("[kernel component]", switch 140 enable_kernel_dump).
constexpr int kernel_log = 7;

// Every subsystem that fills seams, in the order their installs run; a subsystem
// that is not built yet has no install and its seams keep their do-nothing defaults.
constexpr std::array<subsystem_install, 9> install_table{{
    {"downloader", "downloader::install_downloader", &downloader::install_downloader},
    {"p2p", "p2p::install_p2p_service", &p2p::install_p2p_service},
    {"bt", "bt::install_bt_service", &bt::install_bt_service},
    {"p2p_trackers", "p2p::install_tracker_fronts", &p2p::install_tracker_fronts},  // task and peer tracker fronts
    {"p2m", "p2m::install_p2m_service", &p2m::install_p2m_service},  // media-server directory service
    // The NAT detector, the relay client and the NAT traversal sessions (with the
    // relay's hand-over of delivered connect requests to them).
    {"p2p/nat_detector", "p2p::install_nat_service", &p2p::install_nat_service},
    {"bt/dht", "bt::install_dht", &bt::install_dht},
    {"upnp", "upnp::install_upnp", &upnp::install_upnp},
    // Network I/O sets its own seam (the udpt packet sink) in its start step.
    {"net_io", "net_io::start_service", nullptr},
}};

// UPnP maps the listen ports only when setting 209 is exactly 1.
bool upnp_enabled() { return logger::config::lvalue_of(logger::config::enable_upnp, 1) == 1; }

void start_net_io_hook() { net_io::start_service(); }  // result ignored
void stop_net_io_hook() { net_io::stop_service(); }
// The download manager on the thread pool: registration runs its init, which starts
// the p2m, p2p and BitTorrent services; the stop's "thread_pool::release" runs its
// release. The manager itself stays for the process (install_downloader made it).
void register_downloader_hook() {
    thread_pool::instance()->register_obj(downloader::get_instance(), thread_priority_normal);
}

void register_message_pipe() {
    thread_pool::instance()->register_obj(msg_pipe::message_pipe::instance(), thread_priority_normal);
}

// libcurl readies itself once per start; it is never cleaned up (its global state
// counts the starts, so each start after the first only counts).
void init_curl() { curl_global_init(CURL_GLOBAL_ALL); }

constexpr std::array<engine_step, 14> start_table{{
    {"logger::log_init", nullptr, [] { logger::log_init(); }},
    {"logger::config::config_init", nullptr, [] { logger::config::config_init(); }},
    {"logger::upload_log::upload_log_init", nullptr, [] { logger::upload_log::upload_log_init(); }},
    {"reporter::report_init", nullptr, [] { reporter::report_init(); }},
    {"upnp::start_upnp", upnp_enabled, [] { upnp::start_upnp(); }},
    {"file_io::init_file_thread", nullptr, [] { file_io::init_file_thread(); }},
    {"net_io::start_service", nullptr, start_net_io_hook},
    // The listen ports are read once network I/O has bound them.
    {"upnp::map_listen_ports", upnp_enabled, [] { upnp::map_listen_ports(); }},
    {"web_server::web_server_init", nullptr, [] { web_server::web_server_init(); }},
    {"curl_global_init", nullptr, init_curl},
    {"thread_pool::register_obj(downloader)", nullptr, register_downloader_hook},
    {"thread_pool::register_obj(message_pipe)", nullptr, register_message_pipe},
    {"thread_pool::start", nullptr, [] { thread_pool::instance()->start(); }},
    {"task::init", nullptr, [] { task::init(); }},
}};

constexpr std::array<engine_step, 8> stop_table{{
    {"logger::config::config_release", nullptr, [] { logger::config::config_release(); }},
    {"logger::upload_log::upload_log_release", nullptr, [] { logger::upload_log::upload_log_release(); }},
    // The gateways delete the mappings while the peer-network service and the
    // reporter still take the results.
    {"upnp::stop_upnp", nullptr, [] { upnp::stop_upnp(); }},
    {"thread_pool::stop", nullptr, [] { thread_pool::instance()->stop(); }},
    {"thread_pool::release", nullptr, [] { thread_pool::release(); }},
    {"web_server::web_server_release", nullptr, [] { web_server::web_server_release(); }},
    {"reporter::report_release", nullptr, [] { reporter::report_release(); }},
    {"net_io::stop_service", nullptr, stop_net_io_hook},
}};

// Reverse of the start order; see engine_steps.hpp.
constexpr std::array<engine_step, 5> teardown_table{{
    {"task::release", nullptr, [] { task::release(); }},
    {"file_io::stop_file_thread", nullptr, [] { file_io::stop_file_thread(); }},
    {"logger::upload_log::upload_log_finalize", nullptr, [] { logger::upload_log::upload_log_finalize(); }},
    {"logger::config::config_finalize", nullptr, [] { logger::config::config_finalize(); }},
    {"logger::log_release", nullptr, [] { logger::log_release(); }},
}};

// Only tests set it.
utility::replaceable<engine_step_observer> observer{
    {"engine", "libvelmora::set_engine_step_observer", utility::seam_use::test_only}, {}};

void run_table(std::span<engine_step const> steps) {
    for (auto const& step : steps) {
        if (step.wanted != nullptr && !step.wanted()) continue;
        if (engine_step_observer const watch = observer.get()) watch(step.name);
        step.run();
    }
}

char const* install_of(std::string const& subsystem) {
    for (auto const& row : install_table)
        if (subsystem == row.subsystem) return row.install_name;
    return nullptr;
}

// One line per seam of the program into the diagnostic log, e.g.
// "[engine]seam|name=p2p::set_p2p_service|subsystem=p2p|state=installed|install=p2p::install_p2p_service|".
void log_seams() {
    if (!logger::if_dump(kernel_log)) return;
    for (auto const& seam : utility::seam_states()) {
        char const* const install = install_of(seam.subsystem);
        std::string const by = seam.use == utility::seam_use::test_only ? "test-only"
                               : install != nullptr                      ? install
                                                                         : "not built";
        logger::dump(kernel_log, boost::format("[engine]seam|name=%1%|subsystem=%2%|state=%3%|install=%4%|") %
                                     seam.name % seam.subsystem % (seam.installed ? "installed" : "default") % by);
    }
}

}  // namespace

std::span<engine_step const> start_steps() { return start_table; }
std::span<engine_step const> stop_steps() { return stop_table; }
std::span<engine_step const> teardown_steps() { return teardown_table; }

std::span<subsystem_install const> install_steps() { return install_table; }

engine_step_observer set_engine_step_observer(engine_step_observer next) { return observer.install(std::move(next)); }

void install_subsystems() {
    for (auto const& row : install_table)
        if (row.install != nullptr) row.install();
}

void init() {
    install_subsystems();
    run_table(start_table);
    log_seams();
}
void release() { run_table(stop_table); }
void teardown() { run_table(teardown_table); }

}  // namespace libvelmora
