// The deterministic piece source (see support/PieceFeeder.hpp).
#include "support/PieceFeeder.hpp"

#include "libvelmora/task/task_interface_for_downloader.hpp"

#include <algorithm>
#include <utility>

namespace support {
namespace {

constexpr std::uint32_t kBlock = 16384;
constexpr std::uint32_t kCheckFailed = 2;   // storage's verdict for a piece whose SHA-1 differs

}  // namespace

PieceFeeder::PieceFeeder(std::string key, std::string content, std::uint32_t pieceLength, ReadPosition readPosition,
                         int perPass)
    : key_(std::move(key)), content_(std::move(content)), pieceLength_(std::max<std::uint32_t>(pieceLength, 1)),
      readPosition_(std::move(readPosition)), perPass_(std::max(perPass, 1)), done_(pieces(), false) {}

std::uint32_t PieceFeeder::pieces() const {
    return static_cast<std::uint32_t>((content_.size() + pieceLength_ - 1) / pieceLength_);
}

void PieceFeeder::start(int budget) {
    budget_ = budget;
    running_ = true;
}

int PieceFeeder::do_run() {
    if (!running_) return 0;
    std::uint32_t from = 0;
    if (readPosition_)
        if (auto const at = readPosition_(); at && *at < pieces()) from = *at;
    // Each piece is tried at most once a pass: a refused one waits for the next pass
    // while the pieces after it go on.
    std::uint32_t const count = pieces();
    int written = 0;
    for (std::uint32_t i = 0; i < count && written < perPass_ && budget_.load() != 0; ++i) {
        std::uint32_t const piece = (from + i) % count;
        if (done_[piece]) continue;
        writePiece(piece);
        if (!done_[piece]) continue;
        ++written;
        if (budget_.load() > 0) --budget_;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
    libvelmora::task::get_checked_piece(key_, verdicts);
    for (auto [piece, result] : verdicts) {
        if (piece >= pieces()) continue;
        if (result == kCheckFailed) {
            done_[piece] = false;   // failed its check: written again
            continue;
        }
        libvelmora::task::on_downloaded(key_, piece);
        ++verifiedCount_;
    }
    return 0;
}

void PieceFeeder::writePiece(std::uint32_t piece) {
    std::uint64_t const begin = std::uint64_t{piece} * pieceLength_;
    std::uint64_t const end = std::min<std::uint64_t>(begin + pieceLength_, content_.size());
    for (std::uint64_t at = begin; at < end; at += kBlock) {
        auto const len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, end - at));
        // Storage answers 0 for a block it stored or does not need, below 0 when it
        // cannot take it now (no layout yet, no memory): the piece is tried again later.
        if (libvelmora::task::write(key_, content_.data() + at, piece, static_cast<std::uint32_t>(at - begin), len) !=
            0)
            return;
    }
    done_[piece] = true;
}

}  // namespace support
