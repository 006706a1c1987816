// Loading the saved task records at start: which files load and in what order, what
// happens to unreadable records and .torrent copies, the media-folder rebasing, the
// restart passes and their limit, the load-finished flag, task::init / task::release,
// and commands running on another thread while the loader restarts tasks.
#include "libvelmora/task/task_container.hpp"

#include "bt_downloader_double.hpp"
#include "bt_torrent_fixture.hpp"
#include "fake_task.hpp"
#include "task_entry_fixture.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_interface_for_engine.hpp"
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "support/FolderReads.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace u = libvelmora::utility;
using namespace libvelmora::task;

std::wstring W(std::string const& s) { return u::string2wstring(s); }

// 40 upper-case hex digits whose value is n (n > 0: never the all-zero hash).
std::string hash_text(unsigned n) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%040X", n);
    return buf;
}
std::string key_of_hash(std::string const& hash) { return u::string2id(hash); }

// One sub-file of a raw record: `set` of its `bits` piece bits are on.
struct raw_file {
    int bits;
    int set;
    int state;
};

// A record file as the record writer makes it (compact JSON, sorted members).
std::string record_json(int type, std::string const& hash, int state, std::string const& url,
                        std::vector<raw_file> const& files = {}) {
    std::string json = "{";
    if (!files.empty()) {
        json += "\"files\":[";
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            raw_file const& f = files[i];
            std::string bytes((f.bits + 7) / 8, '\0');
            for (int k = 0; k < f.set; ++k) bytes[k / 8] |= static_cast<char>(0x80 >> (k % 8));
            std::uint64_t const len = std::uint64_t(f.bits) * 16384;
            json += (i ? "," : "") + std::string("{\"bf\":\"") + u::hex2string(bytes) +
                    "\",\"bits\":" + std::to_string(f.bits) + ",\"index\":" + std::to_string(i) +
                    ",\"len\":" + std::to_string(len) + ",\"name\":\"f" + std::to_string(i) +
                    "\",\"offset\":" + std::to_string(offset) + ",\"state\":" + std::to_string(f.state) + "}";
            offset += len;
        }
        json += "],";
    }
    json += "\"hash\":\"" + hash + "\",\"piece\":16384,\"state\":" + std::to_string(state) +
            ",\"type\":" + std::to_string(type) + ",\"url\":\"" + url + "\"}";
    return json;
}

// A task whose state and progress the test sets; every start is numbered in one sequence.
class scripted_task : public task_test::fake_task {
public:
    scripted_task(std::string id, int state, int progress, int* sequence)
        : fake_task(std::move(id)), progress_(progress), sequence_(sequence) {
        set_task_state({}, state);
    }
    int get_download_progress() override { return progress_; }
    int start(std::vector<std::wstring> const& files, bool ui_start) override {
        started_at = ++*sequence_;
        bad_arguments = bad_arguments || !files.empty() || ui_start;
        if (on_start) on_start();
        return fake_task::start(files, ui_start);
    }
    int started_at = 0;
    bool bad_arguments = false;
    std::function<void()> on_start;

private:
    int progress_;
    int* sequence_;
};

class task_entry_load : public task_entry_test::TaskEntryBase {
protected:
    // The engine's control folder under the temporary HOME, not loaded yet.
    void SetUp() override {
        TaskEntryBase::SetUp();
        control = control_dir();
        container = container_;
    }

    void write_record(std::string const& name, int type, std::string const& hash, int state,
                      std::string const& url = "http://127.0.0.1:1/f.bin",
                      std::vector<raw_file> const& files = {}) {
        support::writeFile(control + name, record_json(type, hash, state, url, files));
    }
    void load() { ASSERT_EQ(container->load_task(W(control)), 0); }

    std::vector<std::string> keys() {
        std::vector<task_base_interface*> tasks;
        container->get_tasks(tasks);
        std::vector<std::string> out;
        for (auto* t : tasks) out.push_back(t->get_task_id());
        return out;
    }

