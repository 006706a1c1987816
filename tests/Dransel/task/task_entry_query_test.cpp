// The query, manage and play-path entry points on real tasks: query order and dropped
// entries, the load-finished flag, manage answers for unknown tasks, ids that do
// nothing and bad file choices, deletion with and without the downloaded files (an
// HTTP task downloading from a loopback nginx), a torrent task driven through file
// choice, start and stop, reads, sizes and play status, and the free-memory figure.
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"

#include "task_entry_fixture.hpp"

#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace msg_pipe = libvelmora::msg_pipe;
namespace task = libvelmora::task;
namespace utility = libvelmora::utility;
using task_entry_test::entry;
using task_entry_test::hash_text;

std::string key_of(std::string const& hash) { return utility::string2id(hash); }

class EntryTasks : public task_entry_test::TaskEntryFixture {
protected:
    // Adds a stopped HTTP task of hash_text(n) and answers its key.
    std::string add_http(int n, std::string const& url = "http://127.0.0.1:1/f.bin",
                         std::string const& save = "/tmp/save") {
        auto const [result, key] = add(entry(2, hash_text(n), url, save));
        EXPECT_EQ(result, 0);
        return key;
    }
};

class task_entry_query : public EntryTasks {};

class task_entry_manage : public EntryTasks {
protected:
    // The task's entry of a query, or null when the query drops it.
    std::unique_ptr<msg_pipe::task_info> info_of(std::string const& key) {
        msg_pipe::query_task_info query;
        msg_pipe::task_info asked;
        asked.infohash = key;
        query.task_info_list.push_back(asked);
        task::get_task_info(&query);
        if (query.task_info_list.empty()) return nullptr;
        return std::make_unique<msg_pipe::task_info>(query.task_info_list.front());
    }
};

// ---- Query --------------------------------------------------------------------------------

TEST_F(task_entry_query, AllTasksInAscendingKeyOrder) {
    // Added out of key order; 0xF0 sorts after 0x10 as an unsigned byte.
    std::vector<std::string> const hashes{"F0" + std::string(38, '1'), "10" + std::string(38, '2'),
                                          "8A" + std::string(38, '3')};
    for (auto const& h : hashes) ASSERT_EQ(add(entry(2, h, "http://127.0.0.1/" + h.substr(0, 2), "/tmp/s")).first, 0);

    msg_pipe::query_task_info query;
    ASSERT_EQ(task::get_task_info(&query), 0);
    std::vector<std::string> keys;
    for (auto const& info : query.task_info_list) {
        keys.push_back(info.infohash);
        // Each entry is filled by its own task.
        EXPECT_EQ(utility::wstring2string(info.url),
                  "http://127.0.0.1/" + utility::id2string(info.infohash).substr(0, 2));
        EXPECT_EQ(info.task_type, 2);
        EXPECT_EQ(info.task_status, 1282);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{key_of(hashes[1]), key_of(hashes[2]), key_of(hashes[0])}));
    EXPECT_TRUE(query.load_task_finished);
}

TEST_F(task_entry_query, ListedUnknownAndMalformedEntriesAreDropped) {
    std::string const known = add_http(1);
    add_http(2);
    std::vector<std::string> const asked{key_of(hash_text(99)), "", std::string(7, 'x'), known};
    EXPECT_EQ(query_keys(asked), std::vector<std::string>{known});
    EXPECT_TRUE(query_keys({key_of(hash_text(99))}).empty());
}

TEST_F(task_entry_query, LoadFinishedFlagFollowsTheContainer) {
    add_http(1);
    task::task_container::release();   // a container whose saved tasks are not loaded yet
    container_ = task::task_container::instance();
    msg_pipe::query_task_info before;
    task::get_task_info(&before);
    EXPECT_FALSE(before.load_task_finished);

    container_->load_task(utility::get_control_path());
    msg_pipe::query_task_info after;
    task::get_task_info(&after);
    EXPECT_TRUE(after.load_task_finished);
    // The task added before comes back from its record.
    ASSERT_EQ(after.task_info_list.size(), 1u);
    EXPECT_EQ(after.task_info_list.front().infohash, key_of(hash_text(1)));
}

// ---- Manage -------------------------------------------------------------------------------

