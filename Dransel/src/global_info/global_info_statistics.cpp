// Global information at the engine's start and stop: loading the statistics of
// earlier runs and building the own peer id (unserialization), writing this run's
// statistics back (serialization). Both run on the thread of the engine's entry
// functions while no other engine thread runs; the values reach "kxkernel.ini" with
// the settings store's next save.
#include "libvelmora/global_info/global_info.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <boost/format.hpp>

#include "libvelmora/logger/config.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/utility/random.hpp"

#include "base/Clock.hpp"

namespace libvelmora {

namespace {

namespace config = logger::config;

// A non-negative int from the engine's generator, which the kernel's random source
// seeded: two engines started at one moment on one machine draw different values,
// so their peer ids differ.
int fresh_random() { return static_cast<int>(utility::random() & 0x7fffffffu); }

// Peaks of runs that moved no more than this are not kept.
constexpr std::uint64_t peak_worthy_bytes = 1048576;

// Wall-clock seconds since 1970 as the settings keep them (signed 32-bit).
int wall_seconds() {
    auto const since_epoch = platform::clock().wallNow().time_since_epoch();
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return static_cast<int>(static_cast<std::uint32_t>(seconds));
}

// Settings hold signed 32-bit numbers; unsigned values keep their bits.
int as_setting(std::uint64_t value) {
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

// Adds one to a counting setting.
void count_up(int id) {
    config::lvalue(id, as_setting(static_cast<std::uint32_t>(config::lvalue_of(id, 0)) + 1u));
}

// Adds a run's bytes to a 64-bit total kept as two settings; the low half is unsigned.
void add_to_total(int high_id, int low_id, std::uint64_t bytes) {
    std::uint64_t const high = config::ulvalue_of(high_id, 0);
    std::uint64_t const low = config::ulvalue_of(low_id, 0);
    std::uint64_t const total = (high << 32) + low + bytes;
    config::lvalue(high_id, as_setting(total >> 32));
    config::lvalue(low_id, as_setting(total));
}

}  // namespace

int global_info::build_peerid(std::uint8_t const* mac, unsigned mac_len, int disturb,
                              int random1, int random2, std::uint16_t region,
                              std::uint16_t nat_type, bool ms_enable, bool ms_flag) {
    utility::peer_id id(false, false);
    id.mac(mac, mac_len)
        .disturb(static_cast<std::uint32_t>(disturb))
        .make_header(static_cast<std::uint32_t>(random1), static_cast<std::uint32_t>(random2),
                     ms_enable, ms_flag)
        .vendor_version(1)
        .isp_location(region, nat_type);
    std::uint16_t const crc = id.id_crc();
    id.data()[8] = static_cast<char>(crc & 0xff);
    id.data()[9] = static_cast<char>(crc >> 8);
    local_peer_id_ = id;
    return 0;
}

void global_info::unserialization() {
    config::svalue(config::record_mac_address,
                   utility::hex2wstring(std::string(reinterpret_cast<char const*>(mac_address_), 6)));

    std::string const dev = utility::get_platform_name(static_cast<int>(client_type_.load()));
    {
        std::lock_guard<std::mutex> lock(text_mutex_);
        client_dev_str_ = dev;
    }
    config::svalue(config::record_platform_name, utility::string2wstring(dev));

    // The previous run's length, when it ended with a stop after its start.
    int const now = wall_seconds();
    int const started = config::lvalue_of(config::tarn_startup_time, now);
    int const stopped = config::lvalue_of(config::tarn_terminate_time, 0);
    if (stopped >= started) {
        std::uint32_t const total = static_cast<std::uint32_t>(config::lvalue_of(config::velmora_running_time, 0)) +
                                    (static_cast<std::uint32_t>(stopped) - static_cast<std::uint32_t>(started));
        config::lvalue(config::velmora_running_time, as_setting(total));
    }
    config::lvalue(config::tarn_startup_time, wall_seconds());
    count_up(config::velmora_running_count);

    last_nat_type_.store(config::ulvalue_of(config::last_nat_type, 0));
    peak_average_upload_speed_.store(config::ulvalue_of(config::peak_average_upload_speed, 0));
    peak_upload_speed_.store(config::ulvalue_of(config::peak_upload_speed, 0));
    maybe_adsl_.store(config::lvalue_of(config::may_be_adsl, 0));
    history_max_upload_speed = config::ulvalue_of(config::max_upload_speed2, 0);
    history_max_download_speed = config::ulvalue_of(config::max_download_speed2, 0);
    max_upload_peer_count_.store(config::ulvalue_of(config::max_upload_peer_count, 20));
    max_down_token_.store(config::ulvalue_of(config::max_download_token, 2097152));

    listen_port_value_ = config::ulvalue_of(config::listening_port, fresh_random());
    int const q124 = config::lvalue_of(config::enable_q124_peer_traits, 1);
    calculate_code_limit_download_rate(config::ulvalue_of(config::max_download_speed2, 0));
    history_upload_rate_.store(config::ulvalue_of(config::max_upload_speed2, 0));
    auto const region = static_cast<std::uint16_t>(config::lvalue_of(config::ip_region, fresh_random()));
    int const random1 = fresh_random();
    int const random2 = fresh_random();
    build_peerid(mac_address_, 8, static_cast<int>(listen_port_value_), random1, random2, region,
                 static_cast<std::uint16_t>(last_nat_type_.load()), q124 != 0);

    set_global_max_up_rate(config::ulvalue_of(config::init_global_max_upload_rate, 2147483647), false);
    config::svalue(config::global_peer_id, utility::id2wstring(local_peer_id_.peer_id_string()));
}

void global_info::serialization_download_upload_maxspeed() {
    if (download_flux.get_total_len(0) > peak_worthy_bytes)
        config::lvalue(config::max_download_speed2, as_setting(download_flux.get_max_flux()));
    if (upload_flux.get_total_len(0) > peak_worthy_bytes)
        config::lvalue(config::max_upload_speed2, as_setting(upload_flux.get_max_flux()));
}

void global_info::serialization() {
    config::lvalue(config::last_nat_public_ip, as_setting(p2p::get_nat_public_address()));
    config::lvalue(config::last_nat_type, p2p::get_nat_type());

    std::uint32_t const upload_peak = upload_flux.get_max_flux();
    if (peak_upload_speed_.load() < upload_peak)
        config::lvalue(config::peak_upload_speed, as_setting(upload_peak));
    std::uint64_t const upload_average = upload_flux.get_total_average_flux();
    if (peak_average_upload_speed_.load() < upload_average)
        config::lvalue(config::peak_average_upload_speed, as_setting(upload_average));

    serialization_download_upload_maxspeed();

    add_to_total(config::total_download_bytes2_high, config::total_download_bytes2_low,
                 download_flux.get_total_len(0));
    add_to_total(config::total_upload_bytes2_high, config::total_upload_bytes2_low,
                 upload_flux.get_total_len(0));

    count_up(config::total_running_count);
    config::lvalue(config::peak_current_peers, as_setting(peak_current_peers_.load()));
    config::lvalue(config::tarn_terminate_time, wall_seconds());

    std::int64_t const run_ms =
        std::max<std::int64_t>(1, utility::run_time() - static_cast<std::int64_t>(start_time_));
    auto const text = boost::format("KX %5% has run %3% millis, download %1% B/s, upload %2% "
                                    "B/s and udpdl %4% KB/s") %
                      download_flux.get_total_average_flux() % upload_average % run_ms % -1 %
                      utility::versionmA();
    config::svalue(config::last_statis, utility::string2wstring(text.str()));
}

}  // namespace libvelmora
