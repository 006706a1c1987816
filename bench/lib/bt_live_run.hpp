// The inputs of a whole transfer between one bt_peer and a real BitTorrent client that a
// bench script started (bench/bt_leech.sh, bench/bt_seed.sh): the torrent and the
// remote's "address:port", both from the script's environment. Header-only.
#pragma once

#include "libvelmora/utility_torrent/torrent_info.hpp"

#include <benchmark/benchmark.h>

#include <boost/system/error_code.hpp>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace bench_support {

struct bt_live_inputs {
    std::string address;
    int port = 0;
    std::optional<libvelmora::utility::torrent_info> info;
};

// Marks the benchmark skipped with `why`; it runs no iteration.
inline void skip_run(benchmark::State& state, char const* why) {
    state.SkipWithError(why);
    for (auto _ : state) {
    }
}

// The torrent at `torrent_path` and the remote at `endpoint`; false (the benchmark
// skipped) when either is missing (`unset_why`) or the torrent does not load.
inline bool read_bt_live_inputs(benchmark::State& state, char const* torrent_path, char const* endpoint,
                                char const* unset_why, bt_live_inputs& out) {
    char const* const colon = endpoint ? std::strchr(endpoint, ':') : nullptr;
    if (!torrent_path || !colon) {
        skip_run(state, unset_why);
        return false;
    }
    out.address.assign(endpoint, colon);
    out.port = std::atoi(colon + 1);
    boost::system::error_code ec;
    out.info.emplace(std::string(torrent_path), ec);
    if (!out.info->is_valid()) {
        skip_run(state, "the torrent does not load");
        return false;
    }
    return true;
}

}  // namespace bench_support
