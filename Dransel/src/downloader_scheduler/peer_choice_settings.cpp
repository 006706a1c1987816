// The candidate peers' and the peer choice's settings, defaults written here.
#include "libvelmora/downloader_scheduler/peer_choice_settings.hpp"

#include "kept_setting.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace libvelmora::downloader::settings {
namespace {

// Serves the numbers and lists that steer the choice of peers. Most getters go through a
// kept_setting, which reads its value once and repeats it, so a changed configuration shows only
// after reset_peer_choice_settings. Three getters ask the configuration on each call instead and
// need no reset. The forced peers are a third form: two text settings, split at commas and parsed
// into a shared object that callers see by reference.
kept_setting s_just_normal_peer{logger::config::just_normal_peer, 0};
kept_setting s_just_media_server{logger::config::just_media_server, 0};
kept_setting s_enable_force_peer{logger::config::enable_force_peer, 0};
kept_setting s_max_per_line{logger::config::max_temp_peer_num_per_pri, 500};
kept_setting s_zel_pri{logger::config::zel_peer_pri, 0};
kept_setting s_pex_pri{logger::config::pex_peer_pri, 1};
kept_setting s_dht_pri{logger::config::dht_peer_pri, 3};
kept_setting s_tracker_pri{logger::config::bt_tracker_peer_pri, 2};
// This value comes from the deployment and has no setting id, so it uses the reading-function
// constructor; the bool becomes 0 or 1 because the holder stores an int.
int read_allow_loopback() { return logger::deployment::allow_loopback_peers_value() ? 1 : 0; }
kept_setting s_loopback{read_allow_loopback};

kept_setting s_lowest_up_rate{logger::config::zel_lowest_up_rate, 1000};
kept_setting s_startup_percent{logger::config::zel_startup_percent, 40};
kept_setting s_max_upload_peers{logger::config::max_upload_peer_count, 16};
kept_setting s_upload_redundance{logger::config::zel_upload_peers_redundance, 7};
kept_setting s_close_optimizing{logger::config::enable_close_peers_optimizing, 1};
kept_setting s_close_interval{logger::config::link_interval_of_can_close_connection, 60000};
kept_setting s_ms_min{logger::config::downloader_strategy_ms_min, 2};
kept_setting s_ms_max_unstable{logger::config::downloader_strategy_ms_max_unstable, 4};
kept_setting s_ms_max_stable{logger::config::downloader_strategy_ms_max_stable, 4};

kept_setting s_lowest_download_rate{logger::config::zel_lowest_download_rate, 1400};
kept_setting s_new_ready_interval{logger::config::zel_not_drop_new_ready_peer_interval, 30000};
kept_setting s_suppliers_minimum{logger::config::suppliers_minimum_threshold, 10};
kept_setting s_slow_subpiece_time{logger::config::slow_peer_last_subpiece_time_threshold, 5000};

// The reset walks this list and nothing else: a kept_setting added above but left out here would
// keep its old value through a reset.
kept_setting* const all_kept[] = {
    &s_just_normal_peer, &s_just_media_server, &s_enable_force_peer, &s_max_per_line, &s_zel_pri,
    &s_pex_pri,          &s_dht_pri,           &s_tracker_pri,       &s_loopback,     &s_lowest_up_rate,
    &s_startup_percent,  &s_max_upload_peers,  &s_upload_redundance, &s_close_optimizing,
    &s_close_interval,   &s_ms_min,            &s_ms_max_unstable,   &s_ms_max_stable,
    &s_lowest_download_rate, &s_new_ready_interval, &s_suppliers_minimum, &s_slow_subpiece_time,
};

forced_peer_lists forced_lists;

// Splits at ",", trims blanks, drops empty tokens.
std::vector<std::string> split_list(std::string const& text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // The bound includes text.size() so that substr still gets a valid start after a trailing
    // comma. For "a," the second pass starts at 2, yields an empty token and ends the loop with
    // start at 3.
    while (start <= text.size()) {
        // Without a further comma find returns npos; the clamp turns that into the end of the
        // text, so the last token is cut like the others.
        std::size_t const comma = std::min(text.find(',', start), text.size());
        std::string token = text.substr(start, comma - start);
        // The unsigned char parameter matters: isspace is undefined for negative values, which a
        // plain char can hold for non-ASCII bytes.
        auto const blank = [](unsigned char c) { return std::isspace(c) != 0; };
        token.erase(token.begin(), std::find_if_not(token.begin(), token.end(), blank));
        token.erase(std::find_if_not(token.rbegin(), token.rend(), blank).base(), token.end());
        // A dropped token leaves no placeholder, so later ones move up: "a, ,b" gives two tokens,
        // with b at index 1.
        if (!token.empty()) tokens.push_back(std::move(token));
        start = comma + 1;
    }
    return tokens;
}

std::string read_text_setting(int id) {
    std::wstring value;
    logger::config::svalue_of(id, L"", value);
    return utility::wstring2string(value);
}

}  // namespace

