// The subtitle file code of a 4 GiB sparse file (one read of its first mebibyte and its
// SHA-1) against `head -c 1048576 file | sha1sum` run on it, and one reload of the
// subtitle table holding 20 server entries and 18 tracks (40 rows) in its 180 x 232
// scroll view. The last line prints the ratio of the file code to the shell pipeline.
#include "ratio_reporter.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerCalculateFileId.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"

#include "support/FakeKMacPlayer.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string g_file;

void fileCode(benchmark::State& state) {
    ZelPlayerCalculateFileId code;
    code.filePath = g_file;
    std::string out;
    for (auto _ : state) out = code.calculateFileId();
    if (out.size() != 40) state.SkipWithError("no file code");
}
BENCHMARK(fileCode)->Unit(benchmark::kMillisecond);

void headSha1sum(benchmark::State& state) {
    const std::string cmd = "head -c 1048576 '" + g_file + "' | sha1sum > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha1sum failed");
}
BENCHMARK(headSha1sum)->Unit(benchmark::kMillisecond);

void tableReload(benchmark::State& state) {
    platform::ui::ScrollView scroll({0, 0, 180, 232});
    auto* table = new ZelPlayerSubtitleTableView();
    scroll.setDocumentView(table);
    auto player = std::make_shared<platform::ui::player::FakeKMacPlayer>();
    for (int i = 0; i < 18; ++i) player->tracks.push_back("track " + std::to_string(i));
    table->player = player;
    table->subtitleList.emplace();
    for (int i = 0; i < 20; ++i) {
        auto item = std::make_shared<ZelPlayerSubListItem>();
        item->language = "entry " + std::to_string(i);
        table->subtitleList->push_back(item);
    }
    for (auto _ : state) table->reload();
    if (table->numberOfRows() != 40) state.SkipWithError("not 40 rows");
}
BENCHMARK(tableReload)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto dir = std::filesystem::temp_directory_path() / ("bench_subtitle_filecode_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_file = (dir / "large.mkv").string();
    {
        std::FILE* f = std::fopen(g_file.c_str(), "wb");
        std::string head(1 << 20, '\0');
        for (std::size_t i = 0; i < head.size(); ++i) head[i] = char((i * 131) >> 3);
        std::fwrite(head.data(), 1, head.size(), f);
        std::fclose(f);
        std::filesystem::resize_file(g_file, 4ull << 30); // the rest is a hole
    }
    int rc = 0;
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // Wall time: the pipeline runs in processes of its own.
        const double code = reporter.realTimes["fileCode"], shell = reporter.realTimes["headSha1sum"];
        std::printf("file code of a 4 GiB sparse file %.3f ms; head -c 1048576 | sha1sum %.3f ms (ratio %.3f); "
                    "reload of 40 subtitle rows %.1f us\n",
                    code, shell, shell > 0 ? code / shell : 0.0, reporter.realTimes["tableReload"]);
        if (shell <= 0) rc = 1;
    }
    std::filesystem::remove_all(dir);
    benchmark::Shutdown();
    return rc;
}
