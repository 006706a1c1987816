// One progress tick of the download task manager: three downloading tasks whose query
// reply lists 10,000 files each, against the same tick with one file per task. The
// engine's reply comes from a scripted command runner on the message pipe (the proxy
// and the local server are real); the store is a temporary file. Beside it: the tick's
// three progress writes as raw SQLite updates (one transaction each, and all in one),
// and the start-up load of 1,000 stored tasks into the lists. Runs under a temporary
// HOME.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/SerialQueue.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    std::string const path = home() + "/tick-" + std::to_string(files) + ".sqlite";
    std::remove(path.c_str());
    {
        corbelle::KXDataBase store(path);
        ZelTaskManager lists(store);
        ZelDownloadTaskManager::Options options;
        options.lists = &lists;
        options.listenNetwork = false;
        ZelDownloadTaskManager manager(std::move(options));
        manager.loadAllTaskStartDownload(false);
        manager.taskQueue().sync([&] {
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
        manager.taskQueue().sync([&] { manager.queryTask(); });
        for (auto _ : state) manager.taskQueue().sync([&] { manager.queryTask(); });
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