TEST_F(task_entry_manage, UnknownTaskAnswers8AndIsStillLogged) {
    struct row {
        std::string key;
        int id;
        std::string line;
    };
    std::string const hash = hash_text(42);
    for (row const& r : {row{key_of(hash), 1, "ui_op(manage_task)=1|task_hash=" + hash + "|"},
                         row{key_of(hash), 5, "ui_op(manage_task)=5|task_hash=" + hash + "|"},
                         row{"", 2, "ui_op(manage_task)=2|task_hash=|"},
                         row{key_of(hash), 3, "ui_op(manage_task)=3|task_hash=" + hash + "|"}}) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(manage(r.key, r.id, {"a"}, "/tmp/s"), 8);
        EXPECT_TRUE(lines_.has_line(11, r.line));
    }
    EXPECT_EQ(task::manage_task(nullptr), 6);
}

TEST_F(task_entry_manage, IdsThatDoNothingAnswer0AndChangeNothing) {
    std::string const key = add_http(1);
    std::string const record = support::readFile(control_file(hash_text(1)));
    for (int id : {0, 3, 6, 7, 9, -1, 100}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(manage(key, id, {"f.bin"}, "/tmp/other"), 0);
    }
    EXPECT_EQ(support::readFile(control_file(hash_text(1))), record);
    auto const info = info_of(key);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->task_status, 1282);
}

TEST_F(task_entry_manage, FileChoiceNeedsFilesAndASavePath) {
    std::string const torrent = make_torrent("show", {{"a.bin", std::string(50000, 'a')}});
    ASSERT_FALSE(torrent.empty());
    auto const [added, key] = add(entry(10, "", torrent));
    ASSERT_EQ(added, 0);
    std::size_t const items_before = downloader_.journal->items.size();

    EXPECT_EQ(manage(key, 8, {"a.bin"}, ""), 6);
    EXPECT_EQ(manage(key, 8, {}, torrent_root() + "/save"), 6);
    EXPECT_EQ(manage(key, 8, {}, ""), 6);
    EXPECT_EQ(downloader_.journal->items.size(), items_before) << "the task was not touched";
    EXPECT_FALSE(read_record(utility::id2string(key))->has("m_path"));
}

TEST_F(task_entry_manage, TorrentTaskIsChosenStartedReadAndStopped) {
    std::string const torrent =
        make_torrent("series", {{"a.bin", std::string(70000, 'a')}, {"sub/b.bin", std::string(30000, 'b')}});
    ASSERT_FALSE(torrent.empty());
    auto const [added, key] = add(entry(10, "", torrent));
    ASSERT_EQ(added, 0);
    std::string const save = torrent_root() + "/save";

    ASSERT_EQ(manage(key, 8, {"sub//b.bin"}, save), 0);
    EXPECT_EQ(read_record(utility::id2string(key))->getValue<std::string>("m_path"), save);
    EXPECT_EQ(task::get_subfile_size(key, L"sub//b.bin"), 30000);

    ASSERT_EQ(manage(key, 1), 0);
    auto const running = info_of(key);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->task_status, 1281);
    ASSERT_EQ(manage(key, 2), 0);
    EXPECT_EQ(info_of(key)->task_status, 1282);
    {
        std::lock_guard<std::mutex> lock(downloader_.journal->mutex);
        std::vector<int> const& cmds = downloader_.journal->manage;
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), 0), cmds.end()) << "started";
        EXPECT_EQ(cmds.back(), 1) << "stopped last";
    }

    // Nothing is downloaded yet: the read fails but finds the task.
    std::string buffer(16, '\0');
    EXPECT_EQ(task::read(key, L"sub//b.bin", 0, 16, buffer.data()), -1);
    EXPECT_TRUE(has_line_starting("|read data|file_name=sub//b.bin|offset=0|len=16|ret=-1|cost="));

    // Play status reaches the task and shows in its query entry.
    task::set_play_status(key, L"sub//b.bin", true);
    EXPECT_TRUE(info_of(key)->is_playing);
    task::set_play_status(key, L"sub//b.bin", false);
    EXPECT_FALSE(info_of(key)->is_playing);
    EXPECT_TRUE(lines_.has_line(11, "set_play_status|task_hash=" + utility::id2string(key) + "|is_playing=1|"));

    // Deleted with its files: the record and the torrent copy go too.
    std::string const hash = utility::id2string(key);
    ASSERT_TRUE(fs::exists(control_file(hash, ".torrent")));
    EXPECT_EQ(manage(key, 5), 0);
    EXPECT_FALSE(fs::exists(control_file(hash)));
    EXPECT_FALSE(fs::exists(control_file(hash, ".torrent")));
    EXPECT_EQ(manage(key, 1), 8);
    EXPECT_EQ(task::get_subfile_size(key, L"sub//b.bin"), -1);
}

