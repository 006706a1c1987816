// The global information singleton: start parameters, limits, counters and the
// per-location byte tables. The start and stop statistics are in
// global_info_statistics.cpp.
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/thread_pool.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <boost/format.hpp>

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/atomic.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"

namespace libvelmora {

namespace {

// Diagnostic log module of the task manager, where limit changes are traced.
constexpr int taskmgr_module = 11;

// The value -1 takes as an unsigned 32-bit number. Both limit setters turn it into a limit of 0,
// since a plain rate of 0 can mean unlimited there.
constexpr std::uint32_t minus_one = 4294967295u;
// The largest signed 32-bit value: "unlimited" upload is stored as a finite, very high limit, not
// as a separate state.
constexpr std::uint32_t unlimited_upload = 2147483647u;
constexpr std::uint32_t unlimited_download = 104857600u;  // 100 MiB/s
// A rate below this is raised halfway toward it when the upload limit is set by hand.
constexpr std::uint32_t lowest_manual_upload = 43008u;
// Below this measured rate get_max_upload_rate may answer with the historic rate instead.
constexpr std::uint32_t slow_upload_rate = 102400u;

}  // namespace

global_info* global_info::instance_ = nullptr;

// Built on first use. After release() the next call builds a fresh object, so pointers kept from
// before the release must not be used.
global_info* global_info::get_instance() {
    if (instance_ == nullptr) instance_ = new global_info();
    return instance_;
}

void global_info::release() {
    delete instance_;
    instance_ = nullptr;
}

global_info::global_info() : start_time_(static_cast<std::uint64_t>(utility::run_time())) {}

// ---- Start parameters, identity and environment ----

int global_info::updata_mac(char const* text) {
    // A null text is treated as an empty one.
    std::string const bytes = utility::string2id(text != nullptr ? text : "");
    // Cleared first, so an id shorter than six bytes leaves zeros behind it and nothing of the
    // previous address.
    std::memset(mac_address_, 0, sizeof mac_address_);
    std::memcpy(mac_address_, bytes.data(), std::min<std::size_t>(bytes.size(), 6));
    return 0;
}

// The text is filtered into a local copy first, so the lock covers only the final memcpy and
// ui_version() never sees a half-written version. For example "1.2\n3" is kept as "1.2", and a
// null text stores an empty version.
int global_info::set_ui_version(char const* text, std::size_t count) {
    // The text comes from outside ("/hello"): keep at most 31 bytes so the field stays
    // terminated, and end at the first control byte (NUL included) so the version can
    // never carry line breaks into the settings file, log lines or report queries.
    char copy[sizeof ui_version_] = {};
    std::size_t length = 0;
    if (text != nullptr) {
        while (length < count && length < sizeof copy - 1) {
            // Plain char may be signed; without the cast, bytes from 0x80 up could compare as
            // negative and end the text like a control byte.
            unsigned char const c = static_cast<unsigned char>(text[length]);
            if (c < 0x20 || c == 0x7f) break;
            copy[length++] = static_cast<char>(c);
        }
    }
    {
        std::lock_guard<std::mutex> lock(text_mutex_);
        // Copies the whole array with its zero tail, so a shorter version leaves no end of a
        // longer one.
        std::memcpy(ui_version_, copy, sizeof ui_version_);
    }
    logger::config::svalue(logger::config::record_ui_version,
                           utility::string2wstring(std::string(copy, length)));
    return 0;
}

std::string global_info::ui_version() const {
    std::lock_guard<std::mutex> lock(text_mutex_);
    return std::string(ui_version_);
}

std::string global_info::get_client_dev_str() const {
    std::lock_guard<std::mutex> lock(text_mutex_);
    return client_dev_str_;
}

int global_info::update_net_type(int type) {
    if (type < 1 || type > 3) return 0;
    // The exchange stores and compares in one step: when two threads report the same new type,
    // only one goes on to wake the pool and call the listener.
    if (net_type_.exchange(type) == type) return 0;
    thread_pool::wake_current();
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(listener_mutex_);
        // Copied so that the call below runs without the mutex; a listener may then call
        // set_net_type_listener itself without deadlocking. A listener replaced in between can
        // still get this one call.
        listener = net_type_listener_;
    }
    if (listener) listener();
    return 0;
}