    // Starts the loader thread over 2,000 stopped records in the engine's own control
    // folder (under the temporary HOME) with a running task whose restart blocks until
    // `released` is ready, and returns once the loader is inside that restart: the load
    // is held in the middle of its work.
    scripted_task* start_held_load(int& sequence, std::shared_future<void> released) {
        std::string const engine_control = u::wstring2string(u::get_control_path());
        for (unsigned i = 1; i <= 2000; ++i)
            support::writeFile(engine_control + hash_text(i) + ".dat",
                               record_json(i % 2 ? task_type_http : task_type_torrent_url, hash_text(i),
                                           task_state_stopped, "http://127.0.0.1:1/f.bin"));
        auto* slow = new scripted_task(task_test::key_of(0xEE), 1281, 0, &sequence);
        auto entered = std::make_shared<std::promise<void>>();
        std::future<void> inside = entered->get_future();
        slow->on_start = [entered, released] {
            entered->set_value();
            released.wait();
        };
        EXPECT_EQ(container->add_task(slow), 0);
        container->load_task_with_thread();
        inside.wait();
        return slow;
    }

    std::string control;
    task_container* container = nullptr;
};

TEST_F(task_entry_load, FilterKeepsOnlyDatEndingsOfFiveBytesOrMore) {
    struct row {
        char const* name;
        int kept;
    } const rows[] = {{"a.dat", 1}, {"x.dat", 1}, {"AB12.dat", 1}, {".dat", 0}, {"a.dat.bak", 0},
                      {"c.DAT", 0}, {"notes.txt", 0}, {"dat", 0}, {".", 0}, {"..", 0},
                      {"a.dat.tmp", 0}, {"a.data", 0}};
    for (auto const& r : rows) {
        dirent entry{};
        std::strncpy(entry.d_name, r.name, sizeof entry.d_name - 1);
        EXPECT_EQ(filter_dat(&entry), r.kept) << r.name;
    }
}

TEST_F(task_entry_load, LoadsDatRecordsInNameOrderAndNothingElse) {
    std::string const shared = hash_text(1);
    // a.dat and b.dat name one info-hash: the first loaded (a.dat, an HTTP task) stays.
    write_record("b.dat", task_type_torrent_url, shared, task_state_stopped);
    write_record("a.dat", task_type_http, shared, task_state_stopped);
    write_record("a.dat.bak", task_type_http, hash_text(2), task_state_stopped);
    write_record("c.DAT", task_type_http, hash_text(3), task_state_stopped);
    write_record("notes.txt", task_type_http, hash_text(4), task_state_stopped);
    write_record(".dat", task_type_http, hash_text(5), task_state_stopped);
    fs::create_directories(control + "sub.dat");   // a folder is not entered
    write_record("sub.dat/d.dat", task_type_http, hash_text(6), task_state_stopped);

    load();
    EXPECT_EQ(keys(), std::vector<std::string>{key_of_hash(shared)});
    EXPECT_EQ(container->call_task(key_of_hash(shared), -1, [](task_base_interface& t) { return t.get_task_type(); }),
              task_type_http);
    // The duplicate's record was not touched.
    EXPECT_EQ(support::readFile(control + "b.dat"),
              record_json(task_type_torrent_url, shared, task_state_stopped, "http://127.0.0.1:1/f.bin"));
    EXPECT_TRUE(container->is_load_task_finished());
}

TEST_F(task_entry_load, UnreadableAndRefusedRecordsAreSkippedAndLeftOnDisk) {
    struct row {
        char const* name;
        std::string bytes;
    } const rows[] = {
        {"1-not-json.dat", "this is not a record"},
        {"2-empty.dat", ""},
        {"3-array.dat", "[1,2,3]"},
        {"4-unknown-type.dat", record_json(7, hash_text(7), task_state_running, "http://127.0.0.1:1/x")},
        {"5-type-zero.dat", record_json(0, hash_text(8), task_state_running, "http://127.0.0.1:1/x")},
        // A URL beyond the cap is refused before the record is parsed.
        {"6-huge-url.dat",
         record_json(2, hash_text(10), task_state_running, "http://127.0.0.1:1/" + std::string(8 << 20, 'u'))},
    };
    for (auto const& r : rows) support::writeFile(control + r.name, r.bytes);
    write_record("9-good.dat", task_type_http, hash_text(9), task_state_stopped);

    load();
    EXPECT_EQ(keys(), std::vector<std::string>{key_of_hash(hash_text(9))});
    for (auto const& r : rows) {
        ASSERT_TRUE(fs::exists(control + r.name)) << r.name;
        EXPECT_EQ(support::readFile(control + r.name), r.bytes) << r.name;
    }
    EXPECT_TRUE(container->is_load_task_finished());
}

