// Global information in one process: the rate limits and their buckets, the code
// limit, upload-peer figures, counters, the per-location drain, the MAC and UI
// version inputs, the own peer id from fixed settings, and sharing across threads.
#include "libvelmora/global_info/global_info.hpp"

#include "libvelmora/logger/config.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "support/TempDir.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

using libvelmora::global_info;
namespace config = libvelmora::logger::config;
using location_map = std::map<std::uint16_t, std::uint32_t>;

// Every test works on a fresh singleton under a temporary HOME.
class GlobalInfo : public ::testing::Test {
protected:
    // The body runs once home_ exists, so the next get_instance() builds the singleton under the
    // temporary HOME. The destructor's body in turn runs before home_ goes, so the instance is
    // released while that directory still stands.
    GlobalInfo() { global_info::release(); }
    ~GlobalInfo() override { global_info::release(); }

    // Asks for the instance on each call because several tests release it midway. A reference kept
    // across such a release would refer to the old instance.
    global_info& info() { return *global_info::get_instance(); }

    support::TempHome home_;
};

// These are the values before unserialization() has read any setting. The own id is already valid
// because its constructor puts in a non-zero marker word, but it doesn't count as a zel peer until
// the header has been written.
TEST_F(GlobalInfo, StartsWithTheDocumentedValues) {
    EXPECT_EQ(info().get_max_up_token(), 2147483647u);
    EXPECT_EQ(info().get_max_down_token(), 2097152u);
    EXPECT_EQ(info().net_type(), 2);
    EXPECT_EQ(info().get_client_type(), 136u);
    EXPECT_EQ(info().get_max_link(), 100u);
    EXPECT_EQ(info().get_max_upload_peer_count(), 20u);
    EXPECT_EQ(info().get_max_task_num(), 2u);
    EXPECT_EQ(info().ui_version(), "");
    EXPECT_EQ(info().get_web_server_http_port(), 0);
    EXPECT_TRUE(info().local_peer_id().is_valid());
    EXPECT_FALSE(info().local_peer_id().is_zel_peer());
}

TEST_F(GlobalInfo, UploadLimitTable) {
    struct row {
        std::uint32_t rate;
        bool flag;
        std::uint32_t limit;
    };
    // With the flag clear, a low rate is raised: 1000 becomes 22004, while 43008 and above stay as
    // given. With the flag set, 1000 is taken as it is. Under either flag 0 means 2147483647 and
    // 4294967295 means 0; the row with 4294967000 shows that other very large rates are ordinary
    // ones. All rows run on one instance, so each call must fully replace the limit before it.
    for (auto const& r : {row{1000, false, 22004}, row{43008, false, 43008},
                          row{50000, false, 50000}, row{0, false, 2147483647},
                          row{4294967295u, false, 0}, row{1000, true, 1000},
                          row{0, true, 2147483647}, row{4294967295u, true, 0},
                          row{4294967000u, false, 4294967000u}}) {
        EXPECT_EQ(info().set_global_max_up_rate(r.rate, r.flag), 0);
        // The limit keeps its exact value while the bucket's rate is cut to whole thousands: a
        // limit of 22004 goes with a rate of 22000, and 2147483647 with 2147483000.
        EXPECT_EQ(info().get_max_up_token(), r.limit) << r.rate << " flag " << r.flag;
        // The bucket refills at the limit, counted in whole KB per second.
        EXPECT_EQ(info().upload_token_bucket.get_token_generate_rate(), r.limit / 1000 * 1000)
            << r.rate << " flag " << r.flag;
    }
}