forced_peer_lists const& forced_peers() {
    // An empty address list is the mark for "not read yet". If the address setting yields no
    // token, both settings are read again on each call, and clearing the ports first keeps them
    // from piling up.
    if (forced_lists.addresses.empty()) {
        forced_lists.ports.clear();
        for (std::string const& token : split_list(read_text_setting(logger::config::just_peer_ip)))
            forced_lists.addresses.push_back(utility::string2ip(token));
        for (std::string const& token : split_list(read_text_setting(logger::config::just_peer_udp_port)))
            forced_lists.ports.push_back(utility::string2int(token));
    }
    return forced_lists;
}

int just_normal_peer() { return s_just_normal_peer.get(); }
int just_media_server() { return s_just_media_server.get(); }
int enable_force_peer() { return s_enable_force_peer.get(); }
int max_temp_peer_num_per_pri() { return s_max_per_line.get(); }
int zel_peer_pri() { return s_zel_pri.get(); }
int pex_peer_pri() { return s_pex_pri.get(); }
int dht_peer_pri() { return s_dht_pri.get(); }
int bt_tracker_peer_pri() { return s_tracker_pri.get(); }
bool allow_loopback_peers() { return s_loopback.get() != 0; }
int enable_force_peer_type() { return logger::config::lvalue_of(logger::config::enable_force_peer_type, 0); }

int zel_lowest_up_rate() { return s_lowest_up_rate.get(); }
int zel_startup_percent() { return s_startup_percent.get(); }
int max_upload_peer_count() { return s_max_upload_peers.get(); }
int zel_upload_peers_redundance() { return s_upload_redundance.get(); }
int enable_close_peers_optimizing() { return s_close_optimizing.get(); }
int link_interval_of_can_close_connection() { return s_close_interval.get(); }
int downloader_strategy_ms_min() { return s_ms_min.get(); }
int downloader_strategy_ms_max_unstable() { return s_ms_max_unstable.get(); }
int downloader_strategy_ms_max_stable() { return s_ms_max_stable.get(); }
int zel_not_drop_new_ready_peer_interval_upload() {
    // Shares its id with s_new_ready_interval but falls back to 20000 instead of 30000. A
    // kept_setting carries one default, so the two getters can't share that holder.
    return logger::config::lvalue_of(logger::config::zel_not_drop_new_ready_peer_interval, 20000);
}

int zel_lowest_download_rate() { return s_lowest_download_rate.get(); }
int zel_not_drop_new_ready_peer_interval() { return s_new_ready_interval.get(); }
int suppliers_minimum_threshold() { return s_suppliers_minimum.get(); }
int slow_peer_last_subpiece_time_threshold() { return s_slow_subpiece_time.get(); }
int cancel_unchoke_waited_interval() {
    return logger::config::lvalue_of(logger::config::cancel_unchoke_waited_interval, 20000);
}

void reset_peer_choice_settings() {
    for (kept_setting* v : all_kept) v->reset();
    // Emptying the addresses makes the next forced_peers() read both texts again; a caller still
    // holding the returned reference sees the lists go empty here.
    forced_lists = forced_peer_lists{};
}

}  // namespace libvelmora::downloader::settings
