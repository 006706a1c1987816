// The proxy's run-time clock, token and clock setting.
#include "libvelmora/proxy/proxy_common.hpp"

#include "libvelmora/utility/replaceable.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "base/Clock.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace libvelmora::proxy {

namespace {

platform::SystemClock system_clock;
utility::replaceable<platform::Clock*> given_clock{{"proxy", "proxy::set_clock", utility::seam_use::test_only},
                                                  &system_clock};

// run_time's state: the start on the proxy clock's wall time and the last value given.
std::mutex run_time_mutex;
bool run_time_started = false;
std::int64_t app_start_time = 0;
std::int64_t record_run_time = 0;

std::int64_t wall_ms(platform::Clock& c) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(c.wallNow().time_since_epoch()).count();
}

}  // namespace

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
    return web_server::make_token(service_word, web_server::token_clock_ms());
}

void set_clock(platform::Clock* c) { given_clock.install(c); }

platform::Clock& clock() { return *given_clock.get(); }

}  // namespace libvelmora::proxy
