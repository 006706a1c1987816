// The play road fed by the real scheduler: "/play?" of a local-torrent task that is
// still downloading, through the local web server, the message pipe, the task layer
// with piece storage and its file thread, and the real download manager, download task
// and peers pool on the thread pool. Twenty serving peers (the streaming tests' swarm:
// candidates from the BitTorrent service's announce, connections from the connector,
// both through the manager's callbacks) hold the file named by PLAY_SCHEDULER_FILE and
// hand over every block they are asked for at their next pass. bench/first_road.sh
// prints the rate beside bench_first_road's stand-in figure (a complete file read
// through pipe bridges) and the pacing ceiling (one 256 KiB chunk per pool pass).
//
// Counters: BM_PlayFromScheduler bytes_per_second (the whole file from its start, the
// task empty at the first request); first_byte_ms.
#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader_manager/downloader_manager.hpp"
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "lib/play_fetch.hpp"
#include "web_server/play_engine.hpp"
#include "web_server/play_swarm.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace dl = libvelmora::downloader;
namespace utility = libvelmora::utility;

constexpr int swarm_size = 20;
constexpr std::uint32_t peer_window = 8;

// The engine side: the task added and started, its swarm ready to connect.
class scheduler_side {
public:
    ~scheduler_side() { stop(); }

    // An empty string when it runs, else what failed.
    std::string start(char const* path) {
        if (path == nullptr) return "PLAY_SCHEDULER_FILE is not set";
        int const fd = ::open(path, O_RDONLY);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return "PLAY_SCHEDULER_FILE is not readable";
        size_ = static_cast<std::size_t>(st.st_size);
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return "mmap failed";
        map_ = map;
        content_ = std::string_view(static_cast<char const*>(map), size_);

        char pattern[] = "/tmp/velmora-bench-sched-XXXXXX";
        char* dir = ::mkdtemp(pattern);
        if (dir == nullptr) return "mkdtemp failed";
        dir_ = dir;
        ::setenv("HOME", dir, 1);
        std::filesystem::create_directories(dir_ + "/src/Top");
        std::filesystem::create_symlink(std::filesystem::absolute(path), dir_ + "/src/Top/movie.mp4");
        // 256 KiB pieces, as a large film's torrent has.
        std::string const make = "cd '" + dir_ + "/src' && mktorrent -l 18 -a http://127.0.0.1:9/announce -o '" +
                                 dir_ + "/movie.torrent' Top >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return "mktorrent failed (scripts/setup.sh installs it)";

        std::string const failed =
            engine_.start_services(1, [](auto const& done) { return play_engine::wait_until(done, std::chrono::seconds(10)); });
        if (!failed.empty()) return failed;

        services_ = std::make_unique<play_swarm::swarm_services>(swarm_size);
        dl::set_downloader_maker(&dl::init_downloader_task);
        dl::set_pool_peer_maker([this](libvelmora::peer::peer_mode_type,
                                       boost::shared_ptr<libvelmora::net_io::net_io_connection_handler> const&,
                                       dl::downloader_interface_for_peer* t,
                                       utility::peer_link_node const& node) -> libvelmora::peer::peer_interface* {
            std::lock_guard lock(peers_mutex_);
            peers_.push_back(std::make_unique<play_swarm::serving_peer>(t, content_, piece_len_, node,
                                                                        std::chrono::milliseconds(0), journal_,
                                                                        peer_window));
            return peers_.back().get();
        });

        if (engine_.add_torrent(dir_ + "/movie.torrent") != 0) return "the task was not added";
        engine_.start_pool(dl::get_instance());
        if (engine_.start_task({L"movie.mp4"}, utility::UTF8toWSTRING(dir_ + "/media")) != 0)
            return "the task did not start";
        return {};
    }

    void stop() {
        engine_.stop();
        if (map_ != nullptr) ::munmap(map_, size_);
        map_ = nullptr;
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    std::uint16_t port() const { return engine_.port(); }
    std::string const& key() const { return engine_.key(); }
    std::size_t size() const { return size_; }

private:
    void* map_ = nullptr;
    std::size_t size_ = 0;
    std::string_view content_;
    std::uint32_t piece_len_ = 1u << 18;
    std::string dir_;
    play_engine::local_torrent_engine engine_;
    std::unique_ptr<play_swarm::swarm_services> services_;
    std::shared_ptr<play_swarm::serve_journal> journal_ = std::make_shared<play_swarm::serve_journal>();
    std::mutex peers_mutex_;
    std::vector<std::unique_ptr<play_swarm::serving_peer>> peers_;
};

// One GET of the whole file; the body bytes received and the time to the first body byte.
std::uint64_t fetch_all(std::uint16_t port, std::string const& key, double& first_body_ms) {
    std::string const request = "GET /play?infohash=" + utility::id2string(key) +
                                "&file_name=movie.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    play_fetch::answer_figures const figures = play_fetch::fetch_answer(port, request);
    first_body_ms = figures.first_body_ms;
    return figures.body;
}

void BM_PlayFromScheduler(benchmark::State& state) {
    scheduler_side side;
    std::string const failed = side.start(std::getenv("PLAY_SCHEDULER_FILE"));
    if (!failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    std::uint64_t bytes = 0;
    double first = -1;
    for (auto _ : state) bytes += fetch_all(side.port(), side.key(), first);
    if (bytes != side.size()) state.SkipWithError("the body was not the whole file");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["first_byte_ms"] = first;
}
BENCHMARK(BM_PlayFromScheduler)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