TEST_F(GlobalInfo, DownloadLimitTableAndItsUnlimitedLogLine) {
    struct row {
        std::uint32_t rate;
        bool flag;
        std::uint32_t limit;
        bool unlimited_line;
    };
    libvelmora::logger::testing::line_recorder lines;
    // Here the flag decides what 0 means: clear gives 104857600 (100 * 1024 * 1024) and the log
    // line, set gives a real limit of 0 and no line. This differs from the upload side, where 0 is
    // unlimited under both flags. 300000 passes through unchanged either way.
    for (auto const& r : {row{0, false, 104857600, true}, row{0, true, 0, false},
                          row{4294967295u, false, 0, false}, row{4294967295u, true, 0, false},
                          row{300000, false, 300000, false}, row{300000, true, 300000, false}}) {
        // Without this the line logged by the first row would still be found in the later rows,
        // which expect none.
        lines.clear();
        EXPECT_EQ(info().set_global_max_down_rate(r.rate, r.flag), 0);
        EXPECT_EQ(info().get_max_down_token(), r.limit) << r.rate << " flag " << r.flag;
        EXPECT_EQ(info().download_token_bucket.get_token_generate_rate(), r.limit / 1000 * 1000);
        EXPECT_EQ(lines.has_line(11, "[limit download rate]|set the download rate to unlimited "
                                     "rate|rate=104857600|artificial_limit_rate=0|"),
                  r.unlimited_line)
            << r.rate << " flag " << r.flag;
    }

    // The artificial limit goes through the same path with the flag clear.
    lines.clear();
    // A rate of 0 with the flag clear lands on 104857600, as in the table's first row. The second
    // argument is only kept as the limit type, and it may be negative.
    info().adjust_artificial_download_rate(0, -2);
    EXPECT_EQ(info().get_max_down_token(), 104857600u);
    EXPECT_EQ(info().get_speed_limit_type(), -2);
    EXPECT_TRUE(lines.has_line(11, "[limit download rate]|set artificial download rate|artificial_rate=0|"));
    // 0x18001 loses its upper bits and leaves 0x8001, which is 32769; read as signed 16-bit that
    // is 32769 - 65536 = -32767.
    info().adjust_artificial_download_rate(150000, 0x18001);  // kept as a signed 16-bit value
    EXPECT_EQ(info().get_max_down_token(), 150000u);
    EXPECT_EQ(info().get_speed_limit_type(), -32767);
}

TEST_F(GlobalInfo, CodeLimitThresholds) {
    struct row {
        std::uint32_t base, limit;
    };
    // The rows sit on both sides of each step, and a base equal to a threshold still belongs to
    // the lower step: 215040 gives 112640, 215041 gives 225280. Above 501760 the limit stays at
    // 512000, even for the largest 32-bit base.
    for (auto const& r : {row{0, 112640}, row{215040, 112640}, row{215041, 225280},
                          row{358400, 225280}, row{358401, 358400}, row{501760, 358400},
                          row{501761, 512000}, row{4294967295u, 512000}}) {
        // The limit never falls within one instance, so without a fresh one a row could pass on a
        // limit that an earlier row had raised.
        global_info::release();
        info().calculate_code_limit_download_rate(r.base);
        EXPECT_EQ(info().get_code_limit_download_rate(), r.limit) << r.base;
        EXPECT_EQ(info().get_code_limit_download_rate(), r.limit) << "again, no new traffic";
        EXPECT_EQ(info().get_code_limit_download_rate(), r.limit) << "and again: it never falls";
    }
}

TEST_F(GlobalInfo, CodeLimitRisesWithTheRunsDownloadPeak) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    // The instance that info() builds next starts with the virtual clock in place, so its meters
    // measure the simulated second below and not real time.
    global_info::release();
    info().calculate_code_limit_download_rate(0);
    EXPECT_EQ(info().get_code_limit_download_rate(), 112640u);
    // One byte starts the measurement at the current virtual time; the large amount then arrives a
    // full second later and makes the peak.
    info().download_flux.add(1, 0);
    clock.advance(std::chrono::seconds(1));
    info().download_flux.add(3000000, 0);  // one second later: peak 3000000 B/s
    ASSERT_GT(info().max_download_speed(), 501760u);
    // The base was given once, as 0, and is not given again. The higher limit comes from the run's
    // own peak, which is above the last threshold of 501760 and so selects 512000.
    EXPECT_EQ(info().get_code_limit_download_rate(), 512000u);
}

