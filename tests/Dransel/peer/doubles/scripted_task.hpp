// A download task as a peer sees it, for the peer tests: answers set by the test
// (if_download, if_upload, if_join_new_peer, ...), the task's info-hash and piece
// bitfield, a record of what the peer asked (peer counts, DHT nodes, returned requests,
// link resets), and a small download model:
//   - the content is cut into pieces and those into 16 KiB sub-pieces; each is free,
//     allocated to the peer, or done;
//   - alloc_requests_to_peer hands out the first free sub-pieces in order, at most the
//     asked count and the peer's free request slots (property 2), calling add_req;
//   - write keeps blocks in memory; a finished piece is checked by SHA-1 against the
//     torrent's hashes (a failed check frees its sub-pieces again); a write the test
//     scripted to fail returns its code and frees the sub-piece, as the real task
//     re-offers a block whose write failed;
//   - a ledger holds every allocation and how it closed: written (the peer's answer),
//     returned by the peer, or cancelled by the task; closing one twice, or one not
//     open, is counted as a fault.
// Uploads: `read` serves blocks from the bytes given to serve() or serve_files() (the
// source files of a torrent laid end to end); `bits` (settable) answers if_have_bit.
// It also owns the three-bucket stand-in for the engine's rate limiter.
// Header-only; other folders (fuzz, bench) include it by relative path.
//
// Threads: the test's thread only.
#pragma once

#include "libvelmora/downloader/downloader_global_rate_limit.hpp"
#include "libvelmora/downloader/downloader_interface_for_peer.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility/flux.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace libvelmora::peer::testing {

struct returned_request {
    std::uint32_t index, begin, length;
};

// The engine's rate limiter with two engine-wide buckets of its own, paying and giving
// back through the downloader's own bucket arithmetic; it counts grants, refusals and
// give-backs.
class three_bucket_limiter : public downloader::downloader_global_rate_limit {
public:
    utility::token_bucket global_download;
    utility::token_bucket global_upload;
    int download_grants = 0;
    int download_refusals = 0;
    std::vector<std::uint32_t> download_give_backs;
    int upload_grants = 0;
    int upload_refusals = 0;
    std::vector<std::uint32_t> upload_give_backs;

    std::uint32_t get_download_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                     downloader::downloader_interface_for_peer*) override {
        std::uint32_t const got = downloader::get_bucket_tokens(peer, task, global_download, n, false);
        ++(got ? download_grants : download_refusals);
        return got;
    }
    void give_back_download_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                  downloader::downloader_interface_for_peer*) override {
        download_give_backs.push_back(n);
        downloader::return_bucket_tokens(peer, task, global_download, n);
    }
    std::uint32_t get_upload_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                   downloader::downloader_interface_for_peer*) override {
        // Without the upload bookkeeping: the stand-in's bucket is not the engine's.
        std::uint32_t const got = downloader::get_bucket_tokens(peer, task, global_upload, n, false);
        ++(got ? upload_grants : upload_refusals);
        return got;
    }
    void give_back_upload_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                downloader::downloader_interface_for_peer*) override {
        upload_give_backs.push_back(n);
        // The upload side gives back engine first, then task, then peer.
        downloader::return_bucket_tokens(global_upload, task, peer, n);
    }
};

// Sets a bucket to hold exactly n tokens now (n at least 1; a bucket holding 1 token
// grants nothing). The count moves on only when the clock does.
inline void set_tokens(utility::flux_bucket& b, std::uint32_t n) {
    b.generate();
    if (b.get_count() > 1) b.get_token(b.get_count() - 1);
    if (n > 1) b.give_back_token(n - 1);
}
// Fills a bucket to its depth.
inline void fill_tokens(utility::flux_bucket& b) { b.give_back_token(b.get_bucket_depth()); }

class scripted_task : public downloader::downloader_interface_for_peer {
public:
    static constexpr std::uint32_t sub_piece = 16384;

    enum class closed_by { open, written, returned, cancelled };
    struct ledger_entry {
        std::uint32_t index, begin, length;
        closed_by how = closed_by::open;
    };

