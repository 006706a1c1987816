// Engine-wide facts about this client and this run: start parameters, the own peer
// id, the global rate meters, token buckets and limits, counters of peers and tasks,
// the local HTTP server's port and the per-location byte tables. `unserialization`
// loads what earlier runs left in the settings at the engine start; `serialization`
// writes this run's statistics back at the stop.
//
// Threads:
// - get_instance takes no lock; its first call is made by the engine start before
//   any other engine thread exists. The engine never calls release; it may run only
//   while no engine thread exists.
// - unserialization and serialization run on the thread of the engine's start and
//   stop entry functions, while no other engine thread runs.
// - The public meters and token buckets have no lock: they belong to the thread
//   pool's worker (downloads and peers); the limit setters, which also set a bucket's
//   rate, run there too (and at the start).
// - Every other scalar field is atomic, so the local HTTP server's threads (port, UI
//   version, exit flag) and any reader see whole values. The UI version and the
//   platform name are texts under their own small lock and are handed out as copies.
// - The two per-location maps are guarded by flux_mutex_.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "libvelmora/global_info/peer_id.hpp"
#include "libvelmora/utility/flux.hpp"

namespace libvelmora {

// One entry of the download-per-location table while it is drained.
struct location_flux {
    location_flux(std::uint16_t location_, std::uint32_t bytes_)
        : location(location_), bytes(bytes_) {}
    std::uint16_t location;
    std::uint32_t bytes;
};

// True when a moved more bytes than b: sorting with it puts the largest first.
inline bool compare_flux(location_flux const& a, location_flux const& b) {
    return a.bytes > b.bytes;
}

class global_info {
public:
    // The singleton, created with the initial values on the first call.
    static global_info* get_instance();
    // Destroys the singleton; the next get_instance makes a fresh one.
    static void release();

    global_info(global_info const&) = delete;
    global_info& operator=(global_info const&) = delete;

    // ---- Public meters, buckets and historic peaks (thread pool's worker) ----
    utility::flux_statist upload_flux;
    utility::flux_statist download_flux;
    utility::token_bucket upload_token_bucket;
    utility::token_bucket download_token_bucket;
    std::uint32_t history_max_upload_speed = 0;    // setting 109 as loaded at start
    std::uint32_t history_max_download_speed = 0;  // setting 110 as loaded at start

    // ---- Start parameters, identity and environment ----
    void set_client_type(std::uint32_t type) { client_type_.store(type); }
    std::uint32_t get_client_type() const { return client_type_.load(); }
    // The MAC as hexadecimal text: its first six bytes become the MAC (missing bytes,
    // or every byte of a text that does not convert, are zero). Always 0.
    int updata_mac(char const* text);
    // The 8 bytes of the MAC (bytes 6-7 always zero).
    std::uint8_t const* mac_address() const { return mac_address_; }
    void set_local_ip(std::uint32_t ip) { local_ip_.store(ip); }
    std::uint32_t get_local_ip() const { return local_ip_.load(); }
    // Stores the UI version from outside input ("/hello"): at most 31 of the `count`
    // bytes, ending at the first NUL or control byte, always terminated; also stores
    // it as setting 184. Always 0.
    int set_ui_version(char const* text, std::size_t count);
    // The UI version text (at most 31 bytes).
    std::string ui_version() const;
    std::string get_client_dev_str() const;
    // The own peer id; built once at the start, read by any thread afterwards.
    utility::peer_id const& local_peer_id() const { return local_peer_id_; }
    char const* get_global_peer_id() const { return local_peer_id_.data(); }
    // Stores 1, 2 or 3; other values are ignored. A change wakes the thread pool and
    // calls the listener, so the passes that follow the network type need not poll it.
    // Always 0.
    int update_net_type(int type);
    // Called (on the caller of update_net_type) after each change of the network type;
    // an empty function removes it. Any thread.
    void set_net_type_listener(std::function<void()> listener);
    int net_type() const { return net_type_.load(); }
    void set_web_server_http_port(std::uint16_t const& port) { web_server_http_port_.store(port); }
    std::uint16_t get_web_server_http_port() const { return web_server_http_port_.load(); }
    void set_ui_interface_port(std::uint16_t port) { ui_interface_port_.store(port); }
    std::uint16_t get_ui_interface_port() const { return ui_interface_port_.load(); }
    void maybe_adsl(int value) { maybe_adsl_.store(value); }
    int maybe_adsl() const { return maybe_adsl_.load(); }
    void set_exit_service(bool exit) { exit_service_.store(exit); }
    bool get_exit_service() const { return exit_service_.load(); }
    void udpt_passive_connect_succ_add(int n) {
        udpt_passive_connect_succ_.fetch_add(static_cast<std::uint32_t>(n));
    }

