// A seeded swarm on a virtual clock for the scheduler's tests: fake peers with random
// bitfields, delivery latencies and request windows serve a fake task through the real
// pieces pool, download window and request allocation. Each pass moves the clock,
// delivers the blocks that are due (through the pool, as the download task's write
// path does: a complete piece is checked, held, released and reported to the window),
// lets some peers give requests back, then asks the allocation for every peer with free
// slots. The seed is printed by the tests on failure.
//
// Threads: the test's thread only; the clock is installed for the driver's lifetime.
#pragma once

#include "fake_peer.hpp"
#include "fake_pool_view.hpp"
#include "fake_task_view.hpp"

#include "base/Clock.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/downloader_scheduler/strategy_stm.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace libvelmora::downloader::testing {

struct swarm_options {
    std::uint32_t seed = 1;
    int peers = 40;
    std::uint32_t piece_len = 65536;
    // Sub-file lengths in bytes, laid end to end; `chosen[i]` says whether file i runs.
    std::vector<std::uint64_t> files{65536ull * 150 + 5000, 65536ull * 40, 65536ull * 100 + 1};
    std::vector<bool> chosen{true, false, true};
    std::uint32_t window = 16;
    int pass_ms = 20;
    int task_rate = 600000;           // the task's download rate as the window sees it
    int return_per_mille = 5;         // chance that a peer gives one request back in a pass
    int fail_check_per_mille = 20;    // chance that a complete piece fails its check
};

class swarm_driver {
public:
    struct peer_state {
        std::unique_ptr<fake_peer> peer;
        int latency_ms = 0;
        std::map<block_request, std::int64_t> due;  // request -> virtual ms it arrives
    };

