// The task statistics reports through the real reporter to a request recorder on
// 127.0.0.1: the records' field order and values, the log lines of the torrent report,
// and the cut of an over-long path. Each test runs in a process of its own (fresh
// settings store, reporter and upload log) on a virtual clock.
#include "libvelmora/task/task_report.hpp"

#include "../logger/fresh_process.hpp"
#include "base/Clock.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/url.hpp"
#include "support/P2pNatDouble.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

namespace task = libvelmora::task;
namespace reporter = libvelmora::reporter;
using namespace std::chrono_literals;

std::string const hash40 = "0123456789ABCDEF0123456789ABCDEF01234567";

// The decoded "value" of a report target, and the kind word of its path.
std::string decoded_value(std::string const& target) {
    auto const at = target.find("&value=");
    if (at == std::string::npos) return {};
    return libvelmora::utility::url_decode(target.substr(at + 7));
}

std::string kind_of(std::string const& target) {
    std::string const prefix = "/vnoV/";
    if (target.rfind(prefix, 0) != 0) return {};
    return target.substr(prefix.size(), target.find('?') - prefix.size());
}

// One test's world: a temporary HOME whose settings admit every upload-log record and
// name the recorder as the statistics server, a virtual clock for the rest of the
// process, and a running reporter.
class TaskReport : public ::testing::Test {
protected:
    void start(int status = 200) {
        recorder = std::make_unique<support::RequestRecorder>(status);
        std::string const documents = std::string(std::getenv("HOME")) + "/Documents";
        std::filesystem::create_directories(documents);
        std::ofstream(documents + "/kxkernel.ini")
            << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port=" << recorder->port()
            << "\n[participation]\nupload_log_priority=8\n";
        clock = new platform::VirtualClock();  // outlives every thread that sleeps on it
        platform::setClock(clock);
        reporter::report_init();
        clock->waitForSleepers(1);
    }

    // Stops the reporter, moving the clock through its grace pause, so no worker is
    // left asleep on the virtual clock when the process ends.
    void TearDown() override {
        if (clock == nullptr) return;
        auto done = std::async(std::launch::async, [] { reporter::report_release(); });
        while (done.wait_for(1ms) != std::future_status::ready) clock->advance(100ms);
    }

    // Lets the reporter (and any other sleeper) run through `ms` of engine time.
    void run_for(int ms, std::size_t sleepers = 1) {
        for (int t = 0; t < ms; t += 100) {
            clock->advance(100ms);
            clock->waitForSleepers(sleepers);
        }
    }

    // The target of the one report sent since the last call.
    std::string next_target() {
        run_for(100);
        auto const requests = recorder->waitForRequests(++seen);
        if (requests.size() != seen) return {};
        return support::requestTarget(requests.back());
    }

    support::TempHome home;
    std::unique_ptr<support::RequestRecorder> recorder;
    platform::VirtualClock* clock = nullptr;
    std::size_t seen = 0;
};

TEST_F(TaskReport, TorrentRecordPutsDldTypeFourthAndWritesBothLogLines) {
    RUN_IN_FRESH_PROCESS();
    start();
    libvelmora::logger::testing::line_recorder lines;
    support::ScopedNat nat(3, htonl(0x0A000001));

    task::report_torrent(hash40, 0, 1234, 0, "192.168.1.9", "http://tracker.example/a.torrent", 5678, 999,
                         /*dld_type*/ 1, /*task_type*/ 5, /*magnet trackers*/ 3);
    std::string const target = next_target();
    EXPECT_EQ(kind_of(target), "torrent");
    EXPECT_EQ(decoded_value(target),
              "4|10.0.0.1|" + hash40 + "|1|0|1234|0|192.168.1.9|http://tracker.example/a.torrent|5678|999|5|3");
    EXPECT_TRUE(lines.has_line(
        11, "download_torrent|infohash=" + hash40 + "|dl_result=0|dl_time=1234|error_code=0|dld_type=1|"));
}

