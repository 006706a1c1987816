// One progress tick of the download task manager: three downloading tasks whose query
// reply lists 10,000 files each, against the same tick with one file per task. The
// engine's reply comes from a scripted command runner on the message pipe (the proxy
// and the local server are real); the store is a temporary file. Beside it: the tick's
// three progress writes as raw SQLite updates (one transaction each, and all in one),
// and the start-up load of 1,000 stored tasks into the lists. Runs under a temporary
// HOME. First of all, the engine's side of the tick: the text of its reply to the full
// query (mode 65535, file_mode 511) over 3 tasks x 10,000 files, written through a
// Poco JSON tree (the former writer, kept here as the baseline) and by the message
// pipe's reply writer. Then the same full tick answered by the real in-process engine
// (message pipe, local server and proxy): three local torrents of 10,000 files each,
// added to the engine stopped (no trackers, nothing to fetch) and put on the manager's
// downloading list.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"
#include "base/SerialQueue.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "msg_pipe/poco_reply_reference.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace msg_pipe = libvelmora::msg_pipe;

// The temporary HOME, made on first use and removed at exit.
std::string const& home() {
    struct Home {
        Home() {
            char pattern[] = "/tmp/velmora-bench-tick-XXXXXX";
            if (char* dir = ::mkdtemp(pattern)) {
                path = dir;
                ::setenv("HOME", dir, 1);
            }
        }
        ~Home() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
        std::string path;
    };
    static Home const made;
    return made.path;
}

constexpr int kLastCase = 10000;

std::string hashOf(int n) {
    char buffer[41];
    std::snprintf(buffer, sizeof buffer, "A%039d", n);
    return buffer;
}

// The reply to every full query, the tasks with `files` files each at progress 500.
std::string queryReply(int tasks, int files) {
    std::string list;
    for (int t = 0; t < tasks; ++t) {
        std::string names;
        for (int f = 0; f < files; ++f)
            names += (f ? "," : "") + std::string(R"({"file_name":"dir/file)") + std::to_string(f) +
                     R"(.bin","file_size":1048576,"file_progress":500})";
        list += (t ? "," : "") + std::string(R"({"infohash":")") + hashOf(t) +
                R"(","download_progress":500,"download_speed":100,"last_error":0,"file_list":[)" + names + "]}";
    }
    return R"({"cmd":102,"status":0,"data":{"task_info_list":[)" + list + "]}}";
}

// The engine's reply record to the tick's full query: 3 tasks with every task key and
// 10,000 files each with every file key.
std::unique_ptr<msg_pipe::query_task_info_resp> fullQueryRecord() {
    auto reply = std::make_unique<msg_pipe::query_task_info_resp>();
    reply->type = 102;
    reply->mode = 65535;
    reply->file_mode = 511;
    reply->load_task_finished = true;
    for (int t = 0; t < 3; ++t) {
        msg_pipe::task_info task;
        task.infohash = std::string(19, '\x5a') + static_cast<char>(t);
        task.torrent_status = 1;
        task.task_status = 1281;
        task.download_progress = 512;
        task.download_speed = 1048576;
        task.required_download_time = 300;
        task.file_path = L"/home/user/Downloads/show";
        task.url = L"magnet:?xt=urn:btih:5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A0" + std::to_wstring(t);
        task.task_type = 10;
        task.type = 1;
        task.name = "Show " + std::to_string(t);
        for (int f = 0; f < 10000; ++f) {
            msg_pipe::file_info file;
            file.file_size = 734003200 + f;
            file.file_name = L"Season 1/episode " + std::to_wstring(f) + L".mkv";
            file.play_url = L"http://127.0.0.1:9909/play?infohash=5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A0" +
                            std::to_wstring(t) + L"&file_name=Season%201%2Fepisode%20" + std::to_wstring(f) + L".mkv";
            file.file_progress = f % 1001;
            file.file_speed = 1024;
            file.file_status = 1;
            task.file_list.push_back(std::move(file));
        }
        reply->task_info_list.push_back(std::move(task));
    }
    return reply;
}