    // ---- Limits and upload peers ----
    void set_max_link(std::uint32_t n) { max_link_.store(n); }
    std::uint32_t get_max_link() const { return max_link_.load(); }
    void set_max_upload_peer_count(std::uint32_t n) { max_upload_peer_count_.store(n); }
    std::uint32_t get_max_upload_peer_count() const { return max_upload_peer_count_.load(); }
    // current += change (a signed change passed as unsigned); a negative sum stores 0.
    void change_upload_peer_count(std::uint32_t change);
    // maximum - current when the maximum is larger, else 0.
    std::uint32_t get_spare_upload_peer_count() const;
    std::uint32_t get_current_upload_peer_count() const { return current_upload_peer_count_.load(); }
    void set_max_client_upload_peer(std::uint32_t n) { max_client_upload_peer_.store(n); }
    std::uint32_t get_max_client_upload_peer() const { return max_client_upload_peer_.load(); }
    void set_max_seeding_tasks(std::uint32_t n) { max_seeding_tasks_.store(n); }
    std::uint32_t get_max_seeding_tasks() const { return max_seeding_tasks_.load(); }
    void set_max_task_num(std::uint32_t n) { max_task_num_.store(n); }
    std::uint32_t get_max_task_num() const { return max_task_num_.load(); }

    // ---- Rates and limits (bytes per second) ----
    // 4294967295: 0 (uploads stop); 0: 2147483647 (unlimited); with the flag: the
    // rate; without: max(rate, (rate + 43008) / 2). Sets the upload bucket. Always 0.
    int set_global_max_up_rate(std::uint32_t rate, bool flag);
    // Sets the limit and the upload bucket's rate to the rate as given. Always 0.
    int set_global_up_rate_to_zero(std::uint32_t rate);
    std::uint32_t get_max_up_token() const { return max_up_token_.load(); }
    // 4294967295: 0; 0 without the flag: 104857600 (unlimited); else the rate. Sets
    // the download bucket. Always 0.
    int set_global_max_down_rate(std::uint32_t rate, bool flag);
    std::uint32_t get_max_down_token() const { return max_down_token_.load(); }
    void adjust_artificial_download_rate(int rate, int limit_type);
    // The code limit from max(base, download peak): 112640, 225280, 358400 or 512000.
    void calculate_code_limit_download_rate(std::uint32_t base);
    // Recalculates with the current code limit as the base and returns it.
    std::uint32_t get_code_limit_download_rate();
    void set_speed_limit_type(std::int16_t type) { speed_limit_type_.store(type); }
    int get_speed_limit_type() const { return speed_limit_type_.load(); }
    // The historic upload rate while the current average is below both 102400 and it;
    // otherwise the current average.
    std::uint32_t get_max_upload_rate();
    std::uint32_t max_download_speed() const { return download_flux.get_max_flux(); }
    std::uint32_t current_download_speed() { return download_flux.get_average_flux(); }
    std::uint32_t max_upload_speed() const { return upload_flux.get_max_flux(); }
    std::uint32_t current_upload_speed() { return upload_flux.get_average_flux(); }
    std::uint32_t peak_upload_speed() const { return peak_upload_speed_.load(); }

    // ---- Counters: atomic set and read, any thread ----
    void current_peers(std::uint32_t n);
    std::uint32_t current_peers();
    void current_tasks(std::uint32_t n);
    std::uint32_t current_tasks();
    void current_running_tasks(std::uint32_t n);
    std::uint32_t current_running_tasks();
    void current_downloading_tasks(std::uint32_t n);
    std::uint32_t current_downloading_tasks();
    void current_uploading_tasks(std::uint32_t n);
    std::uint32_t current_uploading_tasks();
    void current_playing_tasks(std::uint32_t n);
    std::uint32_t current_playing_tasks();
    // Raises the run's peer peak to n when n is larger.
    void peak_current_peers(std::uint32_t n);

