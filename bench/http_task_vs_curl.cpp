// Downloads one file from the URL in HTTP_TASK_URL with an HTTP task (stdp_task, built
// from a fresh record through its factory) into a temporary folder, once per
// iteration, and reports the bytes per second. With HTTP_TASK_OUT set, the download
// goes into that folder instead and the file is left there (the caller removes it), so
// that one run of the program is one download and nothing else: bench/http_task_vs_curl.sh
// runs it that way against `curl -o`, timing each process.
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/stdp_task.hpp"
#include "libvelmora/task/task_factory.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace task = libvelmora::task;
namespace fs = std::filesystem;

void BM_HttpTaskDownload(benchmark::State& state) {
    char const* url = std::getenv("HTTP_TASK_URL");
    if (!url) {
        state.SkipWithError("HTTP_TASK_URL is not set");
        return;
    }
    static bool const curl_ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    (void)curl_ready;
    char const* out = std::getenv("HTTP_TASK_OUT");
    bool const keep = out != nullptr && *out != '\0';
    fs::path const dir =
        keep ? fs::path(out) : fs::temp_directory_path() / ("http_task_bench_" + std::to_string(::getpid()));
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!keep) fs::remove_all(dir);
        fs::create_directories(dir);
        std::wstring const wdir = libvelmora::utility::string2wstring(dir.string());
        std::wstring const hash(40, L'A');
        auto* record = new task::persist_imp(task::task_type_http, libvelmora::utility::string2wstring(url),
                                             hash, wdir + L"/" + hash + L".dat", wdir,
                                             task::task_state_stopped, 0, "", L"");
        std::unique_ptr<task::stdp_task> t(
            static_cast<task::stdp_task*>(task::stdp_task_factory::instance()->create_task(record)));
        state.ResumeTiming();

        t->start({}, true);
        while (t->transfer_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        state.PauseTiming();
        bytes += t->get_task_size();
        if (t->get_download_progress() != 1000) state.SkipWithError("download incomplete");
        if (keep)
            t->stop({});
        else
            t->destroy(true);
        state.ResumeTiming();
    }
    if (!keep) fs::remove_all(dir);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_HttpTaskDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