    // A task of `pieces` pieces of `piece_len` bytes (the last one too), holding none,
    // with this 20-byte info-hash and no hashes to check.
    explicit scripted_task(int pieces = 10, std::string ih = std::string(20, '\x11'), std::uint32_t piece_len = 32768)
        : info_hash(std::move(ih)), bits(pieces) {
        set_layout(static_cast<std::uint64_t>(pieces) * piece_len, piece_len);
    }
    // The task of a torrent: its pieces, sizes and SHA-1 hashes.
    explicit scripted_task(utility::torrent_info const& t)
        : info_hash(t.info_hash().to_string()), bits(t.num_pieces()) {
        set_layout(static_cast<std::uint64_t>(t.total_size()), static_cast<std::uint32_t>(t.piece_length()));
        for (int i = 0; i < t.num_pieces(); ++i) hashes.emplace_back(t.hash_for_piece_ptr(i), 20);
    }

    // ---- answers -------------------------------------------------------------------
    std::string info_hash;
    utility::bitfield bits;
    int if_download_rc = 0;
    bool if_upload_ok = true;
    bool if_join_ok = true;
    bool if_interest_ok = true;
    int download_rate = 0;
    bool downloading = true;           // the task's state is "downloading"
    bool allocating = true;            // alloc_requests_to_peer hands out sub-pieces
    bool piece_alloc_unit = false;
    int slide_window_start = 16;
    std::uint32_t read_buf_idx = 0;
    // Writes of these (index, begin) fail once with write_fail_rc.
    std::set<std::pair<std::uint32_t, std::uint32_t>> fail_write_once;
    int write_fail_rc = -4;
    // Reads of these (index, begin) fail once with read_fail_rc.
    std::set<std::pair<std::uint32_t, std::uint32_t>> fail_read_once;
    int read_fail_rc = -3;
    three_bucket_limiter limiter;

    // ---- record ----------------------------------------------------------------------
    int downloading_peers = 0;
    int uploading_peers = 0;
    int if_download_calls = 0;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> dht_nodes;
    std::vector<returned_request> returned;
    std::vector<std::tuple<std::string, int, int>> link_resets;
    std::vector<std::uint32_t> alloc_asks;  // n of every alloc_requests_to_peer call
    std::vector<ledger_entry> ledger;
    int ledger_faults = 0;
    int writes = 0;
    std::vector<char const*> handed_blocks;
    int failed_writes = 0;
    int hash_failures = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;  // uploads the peer reported
    int reads = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> read_blocks;  // (index, begin) of good reads

