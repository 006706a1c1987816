// Shared set-up of the stdp_task tests: content files served by the test servers, a
// save folder per test, tasks built from real records through their factory, and
// polling helpers with real-time limits.
#pragma once

#include "libvelmora/task/stdp_task.hpp"
#include "support/LineRecorder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stdp_test {

inline constexpr std::uint64_t big_size = 50ull << 20;       // "big.bin"
inline constexpr std::uint64_t mid_size = 4ull << 20;        // "mid.bin"
inline constexpr std::uint64_t small_size = 1536ull << 10;   // "small.bin"

// One transfer's start as the task's worker wrote its "download_media_start" line: the
// line's support_resume flag and the task's last_error at that moment.
struct transfer_start {
    bool resume = false;
    int last_error = 0;
    bool operator==(transfer_start const&) const = default;
};

// The transfer starts a watch saw, oldest first.
class transfer_starts {
public:
    std::vector<transfer_start> seen() const;
    void add(transfer_start start);

private:
    mutable std::mutex mutex_;
    std::vector<transfer_start> seen_;
};

class StdpFixture : public ::testing::Test {
protected:
    // Makes the content folder (once per process) and initialises libcurl.
    static void SetUpTestSuite();
    static void TearDownTestSuite() {}
    // The folder of "mid.bin", "small.bin" and, once make_big_file ran, "big.bin"
    // (pseudo-random bytes).
    static support::TempDir& content();
    static void make_big_file();
    // On a failure, shows the task layer's log lines of the test.
    void TearDown() override;

    support::TempDir& folder() { return save_; }
    std::string folder_file(std::string const& name) { return save_.file(name); }

    // A task built by stdp_task_factory from a new record (its own info-hash) of that
    // type and URL, saving into `save` (the test's folder when empty); `size` is the
    // recorded size. With `own_file` the record says the task created the file of its
    // URL's name (as after an earlier run of it).
    std::unique_ptr<libvelmora::task::stdp_task> make_task(int type, std::string const& url,
                                                           std::string const& save = {},
                                                           std::uint64_t size = 0,
                                                           bool own_file = false);
    std::string record_path_of(libvelmora::task::stdp_task& task);
    // Records every later transfer start of `task` (replacing an earlier watch). A
    // refused resume sets error 10 and starts over at once, and the new transfer clears
    // it when it ends: its start line is where the code is sure to be seen, however
    // slowly the test runs.
    std::shared_ptr<transfer_starts> watch_transfer_starts(libvelmora::task::stdp_task& task);

    libvelmora::logger::testing::line_recorder lines_;
    support::TempDir save_;
    support::TempDir records_;
    int made_ = 0;
};

// Polls every 5 ms until `done` is true or `limit_ms` passes.
bool wait_for(std::function<bool()> const& done, int limit_ms = 20000);
// Waits until the task's worker has ended (fails the test after 20 s).
void wait_idle(libvelmora::task::stdp_task& task);
int last_error(libvelmora::task::stdp_task& task);
std::int64_t file_size(std::string const& path);
std::string sha1_of(std::string const& path);

}  // namespace stdp_test
