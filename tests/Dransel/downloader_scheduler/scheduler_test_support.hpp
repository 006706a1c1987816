// Common set-up of the scheduler's tests: a temporary HOME, a virtual clock that has
// moved past the engine clock's zero, the kept settings read afresh (with the values a
// test sets through set_setting) and, after each test, a fresh engine-wide meter object.
#pragma once

#include "support/downloader_scheduler_peer.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/utility/clock.hpp"

#include "base/Clock.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

namespace libvelmora::downloader::testing {

class scheduler_test : public ::testing::Test {
protected:
    scheduler_test() {
        utility::run_time();  // fixes the engine clock's zero before the virtual clock moves
        clock.advance(std::chrono::seconds(10));
        downloader_scheduler_peer::reset_cached_settings();
    }
    ~scheduler_test() override {
        for (auto const& [id, value] : restore) logger::config::lvalue(id, value);
        downloader_scheduler_peer::reset_cached_settings();
        // The engine's meters and limits (download peak, code limit, global caps) live
        // in one process-wide object: the next test starts from a fresh one.
        global_info::release();
    }

    // Sets a setting for this test (its default comes back afterwards).
    void set_setting(int id, int value, int def) {
        restore.emplace_back(id, def);
        logger::config::lvalue(id, value);
        downloader_scheduler_peer::reset_cached_settings();
    }
    void advance_ms(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
    // Feeds the engine's download meter on the virtual clock until its peak smoothed
    // rate passes `rate` (the peak stays for the rest of the test).
    friend void raise_download_peak(scheduler_test& t, std::uint32_t rate) {
        global_info* const g = global_info::get_instance();
        for (int i = 0; i < 120 && g->max_download_speed() <= rate; ++i) {
            g->download_flux.add(rate * 2, 0);
            t.advance_ms(1000);
            g->download_flux.get_average_flux();
        }
        ASSERT_GT(g->max_download_speed(), rate);
    }

    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    std::vector<std::pair<int, int>> restore;
};

}  // namespace libvelmora::downloader::testing