void global_info::set_net_type_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    net_type_listener_ = std::move(listener);
}

// ---- Limits and upload peers ----

void global_info::change_upload_peer_count(std::uint32_t change) {
    // The unsigned argument carries a signed change: 4294967295 is read as -1, so a count of 5
    // becomes 4.
    std::int64_t const delta = static_cast<std::int32_t>(change);
    std::uint32_t current = current_upload_peer_count_.load();
    std::uint32_t next;
    // A failed exchange reloads current, so the sum is made again from the newest count and no
    // concurrent change is lost.
    do {
        std::int64_t const sum = static_cast<std::int64_t>(current) + delta;
        // Stops at zero instead of wrapping: a count of 1 changed by -3 gives 0.
        next = sum < 0 ? 0 : static_cast<std::uint32_t>(sum);
    } while (!current_upload_peer_count_.compare_exchange_weak(current, next));
}

std::uint32_t global_info::get_spare_upload_peer_count() const {
    std::uint32_t const maximum = max_upload_peer_count_.load();
    std::uint32_t const current = current_upload_peer_count_.load();
    // The current count can exceed the maximum, for instance 12 against 10; the unsigned
    // difference would wrap to a huge number, so 0 is returned.
    return maximum > current ? maximum - current : 0;
}

// ---- Rates and limits ----

int global_info::set_global_max_up_rate(std::uint32_t rate, bool flag) {
    std::uint32_t limit;
    if (rate == minus_one) {
        limit = 0;
    } else if (rate == 0) {
        limit = unlimited_upload;
    } else if (flag) {
        limit = rate;
    } else {
        std::uint32_t const halfway = (rate + lowest_manual_upload) >> 1;  // 32-bit sum
        // A rate of 20000 gives (20000 + 43008) / 2 = 31504, while 50000 gives 46504 and stays
        // 50000. If the sum wraps for a huge rate, the maximum still keeps the rate.
        limit = std::max(rate, halfway);
    }
    max_up_token_.store(limit);
    upload_token_bucket.set_token_generate_rate(limit);
    if (logger::if_dump(taskmgr_module))
        logger::dump(taskmgr_module, boost::format("[set global max uprate]|rate=%1%|") % limit);
    return 0;
}

// Takes the rate exactly as given: unlike in set_global_max_up_rate, 0 stays 0 and nothing is
// raised.
int global_info::set_global_up_rate_to_zero(std::uint32_t rate) {
    max_up_token_.store(rate);
    upload_token_bucket.set_token_generate_rate(rate);
    return 0;
}

int global_info::set_global_max_down_rate(std::uint32_t rate, bool flag) {
    max_down_token_.store(rate == minus_one ? 0 : rate);
    // With flag set, a rate of 0 stays a real limit of 0; without it, 0 asks for the unlimited
    // rate.
    if (rate == 0 && !flag) {
        max_down_token_.store(unlimited_download);
        if (logger::if_dump(taskmgr_module))
            logger::dump(taskmgr_module,
                         boost::format("[limit download rate]|set the download rate to unlimited "
                                       "rate|rate=%1%|artificial_limit_rate=%2%|") %
                             max_down_token_.load() % artificial_download_rate_.load());
    }
    download_token_bucket.set_token_generate_rate(max_down_token_.load());
    return 0;
}

void global_info::adjust_artificial_download_rate(int rate, int limit_type) {
    artificial_download_rate_.store(static_cast<std::uint32_t>(rate));
    speed_limit_type_.store(static_cast<std::int16_t>(limit_type));
    // The artificial rate is stored before this call because the unlimited branch logs it. A rate
    // of 0 becomes unlimited here, and -1 becomes a limit of 0.
    set_global_max_down_rate(static_cast<std::uint32_t>(rate), false);
    if (logger::if_dump(taskmgr_module))
        logger::dump(taskmgr_module,
                     boost::format("[limit download rate]|set artificial download rate|"
                                   "artificial_rate=%1%|") %
                         rate);
}