TEST_F(GlobalInfo, UploadRateEstimateFallsBackToHistoryWhileSlow) {
    // The setting has to be stored before unserialization(), which copies it into
    // history_max_upload_speed. With no upload measured, that history is the estimate.
    config::lvalue(config::max_upload_speed2, 50000);
    info().unserialization();
    EXPECT_EQ(info().history_max_upload_speed, 50000u);
    EXPECT_EQ(info().get_max_upload_rate(), 50000u) << "nothing uploaded yet";

    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    // A new instance drops the history of 50000 and starts its meters on the virtual clock. The
    // new history of 2000000 is well above the measured rate, so the result shows which of the two
    // was used.
    global_info::release();
    config::lvalue(config::max_upload_speed2, 2000000);
    info().unserialization();
    info().upload_flux.add(1, 0);
    clock.advance(std::chrono::seconds(1));
    info().upload_flux.add(750000, 0);
    // 750000 B/s now: above 102400, so the current rate counts although the history is higher.
    ASSERT_EQ(info().current_upload_speed(), 750000u);
    EXPECT_EQ(info().get_max_upload_rate(), 750000u);
}

TEST_F(GlobalInfo, NetTypeTakesOnlyOneToThree) {
    struct row {
        int given, stored;
    };
    // A value outside 1 to 3 is ignored, which leaves the starting value 2, yet the call still
    // answers 0. The fresh instance per row keeps a 1 or 3 stored earlier from being taken for the
    // result.
    for (auto const& r : {row{0, 2}, row{4, 2}, row{-1, 2}, row{1, 1}, row{3, 3}, row{2, 2}}) {
        global_info::release();
        EXPECT_EQ(info().update_net_type(r.given), 0);
        EXPECT_EQ(info().net_type(), r.stored) << r.given;
    }
}

TEST_F(GlobalInfo, UploadPeerCountsNeverGoBelowZero) {
    // The argument is a change, not a new total. A decrease travels as a wrapped unsigned value
    // and is applied as a signed one: 3 - 5 would be -2 and is held at 0, and 25 - 1 gives 24. The
    // count may also pass the starting maximum of 20.
    info().change_upload_peer_count(3);
    info().change_upload_peer_count(static_cast<std::uint32_t>(-5));
    EXPECT_EQ(info().get_current_upload_peer_count(), 0u);
    info().change_upload_peer_count(25);
    info().change_upload_peer_count(static_cast<std::uint32_t>(-1));
    EXPECT_EQ(info().get_current_upload_peer_count(), 24u);

    struct row {
        std::uint32_t maximum, current, spare;
    };
    // Spare places are the maximum less the current count, held at 0 when the count is equal or
    // higher. 20 - 25 must give 0 and not wrap to a huge unsigned number.
    for (auto const& r : {row{20, 25, 0}, row{20, 20, 0}, row{20, 5, 15}}) {
        global_info::release();
        info().set_max_upload_peer_count(r.maximum);
        info().change_upload_peer_count(r.current);
        EXPECT_EQ(info().get_spare_upload_peer_count(), r.spare) << r.maximum << "/" << r.current;
    }
}

TEST_F(GlobalInfo, CountersAndPeerPeak) {
    // Each name stores when called with an argument and reads when called without. The six values
    // all differ, so two counters sharing one field would show up.
    info().current_peers(7);
    info().current_tasks(3);
    info().current_running_tasks(2);
    info().current_downloading_tasks(1);
    info().current_uploading_tasks(4);
    info().current_playing_tasks(5);
    EXPECT_EQ(info().current_peers(), 7u);
    EXPECT_EQ(info().current_tasks(), 3u);
    EXPECT_EQ(info().current_running_tasks(), 2u);
    EXPECT_EQ(info().current_downloading_tasks(), 1u);
    EXPECT_EQ(info().current_uploading_tasks(), 4u);
    EXPECT_EQ(info().current_playing_tasks(), 5u);

    // The run's peer peak only rises; the stop stores it as setting 99.
    info().peak_current_peers(9);
    info().peak_current_peers(4);
    info().serialization();
    EXPECT_EQ(config::lvalue_of(config::peak_current_peers, -1), 9);
}

