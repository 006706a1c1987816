// The download scheduler's services by info-hash: forwarding to the task, the answers
// for unknown keys, the storage status mapping and the null-buffer write.
#include "libvelmora/task/task_interface_for_downloader.hpp"

#include "fake_task.hpp"
#include "libvelmora/task/task_container.hpp"

#include <gtest/gtest.h>

namespace {

namespace task = libvelmora::task;
using task_test::fake_task;
using task_test::key_of;

class TaskServices : public ::testing::Test {
protected:
    void SetUp() override {
        known = new fake_task(key_of(1));
        task::task_container::instance()->add_task(known);
    }
    void TearDown() override { task::task_container::release(); }

    fake_task* known = nullptr;
};

TEST_F(TaskServices, ForwardToTheTaskOrAnswerForAnUnknownKey) {
    char buffer[4] = {};
    auto const gone = key_of(2);
    EXPECT_EQ(task::read(key_of(1), buffer, 0, 0, 4), 7);
    EXPECT_EQ(task::read(gone, buffer, 0, 0, 4), 0);
    EXPECT_EQ(task::on_downloaded(key_of(1), 4), 5);
    EXPECT_EQ(task::on_downloaded(gone, 4), 0);
    EXPECT_EQ(task::on_downloaded_torrent(key_of(1), "d", 3, "1.2.3.4", "u1", 3,
                                          task::torrent_dld_peers),
              3);
    EXPECT_EQ(known->last_url, "u1");
    EXPECT_EQ(task::on_downloaded_torrent(gone, "d", 3, nullptr, "u", 3, task::torrent_dld_http), -1);
    EXPECT_EQ(task::on_torrent_fail(key_of(1), 28, 0, nullptr, "u2", 0), 28);
    EXPECT_EQ(known->last_url, "u2");
    EXPECT_EQ(task::on_torrent_fail(gone, 28, 0, nullptr, "u", 0), -1);
    known->metadata = std::shared_ptr<char[]>(new char[1]{'d'});
    EXPECT_EQ(task::get_metadata(key_of(1)), known->metadata);
    EXPECT_EQ(task::get_metadata(gone), nullptr);
}

TEST_F(TaskServices, StorageStatusToErrorCode) {
    struct Case {
        std::uint32_t status;
        int code;
    } const cases[] = {
        {0x6, 2},  // disk full and file error: disk full wins
        {0x2, 2}, {0x4, 7}, {0x1, 0}, {0x0, 0}, {0x7, 2}, {0x5, 7},
    };
    for (auto const& c : cases) EXPECT_EQ(task::status_error_code(c.status), c.code) << c.status;
}

TEST_F(TaskServices, GetStatusReturnsTheWordAndSetsTheCode) {
    // No storage registered for these keys: the word is clean, the task's code is reset.
    EXPECT_EQ(task::get_status(key_of(1)), 0u);
    EXPECT_EQ(known->error_code, 0);
    EXPECT_EQ(task::get_status(key_of(2)), 0u);
}

TEST_F(TaskServices, WriteWithANullBufferIsRefused) {
    EXPECT_EQ(task::write(key_of(1), nullptr, 0, 0, 16384), -1);
    EXPECT_EQ(task::write(key_of(2), nullptr, 0, 0, 16384), -1);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    EXPECT_EQ(task::get_checked_piece(key_of(1), pieces), 0);
    EXPECT_TRUE(pieces.empty());
}

}  // namespace
