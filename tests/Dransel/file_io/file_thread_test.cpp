// The file thread and header hashing: the header hash equals the SHA-1 of the first
// 1 MiB from the sub-file's start (running into the next sub-files) as sha1sum gives
// it; requests that cannot be served yet are kept, those that never can are dropped;
// the thread's cycle follows the process clock and stops at once.
#include "libvelmora/file_io/file_thread.hpp"

#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_pool.hpp"

#include "base/Clock.hpp"
#include "file_io_interface_fixture.hpp"

#include <chrono>

using namespace file_io_test;
using fio::header_sha_mgmt;

namespace {

class FileThread : public storage_test {};

bool pending(std::string& ih, std::int32_t& idx) {
    std::uint64_t offset = 0;
    return header_sha_mgmt::instance().get_file_info(ih, idx, offset);
}

std::string sha1sum_of_head(std::string const& files) {
    int code = -1;
    const std::string out = support::runCommand("cat " + files + " | head -c 1048576 | sha1sum", &code);
    EXPECT_EQ(code, 0);
    return out.substr(0, 40);
}

TEST_F(FileThread, HeaderHashRunsIntoTheNextSubFile) {
    const std::uint32_t P = 262144;
    // f0 is shorter than 1 MiB, so its header runs on into f1; f2 has less than 1 MiB
    // of content after its start.
    task_files t(infohash('\x41'), P, {300000, 2000000, 500000}, tmp_.path());
    t.load();
    fio::update_free_memory(1ull << 32);

    // Nothing stored yet: the hash is empty and the request waits for the bytes.
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 0), "");
    std::string ih;
    std::int32_t idx = -1;
    ASSERT_TRUE(pending(ih, idx));
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(header_sha_mgmt::instance().do_run(), 0);
    ASSERT_TRUE(pending(ih, idx));
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 0), "");

    for (std::uint32_t p = 0; p < t.pieces(); ++p) ASSERT_EQ(t.feed_piece(p), 0);
    fio::cache::instance().do_run();
    EXPECT_EQ(header_sha_mgmt::instance().do_run(), 0);
    EXPECT_FALSE(pending(ih, idx));
    const std::string files = t.file_path(0) + " " + t.file_path(1) + " " + t.file_path(2);
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 0), sha1sum_of_head(files));

    // f1's header lies inside f1.
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 1), "");
    header_sha_mgmt::instance().do_run();
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 1), sha1sum_of_head(t.file_path(1)));
}

// A header that can never be read is dropped at once instead of being retried for ever:
// less than 1 MiB after the sub-file's start, or a task the pool does not hold.
TEST_F(FileThread, HeaderThatCanNeverBeReadIsDropped) {
    const std::uint32_t P = 262144;
    task_files t(infohash('\x42'), P, {2000000, 500000}, tmp_.path());
    t.load();
    fio::update_free_memory(1ull << 32);
    for (std::uint32_t p = 0; p < t.pieces(); ++p) ASSERT_EQ(t.feed_piece(p), 0);

    std::string ih;
    std::int32_t idx = -1;
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 1), "");
    ASSERT_TRUE(pending(ih, idx));
    header_sha_mgmt::instance().do_run();
    EXPECT_FALSE(pending(ih, idx));
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 1), "");   // asks again, stays empty

    header_sha_mgmt::instance().reset_file_info();
    header_sha_mgmt::instance().add_file_info(infohash('\x43'), 0, 0);
    header_sha_mgmt::instance().do_run();
    EXPECT_FALSE(pending(ih, idx));

    // A request that came while another was being served stays pending.
    header_sha_mgmt::instance().add_file_info(t.ih, 0, 0);
    EXPECT_FALSE(header_sha_mgmt::instance().reset_file_info_if(t.ih, 1, 2000000));
    ASSERT_TRUE(pending(ih, idx));
    EXPECT_EQ(idx, 0);
}

// The thread runs one cycle per 100 ms of the process clock (cache pass, then header
// hash) and its wait ends at once on stop, without the clock moving.
TEST_F(FileThread, CyclesFollowTheClockAndStopIsImmediate) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    const std::uint32_t P = 262144;
    task_files t(infohash('\x44'), P, {P * 5}, tmp_.path());
    t.load();
    fio::update_free_memory(1ull << 32);

    fio::init_file_thread();
    clock.waitForSleepers(1);
    for (std::uint32_t p = 0; p < t.pieces(); ++p) ASSERT_EQ(t.feed_piece(p), 0);
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 0), "");
    clock.advance(std::chrono::milliseconds(100));
    clock.waitForSleepers(1);   // one cycle has run
    std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
    fio::get_checked_piece(t.ih, verdicts);
    EXPECT_EQ(verdicts.size(), 5u);
    EXPECT_EQ(fio::get_file_header_hash(t.ih, 0), sha1sum_of_head(t.file_path(0)));

    const auto started = std::chrono::steady_clock::now();
    fio::stop_file_thread();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(fio::file_pool::instance().has_task(t.ih));   // stop finalizes the pool
}

}  // namespace
