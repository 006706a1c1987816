// The upload log: the priority table and threshold, record lines, the writer's
// passes and bounds, the saving of the previous run's log, and restarting the writer.
// Each test runs in a process of its own on a virtual clock.
#include "libvelmora/logger/upload_log.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_imp.hpp"
#include "libvelmora/logger/upload_logger_imp.hpp"
#include "libvelmora/logger/upload_logger_proxy.hpp"

#include "fresh_process.hpp"
#include "log_test_support.hpp"
#include "support/logger_peer.hpp"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using libvelmora::logger::logger_peer;

namespace {

namespace logger = libvelmora::logger;
namespace upload_log = libvelmora::logger::upload_log;
namespace fs = std::filesystem;
using logger::upload_logger_proxy;
using namespace log_test;

// Records are queued first and reach the file in the writer's next pass, so the tests move the
// virtual clock by this much before they read the log.
constexpr int upload_log_pass_ms = 500;

std::string current_log() { return doc_file("kxkernel.log"); }
std::string previous_log() { return doc_file("prekxkernel.log"); }
// Reaches the object behind the proxy for checks on priorities and queue length. It dereferences
// what the peer returns, so the tests call it only after upload_log_init().
logger::upload_logger_imp& the_log() { return *logger_peer::log(*upload_logger_proxy::instance()); }

// Comes last in each test. A failed ASSERT returns from the test body early and skips it.
void stop_writer() { upload_logger_proxy::instance()->stop_log_thread(); }

TEST(UploadLog, ThresholdSelectsIdsByPriorityAndFollowsAMerge) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nupload_log_priority=3\n");
    auto& clock = install_clock();
    upload_log::upload_log_init();

    std::set<int> admitted;
    // The sweep goes one id past each end of the table: 0 to 1557 are known ids, -1 and 1558 are
    // not.
    for (int id = -1; id <= 1558; ++id)
        if (upload_log::if_upload(id)) admitted.insert(id);
    EXPECT_EQ(admitted, (std::set<int>{0, 55, 57, 58, 59, 151, 152, 801, 802, 901, 903, 904, 905, 906}));
    // Unknown ids report priority 7, yet if_upload() refuses them even at threshold 8, as the
    // checks after the merge show.
    EXPECT_EQ(the_log().get_msg_pri(1558), 7);
    EXPECT_EQ(the_log().get_msg_pri(-1), 7);
    // Id 1556 has priority 3 and is absent from the set above, so a priority must be below the
    // threshold, not equal to it.
    EXPECT_EQ(the_log().get_msg_pri(1556), 3);
    EXPECT_EQ(the_log().get_msg_pri(709), 6);

    // Priorities 9 and 0 are out of range and leave the old value 6 in place; 8 is the highest
    // value taken here.
    upload_log::set_log_message_priority(100, 9);
    EXPECT_EQ(the_log().get_msg_pri(100), 6);
    upload_log::set_log_message_priority(100, 0);
    EXPECT_EQ(the_log().get_msg_pri(100), 6);
    upload_log::set_log_message_priority(100, 8);
    EXPECT_EQ(the_log().get_msg_pri(100), 8);
    // Back below 8, because priority 8 would fail threshold 8 and the sweep after the merge
    // expects id 100 to pass.
    upload_log::set_log_message_priority(100, 7);

    // A priority-7 record is not written at level 3 ...
    upload_log::record_log(1500, boost::format("before"));
    drive(clock, 1, upload_log_pass_ms);
    EXPECT_EQ(support::readFile(current_log()), "");

    // ... and a remote merge that raises the threshold to 8 moves the level with it.
    support::writeFile(doc_file("temp_config.ini"), "[common]\nrevision=2\nupload_log_priority=8\n");
    logger::config_imp::instance()->update_arg();
    for (int id = 0; id <= 1557; ++id) ASSERT_TRUE(upload_log::if_upload(id)) << id;
    EXPECT_FALSE(upload_log::if_upload(1558));
    EXPECT_FALSE(upload_log::if_upload(-1));
    // The virtual clock stands still between this read and record_log(), so both see the same
    // time. The cast matches the signed 32-bit time in the record.
    auto const now = static_cast<std::int32_t>(libvelmora::utility::run_time());
    upload_log::record_log(1500, boost::format("after|%1%") % 2);
    drive(clock, 1, upload_log_pass_ms);
    // The "before" record is still missing: one refused at record time is dropped, not kept until
    // the threshold rises.
    EXPECT_EQ(support::readFile(current_log()), "1500|after|2|" + std::to_string(now) + "\n");
    stop_writer();
}

TEST(UploadLog, RecordsAreWrittenAsNumberedLines) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nupload_log_priority=8\n");
    auto& clock = install_clock();
    set_run_time(clock, 4000);
    upload_log::upload_log_init();
    upload_log::record_log(706, boost::format("begin"));
    upload_log::record_log(702, boost::format("%1%|%2%") % "a" % "b");
    // The line feed inside the argument is written as a backslash and an n, so one record stays
    // one line and its tail cannot pass for a second record.
    upload_log::record_log(706, boost::format("x=%1%") % "1\n706|forged|1");
    drive(clock, 1, upload_log_pass_ms);
    // The time is taken when the record is made, not when it is written: all three say 4000
    // although the clock moved on before the pass.
    EXPECT_EQ(lines_of(current_log()),
              (std::vector<std::string>{"706|begin|4000", "702|a|b|4000", "706|x=1\\n706|forged|1|4000"}));

    // Past 2^31 - 1 ms the record's time is the low 32 bits read as signed.
    set_run_time(clock, (std::int64_t{1} << 31) + 5);
    upload_log::record_log(706, boost::format("late"));
    drive(clock, 1, upload_log_pass_ms);
    // 2^31 + 5 is 2147483653; less 2^32 that gives -2147483643.
    EXPECT_EQ(lines_of(current_log()).back(), "706|late|-2147483643");
    EXPECT_EQ(logger_peer::recorded_lines(*upload_logger_proxy::instance()), 4);
    stop_writer();
}

