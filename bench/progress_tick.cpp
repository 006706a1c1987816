// One progress tick of the download task manager: three downloading tasks whose query
// reply lists 10,000 files each, against the same tick with one file per task. The
// engine's reply comes from a scripted command runner on the message pipe (the proxy
// and the local server are real); the store is a temporary file. Runs under a
// temporary HOME.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/SerialQueue.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace msg_pipe = libvelmora::msg_pipe;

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
    static bool const home = [] {
        char pattern[] = "/tmp/velmora-bench-tick-XXXXXX";
        if (char* dir = ::mkdtemp(pattern)) ::setenv("HOME", dir, 1);
        return true;
    }();
    (void)home;
    int const files = static_cast<int>(state.range(0));
    std::string const reply = queryReply(3, files);
    msg_pipe::message_pipe::instance()->set_json_command_runner([&reply](msg_pipe::json_msg const& request) {
        auto* resp = new msg_pipe::json_resp();
        resp->handler_id = request.handler_id;
        resp->json_text = isQuery(request.json_text) ? reply : R"({"status":0})";
        msg_pipe::message_pipe::instance()->recv_resp(resp);
        return 0;
    });
    std::string const path = std::string(std::getenv("HOME")) + "/tick-" + std::to_string(files) + ".sqlite";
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
        for (auto _ : state) manager.taskQueue().sync([&] { manager.queryTask(); });
        // The last case shuts the engine down before the process ends.
        if (files == kLastCase) manager.release_kernel();
    }
    msg_pipe::message_pipe::instance()->set_json_command_runner({});
}

BENCHMARK(tick)->Arg(1)->Arg(kLastCase)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