TEST_F(GlobalInfo, LocationDrainKeepsTheLargestAndEmptiesTheTable) {
    struct row {
        std::uint32_t n;
        location_map already, expected;
    };
    // The n largest locations are chosen first and then merged into the caller's map, where an
    // existing entry wins. With n = 2 and {3, 7} already present, locations 2 and 3 are chosen; 3
    // keeps its 7, and location 1 does not move up to take the place.
    for (auto const& r : {row{2, {}, {{2, 300}, {3, 200}}},
                          row{3, {}, {{1, 100}, {2, 300}, {3, 200}}},
                          row{10, {}, {{1, 100}, {2, 300}, {3, 200}}},
                          row{2, {{3, 7}}, {{2, 300}, {3, 7}}},
                          row{3, {{1, 9}, {40, 1}}, {{1, 9}, {2, 300}, {3, 200}, {40, 1}}},
                          row{0, {}, {}}}) {
        global_info::release();
        info().add_download_flux_by_location(1, 60);
        info().add_download_flux_by_location(1, 40);  // adds up to 100
        info().add_download_flux_by_location(2, 300);
        info().add_download_flux_by_location(3, 200);
        info().add_upload_flux_by_location(1, 5000);  // the upload table is separate
        location_map out = r.already;
        EXPECT_EQ(info().get_download_flux_by_location(out, r.n), 0);
        EXPECT_EQ(out, r.expected) << "n " << r.n;
        // A second read finds nothing, even for n = 0 or for locations that were not among the n
        // largest. Each drain discards the whole table, so figures not handed out are gone.
        location_map after;
        info().get_download_flux_by_location(after, 10);
        EXPECT_TRUE(after.empty()) << "n " << r.n;
    }

    // Equal byte counts keep ascending location order.
    global_info::release();
    // The locations are added out of order, so the expected 4 and 7 can come neither from the
    // order of adding nor from byte counts, which are equal.
    for (std::uint16_t location : {9, 4, 7}) info().add_download_flux_by_location(location, 10);
    location_map out;
    info().get_download_flux_by_location(out, 2);
    EXPECT_EQ(out, (location_map{{4, 10}, {7, 10}}));
}

TEST_F(GlobalInfo, MacTextBecomesSixBytes) {
    struct row {
        char const* text;
        std::array<std::uint8_t, 8> bytes;
    };
    // Digits may be in either case, and those after the twelfth are ignored. A short text of whole
    // pairs fills the front and leaves zeros behind it, while an odd number of digits, an empty
    // text or null leaves all eight bytes zero.
    for (auto const& r : {row{"001122AABBCC", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0, 0}},
                          row{"001122aabbccddee", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0, 0}},
                          row{"0011", {0x00, 0x11, 0, 0, 0, 0, 0, 0}},
                          row{"001122AABBC", {}},
                          row{"", {}},
                          row{nullptr, {}}}) {
        // Filling the address with FF first makes any byte that the next call fails to reset
        // visible in the comparison.
        info().updata_mac("FFFFFFFFFFFF");
        EXPECT_EQ(info().updata_mac(r.text), 0);
        std::array<std::uint8_t, 8> stored{};
        std::copy_n(info().mac_address(), 8, stored.begin());
        EXPECT_EQ(stored, r.bytes) << (r.text ? r.text : "(null)");
    }
}

TEST_F(GlobalInfo, UiVersionIsBoundedAndEndsAtAControlByte) {
    struct row {
        std::string text;
        std::size_t count;
        std::string stored;
    };
    std::string const long_text(40, 'v');
    for (auto const& r : {row{"1.0.1.1", 7, "1.0.1.1"}, row{"1.0.1.1", 3, "1.0"},
                          row{long_text, 40, std::string(31, 'v')},
                          row{std::string(31, 'w'), 31, std::string(31, 'w')},
                          row{"1.0\r\nHost: x", 12, "1.0"}, row{std::string("1.0\0zz", 6), 6, "1.0"},
                          row{"1.0\tbeta", 8, "1.0"}, row{"2.0\x7f", 4, "2.0"},
                          row{"v\xc3\xa9rsion 2", 10, "v\xc3\xa9rsion 2"}, row{"", 0, ""}}) {
        EXPECT_EQ(info().set_ui_version(r.text.data(), r.count), 0);
        EXPECT_EQ(info().ui_version(), r.stored);
        std::wstring recorded;
        // The fallback L"unset" tells a setting stored as empty from one that was never stored.
        // The setting must hold the shortened text, not the one passed in.
        config::svalue_of(config::record_ui_version, L"unset", recorded);
        EXPECT_EQ(recorded, libvelmora::utility::string2wstring(r.stored));
    }
    EXPECT_EQ(info().set_ui_version(nullptr, 5), 0);
    EXPECT_EQ(info().ui_version(), "");
}