TEST_F(task_entry_load, EmptyOrMissingFolderStillRaisesTheFlag) {
    EXPECT_FALSE(container->is_load_task_finished());
    EXPECT_EQ(container->load_task(W(control + "missing/")), 0);
    EXPECT_TRUE(container->is_load_task_finished());
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(container->get_contorl_path(), W(control + "missing/"));
}

TEST_F(task_entry_load, CorruptTorrentCopyIsDeletedAndTaskKept) {
    std::string const hash = hash_text(0xAB);
    write_record(hash + ".dat", task_type_torrent_url, hash, task_state_stopped);
    support::writeFile(control + hash + ".torrent", "d4:infoi1ee");

    load();
    EXPECT_FALSE(fs::exists(control + hash + ".torrent"));
    EXPECT_EQ(keys(), std::vector<std::string>{key_of_hash(hash)});
    EXPECT_TRUE(fs::exists(control + hash + ".dat"));
    EXPECT_EQ(container->call_task(key_of_hash(hash), 1, [](task_base_interface& t) { return t.get_metadata() ? 1 : 0; }),
              0);
}

// A local-torrent record whose control-folder copy is gone: the copy is made again from
// the file the record names when that file is there, and read like any copy.
TEST_F(task_entry_load, LostLocalTorrentCopyIsRestoredFromTheRecordUrl) {
    support::TempDir source;
    std::string const torrent_path = source.file("film.torrent");
    ASSERT_TRUE(bt_test::make_torrent(source.path(), "film", {{"a.bin", bt_test::random_bytes(70000, 3)}},
                                      torrent_path));
    u::torrent_info const torrent(W(torrent_path), 0);
    ASSERT_TRUE(torrent.is_valid());
    std::string const hash = u::id2string(torrent.info_hash().to_string());

    std::string const good = support::readFile(torrent_path);
    // The user's file as it is at the load: the good torrent, a damaged one (its copy is
    // made, read, found corrupt and deleted), or none.
    std::string const damaged = "d4:infoi1ee";
    struct row {
        char const* what;
        std::string const* source;   // null: no file
        bool copy_kept;
    } const rows[] = {{"user's file still there", &good, true},
                      {"user's file damaged", &damaged, false},
                      {"user's file gone", nullptr, false}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        task_container::release();
        container = task_container::instance();
        fs::remove(control + hash + ".torrent");
        if (r.source) support::writeFile(torrent_path, *r.source);
        else fs::remove(torrent_path);
        write_record(hash + ".dat", task_type_local_torrent, hash, task_state_stopped, torrent_path);

        load();
        EXPECT_EQ(keys(), std::vector<std::string>{key_of_hash(hash)});
        EXPECT_EQ(fs::exists(control + hash + ".torrent"), r.copy_kept);
        if (r.copy_kept) EXPECT_EQ(support::readFile(control + hash + ".torrent"), good);
        int const has_metadata = container->call_task(key_of_hash(hash), -1, [](task_base_interface& t) {
            return t.get_metadata() ? 1 : 0;
        });
        EXPECT_EQ(has_metadata, r.copy_kept ? 1 : 0);
    }
    // Loading from the copy never reaches the download scheduler.
    EXPECT_EQ(downloader_.journal->made, 0);
}