    explicit swarm_driver(swarm_options o)
        : opt(std::move(o)), rng(opt.seed), scoped_clock(clock) {
        std::uint64_t total = 0;
        for (auto f : opt.files) total += f;
        pieces = static_cast<int>((total + opt.piece_len - 1) / opt.piece_len);
        task = std::make_unique<fake_task_view>(pieces, opt.piece_len, total);
        task->download_rate = opt.task_rate;
        task->make_pool(opt.window);
        std::vector<download_info> items;
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < opt.files.size(); ++i) {
            std::uint64_t const len = opt.files[i];
            bool const on = i < opt.chosen.size() && opt.chosen[i];
            if (on && len > 0)
                task->choose(static_cast<std::uint32_t>(offset / opt.piece_len),
                             static_cast<std::uint32_t>((offset + len - 1) / opt.piece_len + 1));
            items.emplace_back(int(i), on ? 1281 : 1282, offset, len, nullptr);
            offset += len;
        }
        std::uniform_int_distribution<int> latency(5, 400);
        std::uniform_int_distribution<int> slow_latency(3000, 40000);
        std::uniform_int_distribution<int> window(2, 24);
        std::uniform_int_distribution<int> cover(30, 100);
        std::uniform_int_distribution<int> sub_time(100, 1500);
        for (int i = 0; i < opt.peers; ++i) {
            peer_state s;
            s.peer = std::make_unique<fake_peer>(pieces, static_cast<std::uint32_t>(window(rng)));
            int const share = cover(rng);
            for (int p = 0; p < pieces; ++p)
                if (std::uniform_int_distribution<int>(1, 100)(rng) <= share) s.peer->have(p);
            s.peer->link.public_ip_ = 0x7F000001u + static_cast<std::uint32_t>(i);
            s.peer->link.tcpport = static_cast<std::uint16_t>(7000 + i);
            s.peer->media_server = i % 13 == 0;
            // One peer in five is slow: its blocks stay requested long enough to be grabbed.
            s.latency_ms = i % 5 == 1 ? slow_latency(rng) : latency(rng);
            if (i % 3 != 0) s.peer->delivered(static_cast<std::uint32_t>(sub_time(rng)));
            pool_view.add(s.peer.get());
            swarm.push_back(std::move(s));
        }
        // Every chosen piece must be somewhere: the first peer holds everything.
        swarm.front().peer->have_all();
        context.push_peer_interface(&pool_view);
        context.push_task_interface(task.get());
        context.init_dld_range(items);
        std::uint32_t first = task->get_next_piece_to_dld(0, 0);
        context.set_max_read_buf_idx(first);
    }

    std::int64_t now_ms() const { return elapsed_ms; }

    // One pass of opt.pass_ms: deliveries, returns, then allocation for every peer.
    void pass() {
        clock.advance(std::chrono::milliseconds(opt.pass_ms));
        elapsed_ms += opt.pass_ms;
        downloader_bit_array& pool = *task->pool();
        for (auto& s : swarm) {
            // Deliveries due now.
            for (auto it = s.due.begin(); it != s.due.end();) {
                if (!s.peer->holds(it->first.piece, it->first.offset)) {  // cancelled meanwhile
                    it = s.due.erase(it);
                    continue;
                }
                if (it->second > elapsed_ms) {
                    ++it;
                    continue;
                }
                block_request const r = it->first;
                it = s.due.erase(it);
                s.peer->drop(r);
                ++delivered_blocks;
                int const rc = pool.update_download_sub_piece(s.peer.get(), r.piece, r.offset, 0);
                if (rc == 1) complete_piece(r.piece);
            }
            // Now and then a peer gives a request back (choked, closed, ...).
            if (!s.peer->outstanding.empty() &&
                std::uniform_int_distribution<int>(1, 1000)(rng) <= opt.return_per_mille) {
                block_request const r = s.peer->outstanding.front();
                s.peer->drop(r);
                s.due.erase(r);
                pool.return_request(s.peer.get(), r.piece, r.offset, r.length);
                ++returned_blocks;
            }
        }
        for (auto& s : swarm) {
            std::size_t const before = s.peer->outstanding.size();
            int const free_slots = s.peer->get_peer_properties(peer::property_free_req_slots);
            if (free_slots > 0) context.alloc_requests_to_peer(s.peer.get(), &stm, free_slots);
            for (std::size_t k = before; k < s.peer->outstanding.size(); ++k) {
                s.due[s.peer->outstanding[k]] = elapsed_ms + s.latency_ms;
                requests.push_back(s.peer->outstanding[k]);
            }
        }
    }

    // The checks that hold after every pass; the text of the first broken one, or empty.
    std::string check() {
        downloader_bit_array& pool = *task->pool();
        if (pool.size() > context.get_slide_window_len())
            return "pool holds " + std::to_string(pool.size()) + " pieces, window " +
                   std::to_string(context.get_slide_window_len());
        for (auto& s : swarm)
            for (auto const& r : s.peer->outstanding) {
                if (!task->chosen(r.piece)) return "request for unchosen piece " + std::to_string(r.piece);
                if (task->held(r.piece)) return "request for held piece " + std::to_string(r.piece);
            }
        for (auto const& [piece, bit] : *pool.get_bit_map()) {
            std::size_t const limit = bit->if_last_too_long() ? 100 : 3;
            for (int k = 0; k < bit->get_sub_bit_count(); ++k) {
                max_holders = std::max(max_holders, bit->get_sub_bit(k)->get_peer_count());
                if (bit->get_sub_bit(k)->get_peer_count() > limit)
                    return "sub-piece " + std::to_string(k) + " of piece " + std::to_string(piece) + " held by " +
                           std::to_string(bit->get_sub_bit(k)->get_peer_count()) + " peers";
            }
        }
        return {};
    }

    // Moves the read position (a seek) and forgets the requests seen so far.
    void seek(std::uint32_t piece) {
        context.set_max_read_buf_idx(piece);
        requests.clear();
    }

    swarm_options opt;
    std::mt19937 rng;
    platform::VirtualClock clock;
    platform::ScopedClock scoped_clock;
    int pieces = 0;
    std::unique_ptr<fake_task_view> task;
    fake_pool_view pool_view;
    strategy_context context;
    strategy_stm stm;
    std::vector<peer_state> swarm;
    std::vector<block_request> requests;  // every request given, in order
    std::int64_t elapsed_ms = 0;
    int delivered_blocks = 0;
    int returned_blocks = 0;
    int failed_checks = 0;
    std::size_t max_holders = 0;  // most peers seen holding one sub-piece after a pass

private:
    // The download task's part: check the piece, hold it or request it again.
    void complete_piece(std::uint32_t piece) {
        downloader_bit_array& pool = *task->pool();
        bool const passed = std::uniform_int_distribution<int>(1, 1000)(rng) > opt.fail_check_per_mille;
        pool.notify_download_piece(piece, passed);
        if (!passed) {
            ++failed_checks;
            pool.reset_piece(piece);
            return;
        }
        task->mark_have(piece);
        pool.release_bit(piece);
        context.notify_download_piece(piece);
    }
};

}  // namespace libvelmora::downloader::testing