TEST_F(GlobalInfo, StartBuildsThePeerIdFromTheSettings) {
    config::lvalue(config::ip_region, 5);
    config::lvalue(config::enable_q124_peer_traits, 1);
    config::lvalue(config::last_nat_type, 0x10009);  // only its low 16 bits reach the id
    config::lvalue(config::listening_port, 6881);
    config::lvalue(config::max_download_token, 300000);
    config::lvalue(config::max_upload_peer_count, 12);
    // The MAC and client type must be set before unserialization(), because the id and the
    // recorded texts are made there from what is known by then.
    info().updata_mac("001122AABBCC");
    info().set_client_type(204);
    info().unserialization();

    // The port 6881 is 0x1AE1, and 0x1A ^ 0xE1 = 0xFB is byte 5. The low half of 0x10009 is 9,
    // stored from bit 6 up as 0x0240, hence 40 02 at bytes 14 and 15. The region 5 is the low half
    // of 0x95 at byte 17.
    std::string const expected("\x2D\x4B\x58\x43\x00\xFB\x01\x00\xD2\xE0\x00\x11\x22\xAA\x40\x02\x0A\x95\xBB\xCC", 20);
    EXPECT_EQ(info().local_peer_id().peer_id_string(), expected);
    EXPECT_EQ(std::string(info().get_global_peer_id(), 20), expected);
    std::wstring text;
    config::svalue_of(config::global_peer_id, nullptr, text);
    EXPECT_EQ(text, L"2D4B584300FB0100D2E0001122AA40020A95BBCC");
    config::svalue_of(config::record_mac_address, nullptr, text);
    EXPECT_EQ(text, L"001122AABBCC");
    config::svalue_of(config::record_platform_name, nullptr, text);
    EXPECT_EQ(text, L"imac");
    EXPECT_EQ(info().get_client_dev_str(), "imac");

    // Setting 19 is unset: the upload limit stays unlimited. Setting 188 is the
    // download limit, while the bucket keeps its own rate until a limit is set.
    EXPECT_EQ(info().get_max_up_token(), 2147483647u);
    EXPECT_EQ(info().get_max_down_token(), 300000u);
    EXPECT_EQ(info().get_max_upload_peer_count(), 12u);

    // build_peerid itself gives the same id for the same inputs, whatever the random numbers.
    std::uint8_t const mac[8] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0, 0};
    global_info::release();
    // 17 and 99 are the random numbers; the other arguments repeat what the settings supplied
    // above, so the bytes must match exactly.
    EXPECT_EQ(info().build_peerid(mac, 8, 6881, 17, 99, 5, 9, true), 0);
    EXPECT_EQ(info().local_peer_id().peer_id_string(), expected);
}

TEST_F(GlobalInfo, SharedFieldsAreSafeAcrossThreads) {
    // The local HTTP server's threads write the port, UI version and exit flag while
    // the worker and the reporter read them; counters are set and read everywhere.
    global_info& shared = info();
    // The reference is taken before this thread starts, so both threads use one instance and
    // neither has to create it.
    std::thread writer([&shared] {
        for (std::uint16_t i = 1; i <= 2000; ++i) {
            shared.set_web_server_http_port(i);
            // The two texts differ in length and content, so a read that mixed an old and a new
            // one would match none of the allowed values below.
            shared.set_ui_version(i % 2 ? "1.0.1.1" : "2.0", i % 2 ? 7 : 3);
            shared.set_exit_service(i % 2 == 0);
            shared.current_peers(i);
            shared.add_download_flux_by_location(static_cast<std::uint16_t>(i % 7), 1);
            shared.peak_current_peers(i);
        }
    });
    std::uint32_t seen = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string const version = shared.ui_version();
        // The empty text is allowed because the reader may get here before the writer's first
        // call.
        EXPECT_TRUE(version == "" || version == "1.0.1.1" || version == "2.0") << version;
        seen = std::max<std::uint32_t>(seen, shared.get_web_server_http_port());
        seen = std::max(seen, shared.current_peers());
        location_map out;
        shared.get_download_flux_by_location(out, 3);
    }
    // The final checks need the join: only then is the writer's last round, with i = 2000, certain
    // to have finished.
    writer.join();
    EXPECT_EQ(shared.get_web_server_http_port(), 2000);
    EXPECT_EQ(shared.current_peers(), 2000u);
    EXPECT_LE(seen, 2000u);
}

}  // namespace