TEST_F(task_entry_load, TorrentTasksWithSubFilesRegisterWithPieceStorage) {
    support::TempDir source;
    std::string const torrent_path = source.file("film.torrent");
    ASSERT_TRUE(bt_test::make_torrent(source.path(), "film", {{"a.bin", bt_test::random_bytes(70000, 5)}},
                                      torrent_path));
    u::torrent_info const torrent(W(torrent_path), 0);
    ASSERT_TRUE(torrent.is_valid());
    std::string const hash = u::id2string(torrent.info_hash().to_string());
    std::string const key = key_of_hash(hash);
    // One sub-file "a.bin" of 70000 bytes: three pieces of 32 KiB, two of them stored.
    std::string const with_files =
        "{\"files\":[{\"bf\":\"C0\",\"bits\":3,\"index\":0,\"len\":70000,\"name\":\"a.bin\","
        "\"offset\":0,\"state\":1282}],\"hash\":\"" + hash + "\",\"m_path\":\"" + source.path() +
        "/media\",\"piece\":32768,\"size\":70000,\"state\":1282,\"type\":10,\"url\":\"" + torrent_path + "\"}";
    std::string const without_files = record_json(task_type_local_torrent, hash, task_state_stopped, torrent_path);

    struct row {
        char const* what;
        std::string record;
        bool valid_copy;
        bool registered;
    } const rows[] = {
        {"valid copy, sub-files", with_files, true, true},
        {"valid copy, no sub-files", without_files, true, false},
        {"corrupt copy, sub-files", with_files, false, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        task_container::release();
        libvelmora::file_io::remove(key, false);
        container = task_container::instance();
        support::writeFile(control + hash + ".dat", r.record);
        support::writeFile(control + hash + ".torrent",
                           r.valid_copy ? support::readFile(torrent_path) : std::string("d4:infod"));

        load();
        ASSERT_EQ(keys(), std::vector<std::string>{key});
        std::vector<libvelmora::file_io::subfile_info> layout;
        EXPECT_EQ(libvelmora::file_io::update_download_info(key, layout), r.registered ? 0 : -1);
        EXPECT_EQ(fs::exists(control + hash + ".torrent"), r.valid_copy);
    }
    task_container::release();
    libvelmora::file_io::remove(key, false);
}

// Torrent tasks saved in one folder that also holds hundreds of other files: the load
// reads that folder once for all of them, and each task's piece storage holds exactly
// its own backup pieces (not those of another task, loaded or not, beside them).
TEST_F(task_entry_load, TasksOfOneFolderShareOneReadingAndFindOnlyTheirOwnBackups) {
    support::TempDir source;
    std::string const media = source.path() + "/media";
    fs::create_directories(media);
    for (int i = 0; i < 400; ++i) support::writeFile(media + "/other-" + std::to_string(i) + ".mkv", "x");
    constexpr int piece = 32768;
    auto backup_of = [&](std::string const& hash, int index) {
        std::string const bytes(piece, static_cast<char>('a' + index));
        support::writeFile(media + "/sppart_" + hash + "_0_" + std::to_string(index) + "_" + std::to_string(piece) +
                               ".dat",
                           bytes);
        return bytes;
    };
    struct task_row {
        std::string key;
        std::vector<int> backups;   // pieces with a backup file of this task in the folder
    };
    std::vector<task_row> rows;
    for (unsigned t = 0; t < 5; ++t) {
        std::string const torrent_path = source.file("t" + std::to_string(t) + ".torrent");
        ASSERT_TRUE(bt_test::make_torrent(source.path() + "/src" + std::to_string(t), "film",
                                          {{"a.bin", bt_test::random_bytes(70000, 10 + t)}}, torrent_path));
        u::torrent_info const torrent(W(torrent_path), 0);
        ASSERT_TRUE(torrent.is_valid());
        std::string const hash = u::id2string(torrent.info_hash().to_string());
        // Task 4 is not saved: its backup lies in the folder as another program's would.
        task_row row{key_of_hash(hash), t == 4 ? std::vector<int>{1} : t % 2 ? std::vector<int>{0, 2} : std::vector<int>{}};
        for (int p : row.backups) backup_of(hash, p);
        if (t == 4) {
            row.backups.clear();
        } else {
            support::writeFile(control + hash + ".dat",
                               "{\"files\":[{\"bf\":\"00\",\"bits\":3,\"index\":0,\"len\":70000,\"name\":\"a.bin\","
                               "\"offset\":0,\"state\":1282}],\"hash\":\"" + hash + "\",\"m_path\":\"" + media +
                                   "\",\"piece\":32768,\"size\":70000,\"state\":1282,\"type\":10,\"url\":\"" +
                                   torrent_path + "\"}");
            support::writeFile(control + hash + ".torrent", support::readFile(torrent_path));
        }
        rows.push_back(row);
    }

    support::FolderReads reads(media);
    load();
    EXPECT_EQ(keys().size(), 4u);
    EXPECT_EQ(reads.count(), 1);
    auto& pool = libvelmora::file_io::file_pool::instance();
    for (task_row const& r : rows) {
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE(u::id2string(r.key) + " piece " + std::to_string(p));
            std::vector<char> out(piece);
            bool const own = std::find(r.backups.begin(), r.backups.end(), p) != r.backups.end();
            ASSERT_EQ(pool.read_backup_data(out.data(), r.key, p, 0, piece), own ? 0 : -1);
            if (own) EXPECT_EQ(std::string(out.data(), piece), std::string(piece, static_cast<char>('a' + p)));
        }
    }
    task_container::release();
    for (task_row const& r : rows) libvelmora::file_io::remove(r.key, false);
}