TEST_F(task_entry_manage, UrlAndMagnetTasksStartAndStop) {
    auto const [t4, key4] = add(entry(4, hash_text(4), "http://127.0.0.1:1/x.torrent"));
    auto const [t5, key5] = add(entry(5, "", "magnet:?xt=urn:btih:" + hash_text(5)));
    auto const [t3, key3] = add(entry(3, hash_text(3), "ftp://127.0.0.1:1/x.bin", torrent_root() + "/ftp"));
    ASSERT_EQ(t4, 0);
    ASSERT_EQ(t5, 0);
    ASSERT_EQ(t3, 0);
    for (std::string const& key : {key4, key5, key3}) {
        SCOPED_TRACE(utility::id2string(key));
        EXPECT_EQ(manage(key, 1), 0);
        EXPECT_EQ(manage(key, 2), 0);
        auto const info = info_of(key);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->task_status, 1282);
    }
    EXPECT_EQ(query_keys().size(), 3u);
    for (std::string const& key : {key4, key5, key3}) {
        EXPECT_EQ(manage(key, 4), 0);
        EXPECT_FALSE(fs::exists(control_file(utility::id2string(key))));
    }
    EXPECT_TRUE(query_keys().empty());
}

TEST_F(task_entry_manage, DeleteKeepsOrRemovesTheDownloadedFile) {
    support::TempDir content;
    std::string const bytes(300000, 'z');
    support::writeFile(content.file("film.bin"), bytes);
    support::NginxServer server(content.path());

    struct row {
        int id;
        bool file_kept;
    };
    int n = 0;
    for (row const& r : {row{4, true}, row{5, false}}) {
        SCOPED_TRACE(r.id);
        std::string const save = torrent_root() + "/save" + std::to_string(r.id);
        fs::create_directories(save);
        std::string const key = add_http(++n, server.url("/film.bin"), save);
        ASSERT_EQ(manage(key, 1), 0);
        ASSERT_TRUE(task_entry_test::wait_for([&] {
            auto const info = info_of(key);
            return info && info->download_progress == 1000;
        }));
        ASSERT_EQ(support::readFile(save + "/film.bin"), bytes);

        EXPECT_EQ(manage(key, r.id), 0);
        EXPECT_EQ(fs::exists(save + "/film.bin"), r.file_kept);
        EXPECT_FALSE(fs::exists(control_file(hash_text(n))));
        EXPECT_EQ(info_of(key), nullptr);
        for (int id : {1, 2, 4, 5, 8}) EXPECT_EQ(manage(key, id, {"film.bin"}, save), 8) << id;
    }
}

// ---- Play path and free memory -------------------------------------------------------------

TEST_F(task_entry_manage, PlayPathCallsForUnknownTasks) {
    add_http(1);
    std::string const unknown = key_of(hash_text(77));
    std::string buffer(8, 'q');
    for (std::string const& key : {unknown, std::string()}) {
        EXPECT_EQ(task::read(key, L"f.bin", 0, 8, buffer.data()), -2);
        EXPECT_EQ(task::get_subfile_size(key, L"f.bin"), -1);
        task::set_play_status(key, L"f.bin", true);
    }
    EXPECT_EQ(buffer, std::string(8, 'q'));
    EXPECT_TRUE(lines_.has_line(11, "task not found|hash=" + hash_text(77) + "|"));
    EXPECT_TRUE(lines_.has_line(11, "set_play_status|task_hash=" + hash_text(77) + "|is_playing=1|"));
}

TEST_F(task_entry_manage, FreeMemoryIsTakenAsKibWithoutWrapping) {
    auto& cache = libvelmora::file_io::cache::instance();
    std::uint64_t const before = cache.get_current_free_memory();
    for (auto const& [kib, bytes] : std::vector<std::pair<std::uint32_t, std::uint64_t>>{
             {8388608u, 8589934592ull}, {4294967295u, 4398046510080ull}, {0u, 0ull}, {1u, 1024ull}}) {
        task::set_current_free_memory(kib);
        EXPECT_EQ(cache.get_current_free_memory(), bytes) << kib;
    }
    cache.update_free_memory(before);
}

}  // namespace
