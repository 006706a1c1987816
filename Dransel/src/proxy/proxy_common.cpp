// The proxy's reply-form parser, run-time clock, token and clock setting.
#include "libvelmora/proxy/proxy_common.hpp"

#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "base/Clock.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace libvelmora::proxy {

namespace {

std::atomic<platform::Clock*> given_clock{nullptr};

// run_time's state: the start on the proxy clock's wall time and the last value given.
std::mutex run_time_mutex;
bool run_time_started = false;
std::int64_t app_start_time = 0;
std::int64_t record_run_time = 0;

std::int64_t wall_ms(platform::Clock& c) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(c.wallNow().time_since_epoch()).count();
}

}  // namespace

void parse_para(std::string const& text, std::map<std::string, std::string>& out) {
    std::size_t start = 0;
    std::size_t eq = text.find('=', start);
    while (eq != std::string::npos && eq > start) {
        std::string key = text.substr(start, eq - start);
        std::size_t const amp = text.find('&', eq + 1);
        std::size_t const value_end = amp == std::string::npos ? text.size() : amp;
        out.emplace(std::move(key), utility::url_decode(text.substr(eq + 1, value_end - eq - 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
        eq = text.find('=', start);
    }
}

std::int64_t run_time() {
    std::int64_t const now = wall_ms(clock());
    std::lock_guard lock(run_time_mutex);
    if (!run_time_started) {
        run_time_started = true;
        app_start_time = now;
        record_run_time = 0;
        return 0;
    }
    std::int64_t const elapsed = now - app_start_time;
    if (elapsed < record_run_time) {
        // The wall clock stepped back: shift the start so time stands still instead.
        app_start_time = now - record_run_time;
        return record_run_time;
    }
    record_run_time = elapsed;
    return elapsed;
}

std::string get_token(std::string const& service_word) {
    return web_server::make_token(service_word, get_tick_count());
}

void set_clock(platform::Clock* c) { given_clock.store(c); }

platform::Clock& clock() {
    static platform::SystemClock system_clock;
    platform::Clock* c = given_clock.load();
    return c != nullptr ? *c : system_clock;
}

}  // namespace libvelmora::proxy