    // ---- Bytes per network location (under flux_mutex_) ----
    int add_download_flux_by_location(std::uint16_t location, std::uint32_t bytes);
    int add_upload_flux_by_location(std::uint16_t location, std::uint32_t bytes);
    // Drains the download table into `out`: the n largest entries (all when there are
    // no more than n); a location already in `out` keeps its value. Always 0.
    int get_download_flux_by_location(std::map<std::uint16_t, std::uint32_t>& out,
                                      std::uint32_t n);

    // ---- Persistence and identity ----
    // Engine start: loads the statistics and limits of earlier runs, records this
    // start, builds the own peer id and applies the saved upload limit.
    void unserialization();
    // Engine stop: writes this run's statistics into the settings.
    void serialization();
    // Stores the peak rates as settings 110 and 109 when the run moved more than 1 MiB.
    void serialization_download_upload_maxspeed();
    // Composes the own peer id from the MAC (mac_len bytes), the disturbance value,
    // the region (ISP code), the NAT type (location code) and the flags. Always 0.
    int build_peerid(std::uint8_t const* mac, unsigned mac_len, int disturb, int random1,
                     int random2, std::uint16_t region, std::uint16_t nat_type,
                     bool ms_enable, bool ms_flag = false);

private:
    global_info();
    ~global_info() = default;

    static global_info* instance_;

    std::uint64_t const start_time_;                 // run_time at construction (ms)
    std::atomic<int> maybe_adsl_{0};
    utility::peer_id local_peer_id_{false, false};
    std::atomic<std::uint32_t> max_up_token_{2147483647};
    std::atomic<std::uint32_t> max_down_token_{2097152};
    std::atomic<std::uint32_t> local_ip_{0};         // host order
    std::uint32_t listen_port_value_ = 0;            // start thread only
    std::uint8_t mac_address_[8] = {};               // written at start only
    std::atomic<std::uint32_t> max_upload_peer_count_{20};
    std::atomic<std::uint32_t> current_upload_peer_count_{0};
    std::atomic<std::uint32_t> max_link_{100};
    // The six counters: plain words touched only through utility::atomic_exchange and
    // utility::atomic_exchange_add.
    std::uint32_t current_downloading_tasks_ = 0;
    std::uint32_t current_playing_tasks_ = 0;
    std::uint32_t current_uploading_tasks_ = 0;
    std::atomic<std::uint32_t> peak_current_peers_{0};
    std::uint32_t current_peers_ = 0;
    std::uint32_t current_tasks_ = 0;
    std::uint32_t current_running_tasks_ = 0;
    std::atomic<std::uint32_t> peak_average_upload_speed_{0};
    std::atomic<std::uint32_t> peak_upload_speed_{0};
    std::atomic<std::uint32_t> last_nat_type_{0};
    std::atomic<std::uint16_t> web_server_http_port_{0};
    std::atomic<std::uint16_t> ui_interface_port_{0};
    std::atomic<std::uint32_t> udpt_passive_connect_succ_{0};
    std::atomic<std::uint32_t> code_limit_download_rate_{0};
    std::atomic<std::uint32_t> artificial_download_rate_{0};
    std::atomic<int> speed_limit_type_{0};           // a signed 16-bit value
    std::atomic<std::uint32_t> max_client_upload_peer_{0};
    std::atomic<std::uint32_t> max_seeding_tasks_{0};
    std::atomic<std::uint32_t> max_task_num_{2};
    std::atomic<bool> exit_service_{false};
    std::map<std::uint16_t, std::uint32_t> download_flux_by_location_;
    std::map<std::uint16_t, std::uint32_t> upload_flux_by_location_;
    std::recursive_mutex flux_mutex_;                // guards the two maps above
    std::atomic<std::uint32_t> history_upload_rate_{0};
    std::atomic<int> net_type_{2};
    std::mutex listener_mutex_;                      // guards net_type_listener_
    std::function<void()> net_type_listener_;
    mutable std::mutex text_mutex_;                  // guards ui_version_ and client_dev_str_
    char ui_version_[32] = {};
    std::atomic<std::uint32_t> client_type_{136};
    std::string client_dev_str_;
};

}  // namespace libvelmora
