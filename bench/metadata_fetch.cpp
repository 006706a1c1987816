// One metadata fetch from a real seeder at the scheduler's pace, which
// bench/metadata_fetch.sh runs beside aria2c --bt-metadata-only: a task started from a
// bare info-hash (no pieces, no torrent) hands its bt_peer the real metadata plug-in; the
// peer, over network I/O's BitTorrent TCP transmit, is ticked once every 20 ms until the
// plug-in hands over the assembled info dictionary, which must hash to the info-hash.
// Timed from the dial to that check. Reads BT_META_HASH (the info-hash, 40 hex digits)
// and BT_META_SEEDER (address:port); without them it is skipped.
#include "libvelmora/downloader_scheduler/downloader_metadata_plugin.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

#include "lib/bt_live_run.hpp"

#include "../tests/Dransel/peer/doubles/bt_dial.hpp"
#include "../tests/Dransel/peer/doubles/scripted_task.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace libvelmora::peer;
using libvelmora::peer::testing::scripted_task;

// The plug-in's results, kept for the check after the run.
struct recorded_results : libvelmora::downloader::metadata_result_sink {
    std::vector<std::pair<std::string, int>> torrents;
    int failures = 0;
    void on_downloaded_torrent(char const* data, int length, char const*, std::string const&, std::uint32_t,
                               int type) override {
        torrents.emplace_back(std::string(data, static_cast<std::size_t>(length)), type);
    }
    void on_torrent_fail(int, std::uint32_t, char const*, std::string const&, std::uint32_t) override {
        ++failures;
    }
};

// A magnet task: the info-hash alone (no pieces known), and the metadata plug-in.
struct magnet_task : scripted_task {
    magnet_task(std::string const& info_hash, libvelmora::downloader::downloader_plugin* m)
        : scripted_task(0, info_hash), meta(m) {}
    libvelmora::downloader::downloader_plugin* get_downloader_plugin(
        libvelmora::downloader::peer_plugin_type type) override {
        return type == libvelmora::downloader::peer_plugin_metadata ? meta : nullptr;
    }
    libvelmora::downloader::downloader_plugin* meta;
};

// The 20 bytes of a 40-digit hex info-hash; empty when it is not one.
std::string hash_from_hex(char const* hex) {
    if (!hex || std::strlen(hex) != 40) return {};
    std::string out;
    for (int i = 0; i < 40; i += 2) {
        auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int const hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

void BM_MetadataFetch(benchmark::State& state) {
    std::string const info_hash = hash_from_hex(std::getenv("BT_META_HASH"));
    char const* const seeder = std::getenv("BT_META_SEEDER");
    char const* const colon = seeder ? std::strchr(seeder, ':') : nullptr;
    if (info_hash.empty() || !colon) {
        bench_support::skip_run(state, "BT_META_HASH (40 hex digits) and BT_META_SEEDER (address:port) are not set");
        return;
    }
    std::string const address(seeder, colon);
    int const port = std::atoi(colon + 1);
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x38};
    libvelmora::global_info::get_instance()->build_peerid(mac, 6, 4326, 1, 2, 0, 0, false);
    libvelmora::peer::testing::reactor_run reactor;
    for (auto _ : state) {
        recorded_results results;
        libvelmora::downloader::downloader_metadata_plugin plugin(info_hash, &results);
        plugin.start(L"");  // from peers only
        magnet_task task(info_hash, &plugin);
        task.fill_all_buckets();
        auto const start = std::chrono::steady_clock::now();
        auto const deadline = start + std::chrono::seconds(300);
        std::string why;
        auto conn = libvelmora::peer::testing::dial_bt(address, port, deadline, why);
        if (!conn) {
            state.SkipWithError(why.c_str());
            break;
        }
        bt_peer* peer = new bt_peer(peer_mode_active, conn, &task, libvelmora::peer::testing::bt_node(address, port));
        std::uint64_t passes = 0;
        bool closed = false;
        while (results.torrents.empty() && std::chrono::steady_clock::now() < deadline) {
            ++passes;
            if (peer->do_run(nullptr, 0) < 0) {
                closed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Verified: the assembled bytes hash to the info-hash.
        bool verified = false;
        std::size_t size = 0;
        if (results.torrents.size() == 1 && results.torrents[0].second == 1) {
            std::string const& meta = results.torrents[0].first;
            size = meta.size();
            libvelmora::utility::hasher h(meta.data(), static_cast<int>(meta.size()));
            verified = h.final().to_string() == info_hash;
        }
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int const last_error = peer->get_last_error();
        peer->release();
        if (!verified) {
            std::string const what = results.torrents.empty()
                                         ? (closed ? "the seeder's link closed before the metadata was complete, error "
                                                   : "no metadata before the deadline, error ") +
                                               std::to_string(last_error)
                                         : std::string("the assembled metadata does not hash to the info-hash");
            state.SkipWithError(what.c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["passes_per_second"] = static_cast<double>(passes) / seconds;
        state.counters["passes"] = static_cast<double>(passes);
        state.counters["metadata_bytes"] = static_cast<double>(size);
        using libvelmora::downloader::downloader_metadata_plugin;
        state.counters["metadata_pieces"] =
            libvelmora::downloader::div_round_up(static_cast<int>(size), downloader_metadata_plugin::piece_size);
        state.SetBytesProcessed(static_cast<std::int64_t>(size));
    }
}
BENCHMARK(BM_MetadataFetch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
