// The download task as the strategies see it (`strategy_task`), over a have map and a
// to-download map that the test sets: chosen pieces not yet held are to be downloaded.
// It owns a real pieces pool once make_pool is called. Rates and token budgets are
// plain fields. Header-only; replaced by the real download task later.
//
// Threads: the test's thread only.
#pragma once

#include "libvelmora/downloader_scheduler/downloader_bit.hpp"
#include "libvelmora/downloader/strategy_task.hpp"
#include "libvelmora/utility/bitfield.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::downloader::testing {

class fake_task_view : public strategy_task {
public:
    fake_task_view(int pieces, std::uint32_t piece_len, std::uint64_t total_bytes = 0)
        : have_(pieces), to_dld_(pieces), chosen_(pieces), piece_len_(piece_len),
          total_bytes_(total_bytes ? total_bytes : std::uint64_t(pieces) * piece_len),
          infohash_("\x0a\xbc\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef\x00\x11", 20) {}

    // The pieces pool of the task, with the window as capacity.
    downloader_bit_array& make_pool(std::uint32_t window) {
        pool_ = std::make_unique<downloader_bit_array>(piece_len_, window);
        return *pool_;
    }
    downloader_bit_array* pool() { return pool_.get(); }

    // Chooses pieces [begin, end): those not held become to-download.
    void choose(std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t i = begin; i < end && int(i) < chosen_.size(); ++i) {
            chosen_.set_bit(int(i));
            if (!have_.get_bit(int(i))) to_dld_.set_bit(int(i));
        }
    }
    // The piece is written and checked: held, no longer to download.
    void mark_have(std::uint32_t piece) {
        have_.set_bit(int(piece));
        to_dld_.clear_bit(int(piece));
    }
    bool chosen(std::uint32_t piece) const { return int(piece) < chosen_.size() && chosen_.get_bit(int(piece)); }
    bool held(std::uint32_t piece) const { return int(piece) < have_.size() && have_.get_bit(int(piece)); }
    // Every chosen piece is held.
    bool all_chosen_held() const { return to_dld_.count() == 0; }

    // ---- strategy_task ------------------------------------------------------------
    piece_bit_map* get_bit_map() override { return pool_ ? pool_->get_bit_map() : nullptr; }
    utility::bitfield const& get_bitfield() const override { return have_; }
    utility::bitfield const& get_bf_to_dld() const override { return to_dld_; }
    int get_bit_total() override { return have_.size(); }
    bool is_the_last_piece(std::uint32_t piece) override { return int(piece) + 1 == have_.size(); }
    int get_download_progress() override {
        if (progress >= 0) return progress;
        int const chosen = chosen_.count();
        if (chosen == 0) return 1000;
        return static_cast<int>((std::int64_t(chosen - to_dld_.count()) * 1000) / chosen);
    }
    int get_download_peer_count() override { return download_peer_count; }
    int get_upload_peer_count() override { return upload_peer_count; }
    int get_spare_upload_peer_count() override { return spare_upload_peer_count; }
    int get_max_download_peer_count() override { return max_download_peer_count; }
    int get_download_rate() override { return download_rate; }
    int get_peers_download_rate() override { return peers_download_rate >= 0 ? peers_download_rate : download_rate; }
    int get_upload_rate() override { return 0; }
    bool if_have_bit(std::uint32_t piece) override { return held(piece); }
    std::string const& get_infohash() const override { return infohash_; }
    void set_task_download_token(std::uint32_t v) override { max_download_token = v; }
    bool is_upload_only() override { return upload_only; }
    std::uint32_t get_task_max_download_token() override { return max_download_token; }
    void limit_ms_download_token(std::uint32_t v) override { ms_token_limits.push_back(v); }
    bool if_add_act_peer() override { return add_act_peer; }
    std::uint32_t get_next_piece_to_dld(std::uint32_t start, std::uint32_t end) override {
        std::uint32_t const total = static_cast<std::uint32_t>(to_dld_.size());
        if (end == 0) end = total;
        ++next_piece_calls;
        for (std::uint32_t i = start; i < end && i < total; ++i)
            if (to_dld_.get_bit(int(i))) return i;
        return end;
    }
    bool if_piece_need_download(std::uint32_t piece) override {
        return int(piece) < to_dld_.size() && to_dld_.get_bit(int(piece));
    }
    downloader_bit_array* get_pieces_pool() override { return pool_.get(); }
    std::uint32_t get_piece_len() override { return piece_len_; }
    std::uint32_t get_piece_len(std::uint32_t piece) override {
        std::uint64_t const start = std::uint64_t(piece) * piece_len_;
        if (start >= total_bytes_) return 0;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(piece_len_, total_bytes_ - start));
    }
    int get_max_download_rate() override { return download_rate; }

    // Scripted figures.
    int download_rate = 0;
    int peers_download_rate = -1;  // rate from ordinary peers; -1: the whole download rate
    int progress = -1;             // per mille; -1: from the chosen and held pieces
    int download_peer_count = 0;
    std::uint32_t max_download_token = 10485760;
    std::vector<std::uint32_t> ms_token_limits;  // every limit_ms_download_token call
    int next_piece_calls = 0;
    int upload_peer_count = 0;
    int spare_upload_peer_count = -1;  // -1: the dispatcher has not allowed uploads
    int max_download_peer_count = 32;
    bool upload_only = false;
    bool add_act_peer = true;

private:
    utility::bitfield have_;
    utility::bitfield to_dld_;
    utility::bitfield chosen_;
    std::uint32_t piece_len_;
    std::uint64_t total_bytes_;
    std::string infohash_;
    std::unique_ptr<downloader_bit_array> pool_;
};

}  // namespace libvelmora::downloader::testing
