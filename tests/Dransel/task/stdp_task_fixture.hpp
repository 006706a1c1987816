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
#include <string>
#include <thread>

namespace stdp_test {

inline constexpr std::uint64_t big_size = 50ull << 20;       // "big.bin"
inline constexpr std::uint64_t mid_size = 4ull << 20;        // "mid.bin"
inline constexpr std::uint64_t small_size = 1536ull << 10;   // "small.bin"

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