TEST_F(task_entry_load, MediaFolderIsRebasedOntoTheCurrentHome) {
    support::ScopedEnv ann("HOME", "/home/ann");
    struct row {
        std::string before;
        std::string after;
    } const rows[] = {
        {"/home/bob/Documents/velmoraVideo/films", "/home/ann/Documents/velmoraVideo/films"},
        {"/home/bob/Library/Caches/x", "/home/ann/Library/Caches/x"},
        {"/srv/films", "/srv/films"},
        {"/home/bob/Library/Caches/y/Documents/velmoraVideo/z", "/home/ann/Documents/velmoraVideo/z"},
        {"/home/ann/Documents/velmoraVideo", "/home/ann/Documents/velmoraVideo"},
        {"relative/Library/Caches", "/home/ann/Library/Caches"},
    };
    unsigned n = 0x100;
    for (auto const& r : rows) {
        std::string const hash = hash_text(++n);
        delete new persist_imp(task_type_http, L"http://127.0.0.1:1/f.bin", W(hash), W(control + hash + ".dat"),
                               W(r.before), task_state_stopped, 0, "", L"");
    }
    load();

    n = 0x100;
    for (auto const& r : rows) {
        std::string const hash = hash_text(++n);
        // Read back from disk: the rebased folder was stored in the record.
        persist_imp const saved(W(control + hash + ".dat"));
        EXPECT_EQ(u::wstring2string(saved.get_media_dir()), r.after) << r.before;
    }
    EXPECT_EQ(keys().size(), std::size(rows));
}

TEST_F(task_entry_load, SavedStatesDecideWhatRestarts) {
    // 1000 bits per sub-file: 999 set is 999 per mille.
    std::string const finished_stopped = hash_text(1);   // smallest key: first in key order
    std::string const running_999 = hash_text(2);
    std::string const running_too = hash_text(3);
    std::string const stopped_500 = hash_text(4);
    write_record("d.dat", task_type_torrent_url, finished_stopped, task_state_stopped, "http://127.0.0.1:1/t",
                 {{1000, 1000, task_state_stopped}});
    write_record("a.dat", task_type_torrent_url, running_999, task_state_running, "http://127.0.0.1:1/t",
                 {{1000, 999, task_state_running}});
    write_record("b.dat", task_type_torrent_url, running_too, task_state_running_too);
    write_record("c.dat", task_type_torrent_url, stopped_500, task_state_stopped, "http://127.0.0.1:1/t",
                 {{1000, 500, task_state_stopped}});

    load();
    ASSERT_EQ(keys().size(), 4u);
    // Running unfinished tasks first, in key order; the finished one in the second pass.
    std::lock_guard<std::mutex> lock(downloader_.journal->mutex);
    EXPECT_EQ(downloader_.journal->made_for,
              (std::vector<std::string>{key_of_hash(running_999), key_of_hash(running_too),
                                        key_of_hash(finished_stopped)}));
}