void global_info::calculate_code_limit_download_rate(std::uint32_t base) {
    // The larger of the base and the peak download rate picks the step: 300000 lies between 215040
    // and 358400 and gives 225280.
    std::uint32_t const r = std::max(base, download_flux.get_max_flux());
    std::uint32_t limit;
    if (r <= 215040u)
        limit = 112640u;
    else if (r <= 358400u)
        limit = 225280u;
    else if (r <= 501760u)
        limit = 358400u;
    else
        limit = 512000u;
    code_limit_download_rate_.store(limit);
}

std::uint32_t global_info::get_code_limit_download_rate() {
    std::uint32_t const current = code_limit_download_rate_.load();
    calculate_code_limit_download_rate(current);
    // The limit only rises during a run. Taken alone, the table would turn a limit of
    // 358400 (itself a threshold) into 225280 on every second call; keep the higher.
    if (code_limit_download_rate_.load() < current) code_limit_download_rate_.store(current);
    return code_limit_download_rate_.load();
}

std::uint32_t global_info::get_max_upload_rate() {
    std::uint32_t const now = upload_flux.get_average_flux();
    std::uint32_t const history = history_upload_rate_.load();
    // History counts only when the present rate is both slow and lower: 50000 against a history of
    // 80000 gives 80000, but 120000 against 200000 stays 120000.
    std::uint32_t const result = (now < slow_upload_rate && now < history) ? history : now;
    if (logger::if_dump(taskmgr_module))
        logger::dump(taskmgr_module,
                     boost::format("[get_max_upload_rate]|max_uprate=%1%|history_uprate=%2%|"
                                   "now_uprate=%3%|") %
                         result % history % now);
    return result;
}

// ---- Counters ----

#define VELMORA_GLOBAL_COUNTER(name)                                                  \
    void global_info::name(std::uint32_t n) { utility::atomic_exchange(&name##_, n); } \
    std::uint32_t global_info::name() { return utility::atomic_exchange_add(&name##_, 0); }

// Each use defines a setter that overwrites the counter and a getter that reads it by adding 0.
VELMORA_GLOBAL_COUNTER(current_peers)
VELMORA_GLOBAL_COUNTER(current_tasks)
VELMORA_GLOBAL_COUNTER(current_running_tasks)
VELMORA_GLOBAL_COUNTER(current_downloading_tasks)
VELMORA_GLOBAL_COUNTER(current_uploading_tasks)
VELMORA_GLOBAL_COUNTER(current_playing_tasks)

#undef VELMORA_GLOBAL_COUNTER

void global_info::peak_current_peers(std::uint32_t n) {
    std::uint32_t peak = peak_current_peers_.load();
    // A failed exchange reloads peak, so the loop ends without writing once another thread has
    // stored a value of n or more.
    while (n > peak && !peak_current_peers_.compare_exchange_weak(peak, n)) {
    }
}

// ---- Bytes per network location ----

int global_info::add_download_flux_by_location(std::uint16_t location, std::uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(flux_mutex_);
    download_flux_by_location_[location] += bytes;
    return 0;
}

int global_info::add_upload_flux_by_location(std::uint16_t location, std::uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(flux_mutex_);
    upload_flux_by_location_[location] += bytes;
    return 0;
}

// Reading also empties the table, so each call reports the bytes added since the last one. Beyond
// n locations, only the first n in compare_flux order are handed out; the others' bytes are
// dropped with the table.
int global_info::get_download_flux_by_location(std::map<std::uint16_t, std::uint32_t>& out,
                                               std::uint32_t n) {
    // Held from the copy to the clear, so bytes added meanwhile are counted in the next reading
    // instead of being lost.
    std::lock_guard<std::recursive_mutex> lock(flux_mutex_);
    if (download_flux_by_location_.size() > n) {
        std::vector<location_flux> entries;
        entries.reserve(download_flux_by_location_.size());
        for (auto const& [location, bytes] : download_flux_by_location_)
            entries.emplace_back(location, bytes);
        // Stable: equal byte counts keep ascending location order.
        std::stable_sort(entries.begin(), entries.end(), compare_flux);
        // emplace keeps an entry that out already has for a location, so out should come in empty.
        for (std::uint32_t i = 0; i < n; ++i) out.emplace(entries[i].location, entries[i].bytes);
    } else {
        for (auto const& entry : download_flux_by_location_) out.insert(entry);
    }
    download_flux_by_location_.clear();
    return 0;
}

}  // namespace libvelmora