    // ---- downloader_interface_for_peer ---------------------------------------------------
    std::string const& get_infohash() const override { return info_hash; }
    utility::bitfield const& get_bitfield() const override { return bits; }
    int read(char* buffer, std::uint32_t index, std::uint32_t begin, std::uint32_t length) override {
        ++reads;
        if (fail_read_once.erase({index, begin})) return read_fail_rc;
        std::uint64_t const at = std::uint64_t{index} * piece_length + begin;
        if (!buffer || index >= piece_count || at + length > source.size()) return -1;
        std::memcpy(buffer, source.data() + at, length);
        read_blocks.emplace_back(index, begin);
        return 0;
    }
    // A block handed over: its buffer's address is noted, then it is written as write
    // does.
    int write_block(peer::peer_interface* from, std::unique_ptr<char[]> block, std::uint32_t index,
                    std::uint32_t begin, std::uint32_t length) override {
        handed_blocks.push_back(block.get());
        return write(from, block.get(), index, begin, length);
    }
    int write(peer::peer_interface*, char const* data, std::uint32_t index, std::uint32_t begin,
              std::uint32_t length) override {
        ++writes;
        if (!downloading) return -1;
        int const s = sub_of(index, begin);
        if (s < 0 || length != sub_length(s) || !data) return -1;
        if (state[s] == done) return 1;
        close(index, begin, closed_by::written);
        if (fail_write_once.erase({index, begin})) {
            ++failed_writes;
            state[s] = free_sub;  // offered again
            return write_fail_rc;
        }
        std::memcpy(content.data() + offset_of(s), data, length);
        state[s] = done;
        check_piece(index);
        return 0;
    }
    int alloc_requests_to_peer(peer::peer_interface* to, std::uint32_t n) override {
        alloc_asks.push_back(n);
        if (!downloading || !allocating || !to) return 0;
        auto const slots = static_cast<std::uint32_t>(std::max(0, to->get_peer_properties(peer::property_free_req_slots)));
        std::uint32_t const want = std::min(n, slots);
        std::uint32_t given = 0;
        for (std::size_t s = 0; s < state.size() && given < want; ++s) {
            if (state[s] != free_sub) continue;
            auto const [index, begin] = position_of(s);
            std::uint32_t const len = sub_length(static_cast<int>(s));
            if (to->add_req(index, begin, len) < 0) continue;
            state[s] = allocated;
            open[{index, begin}] = ledger.size();
            ledger.push_back({index, begin, len});
            ++given;
        }
        return static_cast<int>(given);
    }
    int return_request(peer::peer_interface*, std::uint32_t index, std::uint32_t begin,
                       std::uint32_t length) override {
        returned.push_back({index, begin, length});
        int const s = sub_of(index, begin);
        if (s >= 0 && state[s] == allocated) state[s] = free_sub;
        if (has_layout) close(index, begin, closed_by::returned);
        return 0;
    }
    bool if_interest(peer::peer_interface*) override { return if_interest_ok; }
    bool if_upload(peer::peer_interface*) override { return if_upload_ok; }
    int if_download(peer::peer_interface*) override {
        ++if_download_calls;
        return if_download_rc;
    }
    bool if_join_new_peer() override { return if_join_ok; }
    bool if_have_bit(std::uint32_t piece) override {
        return piece < static_cast<std::uint32_t>(bits.size()) && bits.get_bit(static_cast<int>(piece));
    }
    utility::token_bucket& get_token_bucket(downloader::token_type type) override {
        return buckets[static_cast<int>(type) % 3];
    }
    bool is_piece_alloc_unit() override { return piece_alloc_unit; }
    int get_slide_window_start() override { return slide_window_start; }
    std::uint32_t get_task_max_download_token() override { return 0; }
    int get_download_rate() override { return download_rate; }
    std::uint32_t get_read_buf_idx() override { return read_buf_idx; }
    int reset_peer_link_status(std::string const& peer_id, std::int32_t peer_type, int priority) override {
        link_resets.emplace_back(peer_id, peer_type, priority);
        return 0;
    }
    downloader::downloader_global_rate_limit& get_global_rate_limit_controller() override { return limiter; }
    void change_peer_count(bool upload, int delta) override {
        (upload ? uploading_peers : downloading_peers) += delta;
    }
    void update_peer_flux(peer::peer_interface*, std::uint32_t in, std::uint32_t out) override {
        bytes_in += in;
        bytes_out += out;
    }
    void add_dht_node(std::uint32_t ip, std::uint16_t port) override { dht_nodes.emplace_back(ip, port); }
    downloader::downloader_plugin* get_downloader_plugin(downloader::peer_plugin_type) override { return nullptr; }
    void add_bt_pex_peer(std::vector<std::pair<std::uint32_t, std::uint16_t>> const&) override {}

    // ---- test helpers --------------------------------------------------------------------
    // The bytes read() serves (the whole content, piece 0 first).
    void serve(std::string bytes) { source = std::move(bytes); }
    // Serves these files laid end to end, as a torrent's files; false when one cannot be read.
    bool serve_files(std::vector<std::string> const& paths) {
        std::string all;
        for (auto const& path : paths) {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) return false;
            char chunk[65536];
            std::size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
            std::fclose(f);
        }
        source = std::move(all);
        return true;
    }
    // Marks every piece held.
    void have_all() {
        for (int i = 0; i < bits.size(); ++i) bits.set_bit(i);
    }
    // Fills the task's buckets and the engine-wide ones.
    void fill_all_buckets() {
        for (auto& b : buckets) fill_tokens(b);
        fill_tokens(limiter.global_download);
        fill_tokens(limiter.global_upload);
    }
    // The task no longer needs this sub-piece from the peer (it calls cancel_request).
    void cancel(peer::peer_interface& p, std::uint32_t index, std::uint32_t begin) {
        int const s = sub_of(index, begin);
        if (s < 0) return;
        p.cancel_request(index, begin, sub_length(s), 8);
        if (state[s] == allocated) state[s] = free_sub;
        close(index, begin, closed_by::cancelled);
    }
    // Takes the pieces before `piece` as held, so allocation starts there.
    void mark_done_before(std::uint32_t piece) {
        for (std::uint32_t s = 0; s < first_sub[std::min(piece, piece_count)]; ++s) state[s] = done;
    }
    bool complete() const { return verified_count == static_cast<int>(piece_count); }
    int verified() const { return verified_count; }
    std::string const& data() const { return content; }
    std::uint32_t sub_length(int s) const {
        std::uint64_t const at = offset_of(s);
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(sub_piece, total - at));
    }
    std::size_t sub_count() const { return state.size(); }
    std::size_t count(closed_by how) const {
        return static_cast<std::size_t>(
            std::count_if(ledger.begin(), ledger.end(), [&](ledger_entry const& e) { return e.how == how; }));
    }
    std::size_t open_count() const { return open.size(); }

