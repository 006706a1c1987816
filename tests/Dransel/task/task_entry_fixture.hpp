// Shared set-up of the task entry-point and loader tests: a temporary HOME (so the
// control folder of task records lies in it), the task container, the task layer's
// diagnostic lines recorded, the download scheduler replaced by a recording double, and
// the container released after each test. TaskEntryFixture also runs an empty
// saved-task load first, which names that control folder in the container.
// Helpers build add entries, read task records and make real torrents with mktorrent.
#pragma once

#include "bt_downloader_double.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/msg_pipe_records/command_records.hpp"
#include "libvelmora/task/task_container.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace task_entry_test {

// A valid info-hash text of 40 upper-case digits, different for each `n`.
std::string hash_text(int n);

// One add-command entry.
libvelmora::msg_pipe::single_task entry(int type, std::string const& hash, std::string const& url,
                                        std::string const& save_path = {});

// The container as the engine has it before the saved-task loader has run.
class TaskEntryBase : public ::testing::Test {
protected:
    void SetUp() override;
    // On a failure shows the task layer's lines; then frees the container and its tasks.
    void TearDown() override;

    // The control folder of the temporary HOME, with a trailing "/".
    std::string control_dir() const;
    // control_dir() + the upper-case form of `hash` + `ending` (".dat", ".torrent").
    std::string control_file(std::string const& hash, std::string const& ending = ".dat") const;
    // The task record of that info-hash text parsed as JSON; null when unreadable.
    Poco::JSON::Object::Ptr read_record(std::string const& hash) const;

    // Runs task::add_task on a copy of `e`: (result, raw key).
    std::pair<int, std::string> add(libvelmora::msg_pipe::single_task e);
    // Keys and load flag of a query listing `keys` (all tasks when empty).
    std::vector<std::string> query_keys(std::vector<std::string> const& keys = {});
    // Runs task::manage_task.
    int manage(std::string const& key, int id, std::vector<std::string> const& files = {},
               std::string const& save_path = {});

    // Writes `files` (relative path, bytes) under the test's folder + "/" + `top` and
    // makes `top`.torrent of that folder; the .torrent's path, or "" when mktorrent failed.
    std::string make_torrent(std::string const& top,
                             std::vector<std::pair<std::string, std::string>> const& files);
    // The folder make_torrent writes into.
    std::string const& torrent_root() const { return files_.path(); }

    // True when a recorded line of the task layer starts with `prefix`.
    bool has_line_starting(std::string const& prefix) const;
    std::vector<std::string> lines_starting(std::string const& prefix) const;

    support::TempHome home_;
    support::TempDir files_;
    libvelmora::logger::testing::line_recorder lines_;
    bt_test::scoped_downloader_double downloader_;
    libvelmora::task::task_container* container_ = nullptr;
};

// The container after an empty saved-task load of the temporary HOME's control folder,
// which names it as the container's control directory and raises the load-finished flag.
class TaskEntryFixture : public TaskEntryBase {
protected:
    void SetUp() override;
};

// Polls every 5 ms until `done` is true or `limit` passes (real time).
bool wait_for(std::function<bool()> const& done,
              std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace task_entry_test