TEST_F(task_entry_load, FirstPassRestartsRunningTasksSecondPassFinishedOnes) {
    int sequence = 0;
    struct row {
        int state;
        int progress;
        int pass;   // 0 not started, 1 or 2
    } const rows[] = {
        {1281, 999, 1}, {1283, 0, 1}, {1282, 500, 0}, {1282, 1000, 2}, {1281, 1000, 2},
        {1283, 1000, 2}, {1282, 0, 0}, {1282, 999, 0}, {0, 1000, 2}, {1281, 0, 1},
    };
    std::vector<scripted_task*> tasks;
    unsigned char b = 0;
    for (auto const& r : rows) {
        tasks.push_back(new scripted_task(task_test::key_of(++b), r.state, r.progress, &sequence));
        ASSERT_EQ(container->add_task(tasks.back()), 0);
    }
    load();

    int last_first_pass = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (rows[i].pass == 1) last_first_pass = std::max(last_first_pass, tasks[i]->started_at);
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(::testing::Message() << rows[i].state << "/" << rows[i].progress);
        EXPECT_EQ(tasks[i]->starts, rows[i].pass ? 1 : 0);
        EXPECT_FALSE(tasks[i]->bad_arguments);
        if (rows[i].pass == 2) {
            EXPECT_GT(tasks[i]->started_at, last_first_pass);
        }
    }
}

TEST_F(task_entry_load, FinishedTasksRestartUpToTheLimit) {
    struct row {
        int running;
        int finished;
        int started;
    } const rows[] = {{10, 100, 49}, {50, 3, 51}, {0, 100, 49}, {60, 0, 60}, {48, 5, 49}, {0, 0, 0}};
    for (auto const& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.running << "+" << r.finished);
        task_container::release();
        container = task_container::instance();
        int sequence = 0;
        std::vector<scripted_task*> running;
        for (int i = 0; i < r.running + r.finished; ++i) {
            std::string key(20, '\0');
            key[18] = static_cast<char>(i / 256);
            key[19] = static_cast<char>(i % 256);
            bool const is_running = i < r.running;
            auto* task = new scripted_task(key, is_running ? 1281 : 1282, is_running ? 10 : 1000, &sequence);
            ASSERT_EQ(container->add_task(task), 0);
            if (is_running) running.push_back(task);
        }
        load();
        EXPECT_EQ(sequence, r.started);
        for (auto* task : running) EXPECT_EQ(task->starts, 1);
    }
}

// A task whose start removes another task from the container, as a command would.
class removing_task : public scripted_task {
public:
    using scripted_task::scripted_task;
    int start(std::vector<std::wstring> const& files, bool ui_start) override {
        if (!victim.empty()) task_container::instance()->release_and_erase_task(victim, false);
        return scripted_task::start(files, ui_start);
    }
    std::string victim;
};

TEST_F(task_entry_load, FinishedTaskRemovedMeanwhileIsNotStarted) {
    // The finished task comes first in key order, so the first pass remembers it before
    // the running task's start removes it.
    int sequence = 0;
    auto* finished = new scripted_task(task_test::key_of(1), 1282, 1000, &sequence);
    auto* runner = new removing_task(task_test::key_of(2), 1281, 0, &sequence);
    runner->victim = task_test::key_of(1);
    ASSERT_EQ(container->add_task(finished), 0);
    ASSERT_EQ(container->add_task(runner), 0);

    load();
    EXPECT_EQ(sequence, 1);   // the runner only: the finished task was gone by its turn
    EXPECT_EQ(runner->starts, 1);
    EXPECT_EQ(keys(), std::vector<std::string>{task_test::key_of(2)});
}

TEST_F(task_entry_load, FlagIsFalseDuringASlowLoadThenTrueForGood) {
    int sequence = 0;
    std::promise<void> go_on;
    scripted_task* slow = start_held_load(sequence, go_on.get_future().share());
    EXPECT_FALSE(container->is_load_task_finished());
    go_on.set_value();

    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!container->is_load_task_finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(container->is_load_task_finished());
    libvelmora::msg_pipe::query_task_info query;
    EXPECT_EQ(libvelmora::task::get_task_info(&query), 0);
    EXPECT_TRUE(query.load_task_finished);
    EXPECT_EQ(query.task_info_list.size(), 2001u);
    container->load_task_with_thread();   // a second start does nothing
    EXPECT_TRUE(container->is_load_task_finished());
    EXPECT_EQ(slow->starts, 1);
}