// The reply's text: argument 0 through the Poco tree, 1 by package_json_resp (taken
// back from the pipe's reply queue). Making each iteration's record is not timed.
void reply_text(benchmark::State& state) {
    bool const streamed = state.range(0) == 1;
    auto const model = fullQueryRecord();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto record = std::make_unique<msg_pipe::query_task_info_resp>(*model);
        state.ResumeTiming();
        if (!streamed) {
            std::string const text = velmora_test::poco_reply_text(*record);
            bytes = text.size();
            benchmark::DoNotOptimize(text.data());
            continue;
        }
        msg_pipe::message_pipe::instance()->package_json_resp(std::move(record));
        std::list<msg_pipe::resp_msg*> queued;
        msg_pipe::recv_msg(queued);
        for (auto* reply : queued) {
            if (auto const* json = dynamic_cast<msg_pipe::json_resp const*>(reply)) bytes = json->json_text.size();
            delete reply;
        }
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
// Registered before the ticks: no engine is running yet to take the reply off the queue.
BENCHMARK(reply_text)->Arg(0)->Arg(1)->Iterations(5)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A torrent without trackers of `files` files of 100 bytes ("Season 1/episode N.mkv");
// `name` gives it an info-hash of its own. The piece hashes are filler: nothing is
// ever fetched or checked.
std::string torrentOf(std::string const& name, int files) {
    std::string list;
    for (int f = 0; f < files; ++f) {
        std::string const file = "episode " + std::to_string(f) + ".mkv";
        list += "d6:lengthi100e4:pathl8:Season 1" + std::to_string(file.size()) + ":" + file + "ee";
    }
    constexpr long pieceLength = 16384;
    long const pieces = (100L * files + pieceLength - 1) / pieceLength;
    std::string const hashes(static_cast<std::size_t>(20 * pieces), '\x11');
    return "d4:infod5:filesl" + list + "e4:name" + std::to_string(name.size()) + ":" + name +
           "12:piece lengthi" + std::to_string(pieceLength) + "e6:pieces" + std::to_string(hashes.size()) + ":" +
           hashes + "ee";
}

// A task manager over a fresh store file under the bench's HOME, started as the
// application starts it (no network listener, nothing loaded to start).
struct TickManager {
    explicit TickManager(std::string const& path)
        : store((std::remove(path.c_str()), path)),
          lists(store),
          queue("task queue"),
          manager(optionsFor(lists, queue)) {
        manager.loadAllTaskStartDownload(false);
    }
    static ZelDownloadTaskManager::Options optionsFor(ZelTaskManager& lists, platform::SerialQueue& queue) {
        ZelDownloadTaskManager::Options options;
        options.lists = &lists;
        options.queue = &queue;
        options.listenNetwork = false;
        return options;
    }

    corbelle::KXDataBase store;
    ZelTaskManager lists;
    platform::SerialQueue queue;   // the manager's task queue
    ZelDownloadTaskManager manager;
};

// The full tick with the engine answering: three stopped 10,000-file tasks.
void engine_tick(benchmark::State& state) {
    (void)home();
    constexpr int files = 10000;
    auto& settings = libvelmora::logger::profile::profile_instance();
    settings.setString("deployment.statistics_host", "");   // no statistics sent anywhere
    settings.setString("deployment.statistics_port", "80");
    settings.setString("participation.enable_upnp", "0");    // no gateway search off loopback
    msg_pipe::message_pipe::instance()->set_json_command_runner({});
    TickManager ticking(home() + "/engine-tick.sqlite");
    ZelTaskManager& lists = ticking.lists;
    ZelDownloadTaskManager& manager = ticking.manager;
    platform::SerialQueue& taskQueue = ticking.queue;
    for (int t = 0; t < 3; ++t) {
        std::string const torrent = home() + "/show" + std::to_string(t) + ".torrent";
        std::ofstream(torrent, std::ios::binary) << torrentOf("show " + std::to_string(t), files);
        auto task = std::make_shared<ZelTaskEntity>();
        task->setType("local_bt");
        task->setName("show " + std::to_string(t));
        task->setCacheurl(torrent);
        task->setSave_Path(home() + "/save");
        bool answered = false;
        TaskPtr seeded;
        manager.addLocalBtTask(task, [&](TaskPtr p) {
            answered = true;
            seeded = std::move(p);
        });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answered && std::chrono::steady_clock::now() < deadline)
            platform::mainQueue().runFor(std::chrono::milliseconds(50));
        if (!seeded || task->seed_list().size() != static_cast<std::size_t>(files)) {
            state.SkipWithError("the engine gave no 10,000-file seed list");
            return;
        }
        task->setFile_list(task->seed_list());
        taskQueue.sync([&] {
            lists.saveTask(task);
            lists.startTask(task);
        });
    }
    taskQueue.sync([&] { manager.queryTask(); });   // the first one pays for fresh buffers
    for (auto _ : state) taskQueue.sync([&] { manager.queryTask(); });
}
// Registered before the scripted ticks: their last case shuts the engine down.
BENCHMARK(engine_tick)->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whether a (pretty-printed) command text is a full query: "cmd" followed by 2.
bool isQuery(std::string const& text) {
    auto at = text.find("\"cmd\"");
    if (at == std::string::npos) return false;
    at += 5;
    while (at < text.size() && (text[at] == ' ' || text[at] == ':')) ++at;
    return at < text.size() && text[at] == '2' && (at + 1 >= text.size() || text[at + 1] < '0' || text[at + 1] > '9');
}