private:
    enum sub_state : std::uint8_t { free_sub, allocated, done };

    void set_layout(std::uint64_t bytes, std::uint32_t piece_len) {
        total = bytes;
        piece_length = piece_len;
        piece_count = piece_len ? static_cast<std::uint32_t>((bytes + piece_len - 1) / piece_len) : 0;
        subs_per_piece = (piece_len + sub_piece - 1) / sub_piece;
        for (std::uint32_t p = 0; p < piece_count; ++p) {
            std::uint64_t const start = std::uint64_t{p} * piece_len;
            std::uint64_t const len = std::min<std::uint64_t>(piece_len, bytes - start);
            first_sub.push_back(static_cast<std::uint32_t>(state.size()));
            state.resize(state.size() + static_cast<std::size_t>((len + sub_piece - 1) / sub_piece), free_sub);
        }
        first_sub.push_back(static_cast<std::uint32_t>(state.size()));
        content.assign(static_cast<std::size_t>(bytes), '\0');
        has_layout = true;
    }
    int sub_of(std::uint32_t index, std::uint32_t begin) const {
        if (index >= piece_count || begin % sub_piece != 0) return -1;
        std::uint32_t const s = first_sub[index] + begin / sub_piece;
        return s < first_sub[index + 1] ? static_cast<int>(s) : -1;
    }
    std::pair<std::uint32_t, std::uint32_t> position_of(std::size_t s) const {
        auto const it = std::upper_bound(first_sub.begin(), first_sub.end(), static_cast<std::uint32_t>(s));
        auto const index = static_cast<std::uint32_t>(it - first_sub.begin() - 1);
        return {index, (static_cast<std::uint32_t>(s) - first_sub[index]) * sub_piece};
    }
    std::uint64_t offset_of(int s) const {
        auto const [index, begin] = position_of(static_cast<std::size_t>(s));
        return std::uint64_t{index} * piece_length + begin;
    }
    void close(std::uint32_t index, std::uint32_t begin, closed_by how) {
        auto const it = open.find({index, begin});
        if (it == open.end()) {
            ++ledger_faults;
            return;
        }
        ledger[it->second].how = how;
        open.erase(it);
    }
    void check_piece(std::uint32_t index) {
        for (std::uint32_t s = first_sub[index]; s < first_sub[index + 1]; ++s)
            if (state[s] != done) return;
        if (index < hashes.size()) {
            std::uint64_t const start = std::uint64_t{index} * piece_length;
            std::uint64_t const len = std::min<std::uint64_t>(piece_length, total - start);
            utility::hasher h;
            h.update(content.data() + start, static_cast<int>(len));
            if (h.final().to_string() != hashes[index]) {
                ++hash_failures;
                for (std::uint32_t s = first_sub[index]; s < first_sub[index + 1]; ++s) state[s] = free_sub;
                return;
            }
        }
        ++verified_count;
        bits.set_bit(static_cast<int>(index));
    }

    utility::token_bucket buckets[3];
    std::uint64_t total = 0;
    std::uint32_t piece_length = 0;
    std::uint32_t piece_count = 0;
    std::uint32_t subs_per_piece = 0;
    std::vector<std::uint32_t> first_sub;
    std::vector<std::uint8_t> state;
    std::vector<std::string> hashes;
    std::string content;
    std::string source;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> open;
    int verified_count = 0;
    bool has_layout = false;
};

}  // namespace libvelmora::peer::testing
