// The command bridge's hot paths: a query reply of 3 tasks with 10,000 files each read
// into query records (parse included), against Poco's parse of the same text alone
// (the goal: at most 1.5 times the parse), and read in one pass as the progress tick
// reads it; and one command built and serialised as it is
// sent (the goal: under 50 microseconds). The command objects run under a temporary
// HOME with an engine table whose server is never there, so no engine starts.
#include "DownloadSerivce/ZelKernelCmd.hpp"

#include "libvelmora/proxy/proxy_utility.hpp"

#include <Poco/JSON/Parser.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>

namespace {

// A reply as the engine writes it: 3 tasks, each with every task key and 10,000 files
// with every file key.
std::string const& queryReply() {
    static std::string const text = [] {
        std::ostringstream out;
        out << "{\n \"cmd\" : 102,\n \"data\" : {\n  \"file_mode\" : 511,\n  \"load_task_finished\" : true,\n"
            << "  \"mode\" : 65535,\n  \"task_info_list\" : [\n";
        for (int t = 0; t < 3; ++t) {
            out << (t ? ",\n" : "") << "   {\n    \"download_progress\" : 512,\n    \"download_speed\" : 1048576,\n"
                << "    \"file_list\" : [\n";
            for (int f = 0; f < 10000; ++f) {
                out << (f ? ",\n" : "") << "     {\n      \"file_id\" : \"\",\n      \"file_last_error\" : 0,\n"
                    << "      \"file_name\" : \"Season 1/episode " << f << ".mkv\",\n"
                    << "      \"file_progress\" : " << (f % 1001) << ",\n      \"file_required_download_time\" : 4294967295,\n"
                    << "      \"file_size\" : " << (734003200 + f) << ",\n      \"file_speed\" : 1024,\n"
                    << "      \"file_status\" : 1,\n"
                    << "      \"play_url\" : \"http://127.0.0.1:9909/play?infohash=0123456789ABCDEF0123456789ABCDEF0123456"
                    << t << "&file_name=Season%201%2Fepisode%20" << f << ".mkv\"\n     }";
            }
            out << "\n    ],\n    \"file_path\" : \"/home/user/Downloads/show\",\n"
                << "    \"infohash\" : \"0123456789ABCDEF0123456789ABCDEF0123456" << t << "\",\n"
                << "    \"is_playing\" : false,\n    \"last_error\" : 0,\n    \"load_task_error\" : 0,\n"
                << "    \"required_download_time\" : 300,\n    \"task_status\" : 1,\n    \"torrent_status\" : 1\n   }";
        }
        out << "\n  ]\n },\n \"status\" : 0\n}";
        return out.str();
    }();
    return text;
}

void BM_PocoParseAlone(benchmark::State& state) {
    std::string const& text = queryReply();
    for (auto _ : state) {
        Poco::JSON::Parser parser;
        benchmark::DoNotOptimize(parser.parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PocoParseAlone)->Unit(benchmark::kMillisecond);

void BM_QueryReplyToRecords(benchmark::State& state) {
    std::string const& text = queryReply();
    std::size_t files = 0;
    for (auto _ : state) {
        auto const reply = ZelKernelCmd::parseReply(text);
        QueryReplies const tasks = ZelQueryTaskCmd::tasksOf(*reply);
        files = 0;
        for (auto const& task : tasks) files += task->file_list().size();
        benchmark::DoNotOptimize(files);
    }
    if (files != 30000) state.SkipWithError("not every file was read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QueryReplyToRecords)->Unit(benchmark::kMillisecond);

// The same reply read in one pass into the records, as the progress tick reads it.
void BM_QueryReplyScannedToRecords(benchmark::State& state) {
    std::string const& text = queryReply();
    std::size_t files = 0;
    for (auto _ : state) {
        auto const reply = ZelQueryTaskCmd::scanTasks(text);
        files = 0;
        for (auto const& task : reply.tasks) files += task->file_list().size();
        benchmark::DoNotOptimize(files);
    }
    if (files != 30000) state.SkipWithError("not every file was read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QueryReplyScannedToRecords)->Unit(benchmark::kMillisecond);

// A command object without an engine: a temporary HOME and an engine table whose port
// refuses connections, so its start fails at once and nothing is contacted.
void noEngine() {
    static bool const done = [] {
        char pattern[] = "/tmp/velmora-bench-kernel-XXXXXX";
        if (char* dir = ::mkdtemp(pattern)) ::setenv("HOME", dir, 1);
        libvelmora::proxy::engine_entries entries;
        entries.initialize = [](libvelmora::init_st const&) { return 0; };
        entries.release = [] { return 0; };
        entries.reset_io = [] { return 0; };
        entries.port = [] { return 1; };
        libvelmora::proxy::set_engine_entries(entries);
        return true;
    }();
    (void)done;
}

void BM_ManageCommandBuiltAndSerialised(benchmark::State& state) {
    noEngine();
    FileList files;
    for (int i = 0; i < 10; ++i) {
        auto file = std::make_shared<ZelTaskFileResp>();
        file->setFile_name("Season 1/episode " + std::to_string(i) + ".mkv");
        files.push_back(file);
    }
    ZelManageTaskCmd command(std::string("0123456789ABCDEF0123456789ABCDEF01234567"), std::string("/home/user/Downloads"),
                             files, 8, false);
    for (auto _ : state) {
        std::ostringstream out;
        command.command().stringify(out, 2);
        benchmark::DoNotOptimize(out.str());
    }
}
BENCHMARK(BM_ManageCommandBuiltAndSerialised)->Unit(benchmark::kMicrosecond);

void BM_AddCommandBuiltAndSerialised(benchmark::State& state) {
    noEngine();
    ZelAddTaskCmd command(std::string("http://127.0.0.1:8080/downloads/file.bin"), std::string("/home/user/Downloads"),
                          2, std::string("0123456789ABCDEF0123456789ABCDEF01234567"), std::nullopt);
    for (auto _ : state) {
        std::ostringstream out;
        command.command().stringify(out, 2);
        benchmark::DoNotOptimize(out.str());
    }
}
BENCHMARK(BM_AddCommandBuiltAndSerialised)->Unit(benchmark::kMicrosecond);

}  // namespace