void tick(benchmark::State& state) {
    (void)home();
    int const files = static_cast<int>(state.range(0));
    std::string const reply = queryReply(3, files);
    msg_pipe::message_pipe::instance()->set_json_command_runner([&reply](msg_pipe::json_msg const& request) {
        auto* resp = new msg_pipe::json_resp();
        resp->handler_id = request.handler_id;
        resp->json_text = isQuery(request.json_text) ? reply : R"({"status":0})";
        msg_pipe::message_pipe::instance()->recv_resp(resp);
        return 0;
    });
    {
        TickManager ticking(home() + "/tick-" + std::to_string(files) + ".sqlite");
        ZelTaskManager& lists = ticking.lists;
        ZelDownloadTaskManager& manager = ticking.manager;
        platform::SerialQueue& taskQueue = ticking.queue;
        taskQueue.sync([&] {
            for (int t = 0; t < 3; ++t) {
                auto task = std::make_shared<ZelTaskEntity>();
                task->setInfoHash(hashOf(t));
                task->setType("bt");
                FileList list;
                for (int f = 0; f < files; ++f) {
                    auto file = std::make_shared<ZelTaskFileResp>();
                    file->setFile_name("dir/file" + std::to_string(f) + ".bin");
                    file->setFile_size(1048576);
                    list.push_back(file);
                }
                task->setFile_list(list);
                lists.saveTask(task);
                lists.startTask(task);
            }
        });
        // One tick before the timed ones: the first after start-up also pays for the
        // store's first transaction and the process's first buffers of this size; the
        // goal is the tick the manager repeats each second.
        taskQueue.sync([&] { manager.queryTask(); });
        for (auto _ : state) taskQueue.sync([&] { manager.queryTask(); });
        // The last case shuts the engine down before the process ends.
        if (files == kLastCase) manager.release_kernel();
    }
    msg_pipe::message_pipe::instance()->set_json_command_runner({});
}

// Fixed iteration counts: each case runs once, so the last one's engine shutdown comes
// after every tick.
BENCHMARK(tick)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tick)->Arg(kLastCase)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tick's store work alone: three DLD_PROGRESS updates by info-hash on a table of the
// same form, straight through SQLite; argument 0: one transaction per statement (what
// each column writer costs alone), 1: all three in one transaction (what a tick does).
void raw_sqlite_progress(benchmark::State& state) {
    std::string const path = home() + "/raw.sqlite";
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("sqlite3_open failed");
        return;
    }
    sqlite3_exec(db, "CREATE TABLE T_DOWNLOAD (HASH_ID TEXT PRIMARY KEY, DLD_PROGRESS INTEGER, FILE_LIST BLOB)",
                 nullptr, nullptr, nullptr);
    for (int t = 0; t < 3; ++t)
        sqlite3_exec(db, ("INSERT INTO T_DOWNLOAD VALUES ('" + hashOf(t) + "', 0, x'00')").c_str(), nullptr, nullptr,
                     nullptr);
    bool const together = state.range(0) == 1;
    int progress = 0;
    for (auto _ : state) {
        ++progress;
        if (together) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int t = 0; t < 3; ++t) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "UPDATE T_DOWNLOAD SET DLD_PROGRESS = ? WHERE HASH_ID = ?", -1, &statement, nullptr);
            std::string const hash = hashOf(t);
            sqlite3_bind_int64(statement, 1, progress);
            sqlite3_bind_text(statement, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(statement);
            sqlite3_finalize(statement);
        }
        if (together) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}
BENCHMARK(raw_sqlite_progress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start-up: 1,000 stored tasks (three files each) read into the lists.
void startup_load(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    std::string const path = home() + "/load-" + std::to_string(count) + ".sqlite";
    std::remove(path.c_str());
    corbelle::KXDataBase store(path);
    {
        ZelTaskManager filling(store);
        filling.loadAllTasks();
        auto rowOf = [](int n) {
            auto task = std::make_shared<ZelTaskEntity>();
            task->setInfoHash(hashOf(n));
            task->setType(n % 2 ? "bt" : "http");
            task->setName("task " + std::to_string(n));
            task->setCacheurl("http://127.0.0.1:1/" + std::to_string(n));
            task->setSave_Path("/save");
            task->setSize(3 << 20);
            task->setDownloadProgress(n % 1001);
            task->setDownloadState(n % 5 == 0 ? DownloadTaskStateDownloading : DownloadTaskStatePaused);
            task->setSid(n);
            FileList files;
            for (int f = 0; f < 3; ++f) {
                auto file = std::make_shared<ZelTaskFileResp>();
                file->setFile_name("dir/file" + std::to_string(f) + ".bin");
                file->setFile_size(1 << 20);
                files.push_back(file);
            }
            task->setFile_list(files);
            return task;
        };
        // The first row adds the extra columns; the rest go in one transaction.
        filling.saveTaskToDatabase(rowOf(0));
        filling.writeTogether([&] {
            for (int n = 1; n < count; ++n) filling.saveTaskToDatabase(rowOf(n));
        });
    }
    for (auto _ : state) {
        ZelTaskManager lists(store);
        lists.loadAllTasks();
        lists.queryTaskFromDatabase();
        benchmark::DoNotOptimize(lists.allTasks().size());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(startup_load)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
