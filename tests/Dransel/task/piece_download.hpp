// Downloads pieces of a real torrent task without peers: the blocks go to piece storage
// through the task layer's write, as the scheduler hands them over, and the piece
// cache is run until their verdicts come; each verified piece is reported to the task.
#pragma once

#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/task/task_interface_for_downloader.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bt_test {

// Stores the 16 KiB blocks of `pieces` (in that order) of the task `key`, whose whole
// content is `content`, then runs the cache until every one of them is verified, each
// handed to `verified` as its verdict comes. False when a write was refused, a piece
// failed its check or the verdicts did not all come within 50 cache passes.
inline bool store_pieces(std::string const& key, std::string const& content, std::uint32_t piece_len,
                         std::vector<std::uint32_t> const& pieces,
                         std::function<void(std::uint32_t)> const& verified) {
    namespace fio = libvelmora::file_io;
    fio::update_free_memory(1ull << 30);
    for (std::uint32_t const piece : pieces) {
        std::uint64_t const begin = std::uint64_t(piece) * piece_len;
        std::uint64_t const end = std::min<std::uint64_t>(content.size(), begin + piece_len);
        for (std::uint64_t at = begin; at < end; at += 16384) {
            std::string const block = content.substr(at, std::min<std::uint64_t>(16384, end - at));
            if (libvelmora::task::write(key, block.data(), piece, std::uint32_t(at - begin),
                                        std::uint32_t(block.size())) != 0)
                return false;
        }
    }
    std::size_t done = 0;
    for (int round = 0; round < 50 && done < pieces.size(); ++round) {
        fio::cache::instance().do_run();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
        fio::get_checked_piece(key, verdicts);
        for (auto const& [piece, result] : verdicts) {
            if (result == 2 || std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) return false;
            ++done;
            verified(piece);
        }
    }
    return done == pieces.size();
}

}  // namespace bt_test