TEST(UploadLog, IncomingQueueAboveTheLimitLeavesTheOverflowRecord) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nupload_log_priority=8\n");
    auto& clock = install_clock();
    upload_log::upload_log_init();
    // The writer must be asleep before the loop starts; a pass in the middle of it would take some
    // records and the queue would not reach 5001.
    clock.waitForSleepers(1);
    for (int i = 0; i < 5001; ++i) upload_log::record_log(702, boost::format("r%1%") % i);
    clock.advance(std::chrono::milliseconds(upload_log_pass_ms));
    // Once the writer sleeps again its pass is complete and the file can be read.
    clock.waitForSleepers(1);
    std::int64_t const now = libvelmora::utility::run_time();
    // All 5001 records are discarded and one line takes their place, carrying the count. Its time
    // is that of the pass, hence the clock is read after the advance.
    EXPECT_EQ(lines_of(current_log()), std::vector<std::string>{"1499|2|5001|" + std::to_string(now)});
    EXPECT_EQ(logger_peer::queued_records(the_log()), 0u);

    // 5000 records are kept and written 500 a pass.
    for (int i = 0; i < 5000; ++i) upload_log::record_log(702, boost::format("r%1%") % i);
    std::vector<std::size_t> written;
    for (int pass = 0; pass < 11; ++pass) {
        drive(clock, 1, upload_log_pass_ms);
        // One line is subtracted for the overflow record already in the file. Ten passes write the
        // 5000 records and the eleventh finds nothing.
        written.push_back(lines_of(current_log()).size() - 1);
    }
    EXPECT_EQ(written,
              (std::vector<std::size_t>{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5000}));
    // The newest record comes last, so order is kept. Only the start of the line is compared, as
    // the time after it varies.
    EXPECT_EQ(lines_of(current_log()).back().rfind("702|r4999|", 0), 0u);
    stop_writer();
}

TEST(UploadLog, OverflowRecordNeedsLevelSeven) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nupload_log_priority=6\n");
    auto& clock = install_clock();
    upload_log::upload_log_init();
    clock.waitForSleepers(1);
    // Priority 5 records pass level 6; the overflow record carries priority 7.
    for (int i = 0; i < 5001; ++i) upload_log::record_log(701, boost::format("r"));
    drive(clock, 1, upload_log_pass_ms);
    EXPECT_EQ(support::readFile(current_log()), "");
    // The queue is emptied even when the threshold keeps the overflow record itself out of the
    // file.
    EXPECT_EQ(logger_peer::queued_records(the_log()), 0u);
    stop_writer();
}

TEST(UploadLog, DefaultSettingsDeleteOldLogsAndRecordNothing) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("");
    support::writeFile(current_log(), "old\n");
    support::writeFile(previous_log(), "older\n");
    install_clock();
    upload_log::upload_log_init();
    EXPECT_FALSE(fs::exists(previous_log()));
    EXPECT_EQ(support::readFile(current_log()), "");
    EXPECT_FALSE(logger_peer::previous_log_waiting(the_log()));
    for (int id : {1, 7, 706, 1550}) EXPECT_FALSE(upload_log::if_upload(id));
    stop_writer();
}

TEST(UploadLog, UploadOnSavesThePreviousLog) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nenable_log_upload=1\n");
    support::writeFile(current_log(), "702|from the last run|5\n");
    support::writeFile(previous_log(), "older\n");
    install_clock();
    upload_log::upload_log_init();
    // The last run's log replaces the older saved one instead of being added to it.
    EXPECT_EQ(support::readFile(previous_log()), "702|from the last run|5\n");
    EXPECT_EQ(support::readFile(current_log()), "");
    EXPECT_TRUE(logger_peer::previous_log_waiting(the_log()));
    stop_writer();
}

TEST(UploadLog, UploadOnWithoutALogSavesNothing) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nenable_log_upload=1\n");
    install_clock();
    upload_log::upload_log_init();
    EXPECT_FALSE(fs::exists(previous_log()));
    EXPECT_TRUE(fs::exists(current_log()));
    EXPECT_FALSE(logger_peer::previous_log_waiting(the_log()));
    stop_writer();
}

TEST(UploadLog, StartRightAfterReleaseRunsTheWriterAgain) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nupload_log_priority=8\n");
    auto& clock = install_clock();
    upload_log::upload_log_init();
    clock.waitForSleepers(1);
    upload_log::upload_log_release();
    // The threshold is still 8, so it is the release that makes if_upload() refuse.
    EXPECT_FALSE(upload_log::if_upload(0));
    upload_log::record_log(0, boost::format("while stopped"));
    upload_log::upload_log_init();
    ASSERT_TRUE(upload_log::if_upload(0));
    upload_log::record_log(0, boost::format("again"));
    drive(clock, 1, upload_log_pass_ms);
    auto const lines = lines_of(current_log());
    // Exactly one line: the record made while stopped was dropped, not queued for the new writer.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("0|again|", 0), 0u);
    stop_writer();
}

}  // namespace