TEST_F(TaskReport, TorrentRecordTable) {
    RUN_IN_FRESH_PROCESS();
    start();
    struct row {
        char const* name;
        int dl_result, dl_time, error_code;
        char const* server;
        std::string url;
        int length, metadata, dld_type, task_type, trackers;
        std::string expected;
    };
    std::vector<row> const rows{
        {"failure report, no server, no public address", 1, 30000, -7, nullptr, "magnet:?xt=urn:btih:X", 0, 0, 0, 5, 2,
         "4|0.0.0.0|" + hash40 + "|0|1|30000|-7|0.0.0.0|magnet:?xt=urn:btih:X|0|0|5|2"},
        {"local file copy failed", 3, 0, 13, nullptr, "/home/u/a|b.torrent", 0, 0, 2, 10, 0,
         "4|0.0.0.0|" + hash40 + "|2|3|0|13|0.0.0.0|/home/u/a|b.torrent|0|0|10|0"},
        {"credentials leave the url", 2, 10, 5, "10.1.1.1", "http://ann:secret@host/t.torrent?x=1", 40, 41, 0, 4, 0,
         "4|0.0.0.0|" + hash40 + "|0|2|10|5|10.1.1.1|http://host/t.torrent?x=1|40|41|4|0"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        task::report_torrent(hash40, r.dl_result, r.dl_time, r.error_code, r.server, r.url, r.length, r.metadata,
                             r.dld_type, r.task_type, r.trackers);
        EXPECT_EQ(decoded_value(next_target()), r.expected);
    }
}

TEST_F(TaskReport, TorrentReportWritesUploadRecord403) {
    RUN_IN_FRESH_PROCESS();
    start();
    libvelmora::logger::upload_log::upload_log_init();
    clock->waitForSleepers(2);  // the reporter and the upload log's writer
    task::report_torrent(hash40, 2, 77, 9, nullptr, "http://h/t", 321, 0, 0, 4, 0);
    run_for(500, 2);  // one pass of the writer
    std::ifstream log(std::string(std::getenv("HOME")) + "/Documents/kxkernel.log");
    std::vector<std::string> records;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("403|", 0) == 0) records.push_back(line.substr(0, line.rfind('|')));
    EXPECT_EQ(records, std::vector<std::string>{"403|" + hash40 + "|2|77|9|321"});
    EXPECT_EQ(recorder->waitForRequests(1).size(), 1u);
}

TEST_F(TaskReport, DownloadHaltTable) {
    RUN_IN_FRESH_PROCESS();
    start();
    libvelmora::logger::testing::line_recorder lines;
    support::ScopedNat nat(1, htonl(0xC0A80001));
    struct row {
        char const* name;
        int type, elapsed, code;
        std::uint64_t size, offset, progress;
        std::string url, expected;
    };
    std::string const ip = "192.168.0.1";
    std::vector<row> const rows{
        {"HTTP 404", 2, 7, task::dl_halt_http_error, 0, 4096, 0, "http://h/f.bin",
         "1|" + ip + "|ID|2|7|1000|0|4096|0|http://h/f.bin"},
        {"completed, sizes past 32 bits", 2, 3600, 0, 5000000000ull, 1ull << 33, 5000000000ull, "https://h/big",
         "1|" + ip + "|ID|2|3600|0|5000000000|8589934592|5000000000|https://h/big"},
        {"FTP target file failed", 3, 0, task::dl_halt_open_file, 100, 0, 13, "ftp://user:pw@h/f",
         "1|" + ip + "|ID|3|0|1003|100|0|13|ftp://h/f"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        task::report_dl_halt("ID", r.type, r.elapsed, r.code, r.size, r.offset, r.progress, r.url);
        std::string const target = next_target();
        EXPECT_EQ(kind_of(target), "dl_halt");
        EXPECT_EQ(decoded_value(target), r.expected);
    }
    EXPECT_TRUE(lines.lines().empty());
}

TEST_F(TaskReport, OverLongPathIsCutOnAWholeEscape) {
    RUN_IN_FRESH_PROCESS();
    start();
    // Every byte of this URL needs an escape, so the path passes 2048 bytes and the cut
    // lands among escapes.
    std::string url = "http://h/";
    for (int i = 0; i < 700; ++i) url += (i % 2) ? "\xC3\xA9" : " ";
    task::report_dl_halt("ID", 2, 1, 0, 1, 0, 1, url);
    std::string const target = next_target();
    ASSERT_FALSE(target.empty());
    EXPECT_LE(target.size(), 2047u);
    EXPECT_GE(target.size(), 2045u);
    std::size_t const last = target.rfind('%');
    ASSERT_NE(last, std::string::npos);
    EXPECT_LE(last + 3, target.size());
    std::string const full = "1|0.0.0.0|ID|2|1|0|1|0|1|" + url;
    std::string const value = decoded_value(target);
    EXPECT_GT(value.size(), 100u);
    EXPECT_EQ(full.compare(0, value.size(), value), 0);
}

}  // namespace
