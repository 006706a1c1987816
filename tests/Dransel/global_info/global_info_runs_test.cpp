// Two engine runs on one HOME, each a process of its own (global_info_run) on a
// virtual wall clock: what the start and the stop leave in "kxkernel.ini" and how the
// second run builds on the first.
#include "libvelmora/global_info/global_info.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using settings = std::map<std::string, std::string>;

// The keys of the section "participation" of the settings file.
settings read_settings(std::string const& home) {
    std::istringstream in(support::readFile(home + "/Documents/kxkernel.ini"));
    settings out;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inside = line == "[participation]";
        } else if (inside) {
            auto const eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

struct meters {
    unsigned download_peak = 0, upload_peak = 0;
    unsigned long long download_average = 0, upload_average = 0;
};

// Runs the program once on HOME; its printed meter figures.
meters run(std::string const& home, std::string const& arguments) {
    int status = -1;
    std::string const output = support::runCommand("HOME='" + home + "' '" GLOBAL_INFO_RUN_PROGRAM "' " +
                                                   arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    meters m;
    EXPECT_EQ(std::sscanf(output.c_str(), "download_peak=%u upload_peak=%u download_average=%llu upload_average=%llu",
                          &m.download_peak, &m.upload_peak, &m.download_average, &m.upload_average),
              4)
        << output;
    return m;
}

std::string as_setting(unsigned long long value) {
    return std::to_string(static_cast<int>(static_cast<unsigned>(value)));
}

TEST(GlobalInfoRuns, TwoRunsAddUpTheirStatistics) {
    support::TempDir home;
    std::filesystem::create_directories(home.path() + "/Documents");
    // Earlier runs left a download total whose low half is 3000000000 (stored as a
    // signed number) and an upload total one byte short of a carry; the id settings
    // are fixed so the peer id is known.
    support::writeFile(home.path() + "/Documents/kxkernel.ini",
                       "[participation]\n"
                       "enable_q124_peer_traits=1\n"
                       "ip_region=5\n"
                       "last_nat_type=9\n"
                       "listening_port=6881\n"
                       "max_download_speed2=123456\n"
                       "max_upload_speed2=654321\n"
                       "total_download_bytes2_high=0\n"
                       "total_download_bytes2_low=-1294967296\n"
                       "total_upload_bytes2_high=2\n"
                       "total_upload_bytes2_low=-1\n");
    std::string const peer_id = "2D4B584300FB0100D2E0001122AA40020A95BBCC";

    // Run 1: 96 s, 1300000000 bytes down, exactly 1 MiB up.
    meters const first = run(home.path(), "1700000000 96000 1300000000 1048576 9 16777343");
    settings s = read_settings(home.path());
    EXPECT_EQ(s["velmora_running_count"], "1");
    EXPECT_EQ(s["total_running_count"], "1");
    EXPECT_EQ(s.count("velmora_running_time"), 0u) << "no earlier run ended with a stop";
    EXPECT_EQ(s["tarn_startup_time"], "1700000000");
    EXPECT_EQ(s["tarn_terminate_time"], "1700000096");
    EXPECT_EQ(s["total_download_bytes2_high"], "1");        // 3000000000 + 1300000000
    EXPECT_EQ(s["total_download_bytes2_low"], "5032704");  //   = 2^32 + 5032704
    EXPECT_EQ(s["total_upload_bytes2_high"], "3");
    EXPECT_EQ(s["total_upload_bytes2_low"], "1048575");
    ASSERT_GT(first.download_peak, 0u);
    EXPECT_EQ(s["max_download_speed2"], as_setting(first.download_peak));
    EXPECT_EQ(s["max_upload_speed2"], "654321") << "1 MiB up is not enough to keep a peak";
    EXPECT_EQ(s["peak_upload_speed"], as_setting(first.upload_peak));
    EXPECT_EQ(s["peak_average_upload_speed"], as_setting(first.upload_average));
    EXPECT_EQ(s["peak_current_peers"], "7");
    EXPECT_EQ(s["last_nat_type"], "9");
    EXPECT_EQ(s["last_nat_public_ip"], "16777343");
    EXPECT_EQ(s["global_peer_id"], peer_id);
    EXPECT_EQ(s["record_mac_address"], "001122AABBCC");
    EXPECT_EQ(s["record_platform_name"], "imac");
    EXPECT_EQ(s["record_ui_version"], "1.0.1.1");
    EXPECT_EQ(s["last_statis"], "KX 2.0.0.37Beta has run 96000 millis, download " +
                                    std::to_string(first.download_average) + " B/s, upload " +
                                    std::to_string(first.upload_average) +
                                    " B/s and udpdl -1 KB/s");

    // Run 2, 1000 s later and stopped at once: exactly 1 MiB down, 5000000 up.
    meters const second = run(home.path(), "1700001000 0 1048576 5000000 9 0");
    s = read_settings(home.path());
    EXPECT_EQ(s["velmora_running_count"], "2");
    EXPECT_EQ(s["total_running_count"], "2");
    EXPECT_EQ(s["velmora_running_time"], "96");
    EXPECT_EQ(s["tarn_startup_time"], "1700001000");
    EXPECT_EQ(s["tarn_terminate_time"], "1700001000");
    EXPECT_EQ(s["total_download_bytes2_high"], "1");
    EXPECT_EQ(s["total_download_bytes2_low"], "6081280");
    EXPECT_EQ(s["total_upload_bytes2_high"], "3");
    EXPECT_EQ(s["total_upload_bytes2_low"], "6048575");
    EXPECT_EQ(s["max_download_speed2"], as_setting(first.download_peak))
        << "1 MiB down leaves the stored peak";
    EXPECT_EQ(s["max_upload_speed2"], as_setting(second.upload_peak));
    EXPECT_EQ(s["last_nat_public_ip"], "0");
    EXPECT_EQ(s["global_peer_id"], peer_id);
    EXPECT_EQ(s["last_statis"], "KX 2.0.0.37Beta has run 1 millis, download 0 B/s, upload 0 B/s "
                                "and udpdl -1 KB/s")
        << "a stop right after the start counts 1 ms";
}

// Fresh engines on one machine (one MAC, no stored port or region), started two at a
// time: their peer ids are drawn from the kernel's random source, not from the
// moment of the start. The id holds 12 bits that vary between engines of one machine
// (the disturbance byte of the port and the 4-bit ISP code of the region), so a pair
// is equal by chance once in 4096: of 100 pairs at most 2 may be equal (with a start
// time as the seed every pair of these runs was), and the 200 ids spread widely.
TEST(GlobalInfoRuns, FreshEnginesDrawDifferentPeerIds) {
    support::TempDir root;
    int constexpr pairs = 100;
    int status = -1;
    // Each pair starts at once; ten pairs run side by side, each process on a HOME
    // of its own; a failed run leaves its output and no settings file.
    std::string const run_one = "'" GLOBAL_INFO_RUN_PROGRAM "' 1700000000 0 0 0 0 0";
    std::string const output = support::runCommand(
        "cd '" + root.path() + "' && for i in $(seq 1 " + std::to_string(pairs) +
            "); do mkdir -p a$i/Documents b$i/Documents;"
            " (HOME=\"$PWD/a$i\" " + run_one + " >a$i.out 2>&1 & HOME=\"$PWD/b$i\" " + run_one +
            " >b$i.out 2>&1; wait) &"
            " [ $((i % 10)) -eq 0 ] && wait; done; wait 2>&1",
        &status);
    ASSERT_EQ(status, 0) << output;
    int equal = 0;
    std::set<std::string> ids;
    for (int i = 1; i <= pairs; ++i) {
        std::string const a = read_settings(root.path() + "/a" + std::to_string(i))["global_peer_id"];
        std::string const b = read_settings(root.path() + "/b" + std::to_string(i))["global_peer_id"];
        ASSERT_EQ(a.size(), 40u) << "pair " << i << ": " << support::readFile(root.path() + "/a" + std::to_string(i) + ".out");
        ASSERT_EQ(b.size(), 40u) << "pair " << i << ": " << support::readFile(root.path() + "/b" + std::to_string(i) + ".out");
        equal += a == b ? 1 : 0;
        ids.insert(a);
        ids.insert(b);
    }
    EXPECT_LE(equal, 2) << "equal pairs of " << pairs;
    // 200 draws of 4096 values give about 195 distinct ones; 150 is far below.
    EXPECT_GE(ids.size(), 150u);
}

}  // namespace
