// Streaming a real local-torrent task over "/play?" while its pieces still arrive: an
// MP4 made by ffmpeg, a torrent of it made by mktorrent, the task layer, piece storage
// with its file thread, the thread pool running a stand-in for the download manager and
// the message pipe, and the local web server. The stand-in writes the pieces from the
// local copy, a few per pass and from the piece the player last asked for, through the
// scheduler's task services (write, checked pieces, downloaded); the download task
// itself is the recording double, which sees every read position.
#include "libvelmora/web_server/web_server_play_handler.hpp"

#include "../task/bt_downloader_double.hpp"
#include "../task/bt_torrent_fixture.hpp"

#include "libvelmora/msg_pipe_records/command_records.hpp"
#include "libvelmora/task/task_interface_for_downloader.hpp"
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "support/PieceFeeder.hpp"
#include "support/TempDir.hpp"

#include "play_engine.hpp"
#include "play_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace task = libvelmora::task;
namespace msg_pipe = libvelmora::msg_pipe;
namespace utility = libvelmora::utility;
namespace web = libvelmora::web_server;
using namespace std::chrono_literals;

constexpr std::uint32_t piece_len = 32768;

bool stream_wait_until(std::function<bool()> const& pred, std::chrono::milliseconds limit = 20000ms) {
    return play_engine::wait_until(pred, limit);
}

class play_stream : public ::testing::Test {
protected:
    void SetUp() override {
        int rc = -1;
        support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=duration=20:size=640x360:rate=25 "
                            "-f lavfi -i sine=frequency=440:duration=20 -c:v mpeg4 -q:v 2 -g 25 "
                            "-c:a aac -shortest '" + dir_.file("clip.mp4") + "' 2>&1", &rc);
        if (rc != 0) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh)";
        content_ = support::readFile(dir_.file("clip.mp4"));
        ASSERT_GT(content_.size(), 20u * piece_len);
        torrent_ = dir_.file("clip.torrent");
        ASSERT_TRUE(bt_test::make_torrent(dir_.file("src"), "Top", {{"clip.mp4", content_}}, torrent_, 15));
        local_ = dir_.file("src") + "/Top/clip.mp4";

        ASSERT_EQ(engine_.start_services(2, [](auto const& done) { return stream_wait_until(done); }), "");
        port_ = engine_.port();

        // The task, its file choice and its start, as the commands would do them.
        ASSERT_EQ(engine_.add_torrent(torrent_), 0);
        key_ = engine_.key();
        // The download manager's stand-in: pieces from the local copy, from the piece of
        // the latest read position on.
        feeder_ = std::make_unique<support::PieceFeeder>(
            key_, content_, piece_len, [journal = downloader_.journal]() -> std::optional<std::uint32_t> {
                std::lock_guard lock(journal->mutex);
                if (journal->begin_idx.empty()) return std::nullopt;
                return journal->begin_idx.back();
            });
        engine_.start_pool(feeder_.get());
        ASSERT_EQ(engine_.start_task({L"clip.mp4"}, utility::UTF8toWSTRING(dir_.file("media"))), 0);
    }

    void TearDown() override { engine_.stop(); }

    // The task's file entry as a query answers it.
    msg_pipe::file_info file_entry() {
        msg_pipe::query_task_info query = engine_.query();
        task::get_task_info(&query);
        if (query.task_info_list.empty() || query.task_info_list.front().file_list.empty()) return {};
        return query.task_info_list.front().file_list.front();
    }

    std::string play_url() { return utility::WSTRINGtoUTF8(file_entry().play_url); }

    static std::string run(std::string const& command) {
        int rc = -1;
        std::string out = support::runCommand(command, &rc);
        EXPECT_EQ(rc, 0) << command << "\n" << out;
        return out;
    }

    support::TempHome home_;
    support::TempDir dir_;
    bt_test::scoped_downloader_double downloader_;
    std::string content_, torrent_, local_, key_;
    std::uint16_t port_ = 0;
    std::unique_ptr<support::PieceFeeder> feeder_;
    play_engine::local_torrent_engine engine_;
};