// A query that comes while the loader reads the records waits for it and answers with
// the whole list; with no finished task to restart, that same answer says the load has
// finished, so a client needs no second query (and no second worker pass) to know it.
// Answers that list fewer tasks say "not finished"; none lists them all and says so.
TEST_F(task_entry_load, QueryDuringTheLoadGetsTheWholeListAndTheFinishedLoadTogether) {
    // A running task whose restart blocks holds the loader inside its work on the map.
    int sequence = 0;
    std::promise<void> go_on;
    start_held_load(sequence, go_on.get_future().share());

    // Queries from another thread, as the worker sends them, until one says finished.
    struct answer {
        std::size_t listed;
        bool finished;
    };
    std::promise<void> asking;
    auto answers = std::async(std::launch::async, [&] {
        std::vector<answer> seen;
        asking.set_value();
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            libvelmora::msg_pipe::query_task_info query;
            libvelmora::task::get_task_info(&query);
            seen.push_back({query.task_info_list.size(), query.load_task_finished});
            if (query.load_task_finished) break;
        }
        return seen;
    });
    asking.get_future().wait();
    go_on.set_value();

    std::vector<answer> const seen = answers.get();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().finished);
    for (answer const& a : seen) {
        SCOPED_TRACE(::testing::Message() << "listed " << a.listed << ", finished " << a.finished);
        EXPECT_EQ(a.listed == 2001u, a.finished);
    }
}

TEST_F(task_entry_load, InitLoadsOncePerContainerAndReleaseWaitsForTheLoader) {
    // The engine's own control folder under the temporary HOME.
    std::wstring const engine_control = u::get_control_path();
    std::string const hash = hash_text(0x77);
    support::writeFile(u::wstring2string(engine_control) + hash + ".dat",
                       record_json(task_type_torrent_url, hash, task_state_running, "http://127.0.0.1:1/t"));
    task_container::release();

    libvelmora::task::init();
    libvelmora::task::release();
    {
        // release returned only after the loader had restarted the task.
        std::lock_guard<std::mutex> lock(downloader_.journal->mutex);
        EXPECT_EQ(downloader_.journal->made_for, std::vector<std::string>{key_of_hash(hash)});
    }

    // A fresh container (as after the engine's teardown): a second init loads the saved
    // records again into it, and restarts the task once more; a further init on the same
    // container starts no second loader.
    libvelmora::task::init();
    libvelmora::task::init();
    libvelmora::task::release();
    std::lock_guard<std::mutex> lock(downloader_.journal->mutex);
    EXPECT_EQ(downloader_.journal->made_for, (std::vector<std::string>{key_of_hash(hash), key_of_hash(hash)}));
}

TEST(task_entry_tsan, CommandsRunWhileTheLoaderRestartsTasks) {
    bt_test::scoped_downloader_double downloader;
    support::TempHome home;
    std::string const control = home.path() + "/control/";
    fs::create_directories(control);
    std::vector<std::string> keys;
    for (unsigned i = 1; i <= 200; ++i) {
        std::string const hash = hash_text(i);
        support::writeFile(control + hash + ".dat",
                           record_json(task_type_torrent_url, hash, task_state_running, "http://127.0.0.1:1/t"));
        keys.push_back(key_of_hash(hash));
    }
    task_container* container = task_container::instance();
    std::thread loader([&] { container->load_task(W(control)); });

    // Queries and manages on this thread while loading runs, and once more after.
    int rounds = 0;
    bool done = false;
    while (!done) {
        done = container->is_load_task_finished();
        libvelmora::msg_pipe::query_task_info query;
        libvelmora::task::get_task_info(&query);
        for (auto const& key : keys) {
            for (int id : {2, 1}) {   // stop, then start
                libvelmora::msg_pipe::manage_task manage;
                manage.infohash = key;
                manage.key_id = id;
                libvelmora::task::manage_task(&manage);
            }
        }
        ++rounds;
    }
    loader.join();
    EXPECT_GE(rounds, 1);
    std::vector<task_base_interface*> tasks;
    container->get_tasks(tasks);
    EXPECT_EQ(tasks.size(), 200u);
    task_container::release();
    std::lock_guard<std::mutex> lock(downloader.journal->mutex);
    EXPECT_EQ(downloader.journal->made, 200);
}

}  // namespace
