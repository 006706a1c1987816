// A deterministic piece source for BitTorrent tasks in tests, standing in for the
// download manager and its peers: a resource on the engine's thread pool that writes a
// task's pieces from a local copy of the torrent's bytes through the task services the
// download scheduler calls (task::write, task::get_checked_piece, task::on_downloaded).
//
//   support::PieceFeeder feeder(rawInfoHash, torrent.content(), torrent.pieceLength());
//   libvelmora::thread_pool::instance()->register_obj(&feeder, libvelmora::thread_priority_normal);
//   feeder.start();                   // or start(4): four pieces, then nothing more
//
// Each pass writes the next missing pieces (`perPass` of them), in 16 KiB blocks,
// starting at the piece the optional read position names (wrapping round), then takes
// storage's verdicts: a passed piece is handed to the task, a failed one is written
// again. A piece whose block storage cannot take yet (no layout, no memory) is tried
// again on a later pass. The feeder does nothing until `start`. Unregister it (or
// stop the pool) before it goes.
//
// Threads: the constructor, `start`, `pieces` and `verified` on any thread; `do_run`
// on the thread pool's worker.
#pragma once

#include "libvelmora/global_info/thread_resource.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

class PieceFeeder final : public libvelmora::thread_resource {
public:
    // Where reading last happened, as a piece index (nullopt: from the first piece).
    using ReadPosition = std::function<std::optional<std::uint32_t>()>;

    // `key`: the task's raw 20-byte info-hash; `content`: the torrent's bytes, every
    // file one after another in the torrent's order.
    PieceFeeder(std::string key, std::string content, std::uint32_t pieceLength, ReadPosition readPosition = {},
                int perPass = 1);

    int init() override { return 0; }
    int release() override { return 0; }
    int do_run() override;

    // Starts writing; a budget >= 0 stops after that many pieces (-1: no limit). A later
    // call sets a new budget.
    void start(int budget = -1);
    std::uint32_t pieces() const;
    // Pieces handed to the task as verified so far.
    std::uint32_t verified() const { return verifiedCount_.load(); }

private:
    void writePiece(std::uint32_t piece);

    std::string key_;
    std::string content_;
    std::uint32_t pieceLength_;
    ReadPosition readPosition_;
    int perPass_;
    std::vector<bool> done_;       // worker only: written (or refused), not to be written again
    std::atomic<std::uint32_t> verifiedCount_{0};
    std::atomic<bool> running_{false};
    std::atomic<int> budget_{-1};
};

}  // namespace support