TEST_F(play_stream, PlayUrlServesSlicesWhilePiecesArrive) {
    std::string const url = play_url();
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port_) + "/play?infohash=" +
                       utility::id2string(key_) + "&file_name=clip.mp4");
    // Only the pieces under the first 100000 bytes arrive: that slice is served from a
    // task that is far from complete.
    feeder_->start(4);
    std::string const first = dir_.file("first.bin");
    run("curl -sf --max-time 30 --range 0-99999 -o '" + first + "' '" + url + "'");
    EXPECT_TRUE(support::readFile(first) == content_.substr(0, 100000));
    EXPECT_LE(feeder_->verified(), 4u);
    EXPECT_GT(feeder_->pieces(), 4u);

    feeder_->start();
    struct slice {
        std::string range;      // curl --range
        std::size_t from, size;
    };
    std::size_t const n = content_.size();
    slice const slices[] = {
        {"200000-", 200000, n - 200000},
        {"-1000", n - 1000, 1000},
        {"12345-12345", 12345, 1},
    };
    for (auto const& s : slices) {
        SCOPED_TRACE(s.range);
        std::string const out = dir_.file("slice.bin");
        run("curl -sf --max-time 30 --range " + s.range + " -o '" + out + "' '" + url + "'");
        EXPECT_TRUE(support::readFile(out) == content_.substr(s.from, s.size));
    }
    EXPECT_EQ(run("sha1sum < '" + local_ + "'"), run("curl -sf --max-time 30 '" + url + "' | sha1sum"));
}

TEST_F(play_stream, PlayerSeesTheStreamsDurationAndSeekFrame) {
    feeder_->start();
    std::string const url = play_url();
    std::string const probe = "ffprobe -v error -show_entries format=duration:stream=codec_type -of csv=p=0 ";
    std::string const local_probe = run(probe + "'" + local_ + "'");
    EXPECT_NE(local_probe.find("video"), std::string::npos);
    EXPECT_EQ(run(probe + "'" + url + "'"), local_probe);

    std::string const frame = "ffmpeg -v error -ss 5 -i '%s' -frames:v 1 -f md5 -";
    auto const md5_of = [&](std::string const& input) {
        std::string cmd = frame;
        cmd.replace(cmd.find("%s"), 2, input);
        return run(cmd);
    };
    std::string const local_md5 = md5_of(local_);
    EXPECT_EQ(local_md5.rfind("MD5=", 0), 0u) << local_md5;
    EXPECT_EQ(md5_of(url), local_md5);
}

TEST_F(play_stream, SeekMovesTheDownloadAndIsPlayingFollowsTheStream) {
    std::string const url = play_url();
    std::uint64_t const seek = content_.size() - 3 * piece_len - 100;
    std::uint32_t const seek_piece = static_cast<std::uint32_t>(seek / piece_len);

    // Nothing is downloaded yet: the request stalls on its first chunk and the file is played.
    std::string const out = dir_.file("tail.bin");
    // Joined on any way out; curl's own time limit ends it when the test ends early.
    play_test::joined_thread player([&] {
        run("curl -sf --max-time 30 --range " + std::to_string(seek) + "- -o '" + out + "' '" + url + "'");
    });
    ASSERT_TRUE(stream_wait_until([&] {
        std::lock_guard lock(downloader_.journal->mutex);
        auto const& idx = downloader_.journal->begin_idx;
        return std::find(idx.begin(), idx.end(), seek_piece) != idx.end();
    }));
    msg_pipe::query_task_info query;
    task::get_task_info(&query);
    ASSERT_EQ(query.task_info_list.size(), 1u);
    EXPECT_TRUE(query.task_info_list.front().is_playing);

    // The stand-in fetches from the read position: the tail arrives long before the rest.
    feeder_->start();
    player.join();
    EXPECT_TRUE(support::readFile(out) == content_.substr(seek));
    EXPECT_LT(feeder_->verified(), feeder_->pieces());
    ASSERT_TRUE(stream_wait_until([&] {
        msg_pipe::query_task_info q;
        task::get_task_info(&q);
        return !q.task_info_list.empty() && !q.task_info_list.front().is_playing;
    }));
}

// A plain download's file has no stream: the task layer reports it as empty.
TEST_F(play_stream, HttpTaskFilePlaysAsAnEmptyFile) {
    msg_pipe::single_task entry;
    entry.task_type = 2;
    entry.infohash = L"00000000AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    entry.url = L"http://127.0.0.1:9/files/x.bin";
    entry.save_path = utility::UTF8toWSTRING(dir_.file("http"));
    std::string key;
    ASSERT_EQ(task::add_task(key, &entry), 0);
    std::string const target = "/play?infohash=" + utility::id2string(key) + "&file_name=x.bin";
    auto const a = play_test::get(port_, target);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Length"), "0");
    EXPECT_TRUE(a.body.empty());
    EXPECT_EQ(play_test::get(port_, target, "Range: bytes=0-\r\n").status, 416);
}

}  // namespace
