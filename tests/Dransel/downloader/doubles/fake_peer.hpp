// A scripted peer for the scheduler's tests: its piece bit array, status snapshot,
// properties 0-10 and link record are set by the test; it keeps the requests it was
// given like a real peer's request window (a duplicate block or a full window is
// refused) and records every add_req, cancel_request, set_ctl_cmd and close.
// Header-only; other test folders include it by relative path.
//
// Threads: the test's thread only.
#pragma once

#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/global_info/peer_records.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace libvelmora::downloader::testing {

struct block_request {
    std::uint32_t piece = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    bool operator==(block_request const& o) const {
        return piece == o.piece && offset == o.offset && length == o.length;
    }
    bool operator<(block_request const& o) const {
        return std::tie(piece, offset, length) < std::tie(o.piece, o.offset, o.length);
    }
};

struct cancel_record {
    block_request block;
    int reason = 0;
};

class fake_peer : public peer::peer_interface {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;

    // A peer holding the pieces set in `have` (indexes below `pieces`), with a request
    // window of `window` blocks; a fresh peer has not delivered yet.
    explicit fake_peer(int pieces = 0, std::uint32_t window = 16) : bitfield_(pieces) {
        kernel.slide_win = window;
        kernel.last_piece_index = none;
        kernel.last_sub_piece_time = none;
        kernel.peer_unchoked = true;
        properties.fill(0);
        properties[peer::property_peer_mode] = peer::peer_mode_active;
        properties[peer::property_supplier_class] = 9;
        link.tcpport = 6881;
        link.public_ip_ = 0x7F000001u;
    }

    // ---- scripting -------------------------------------------------------------
    void have(int piece) { bitfield_.set_bit(piece); }
    void have_all() {
        for (int i = 0; i < bitfield_.size(); ++i) bitfield_.set_bit(i);
    }
    void set_bitfield(utility::bitfield const& b) { bitfield_ = b; }
    // Marks the peer as one that has delivered, with this smoothed sub-piece time.
    void delivered(std::uint32_t sub_piece_time_ms, std::uint32_t last_piece = 0) {
        kernel.last_sub_piece_time = sub_piece_time_ms;
        kernel.last_piece_index = last_piece;
    }
    void set_media_server(bool on) { media_server = on; }
    void set_window(std::uint32_t window) { kernel.slide_win = window; }
    // The next add_req answers this value (once) instead of taking the request.
    void refuse_next_add_req(int answer) { scripted_refusal = answer; }

    // ---- what was asked of it ----------------------------------------------------
    std::vector<block_request> outstanding;        // requests it holds now, in order given
    std::vector<block_request> add_reqs;           // every accepted add_req
    std::vector<cancel_record> cancels;
    std::vector<std::pair<int, int>> ctl_cmds;
    std::vector<int> closes;
    std::vector<std::pair<bool, int>> rate_limits;  // every set_rate_limit (upload?, B/s)
    int marks_computed = 0;
    int refused_add_reqs = 0;

    bool holds(std::uint32_t piece, std::uint32_t offset) const {
        return std::any_of(outstanding.begin(), outstanding.end(),
                           [&](block_request const& r) { return r.piece == piece && r.offset == offset; });
    }
    // Forgets a request it has answered (delivered or returned).
    void drop(block_request const& r) {
        auto it = std::find(outstanding.begin(), outstanding.end(), r);
        if (it != outstanding.end()) outstanding.erase(it);
    }

    // ---- peer_interface ----------------------------------------------------------------
    int do_run(int*, int) override { return 0; }
    int release() override { return 0; }  // tests own the object
    int close(peer::peer_error reason) override {
        closes.push_back(reason);
        return 0;
    }
    int add_req(std::uint32_t piece, std::uint32_t offset, std::uint32_t length) override {
        if (scripted_refusal < 0) {
            int const answer = scripted_refusal;
            scripted_refusal = 0;
            ++refused_add_reqs;
            return answer;
        }
        block_request r{piece, offset, length};
        if (std::find(outstanding.begin(), outstanding.end(), r) != outstanding.end() ||
            outstanding.size() >= kernel.slide_win) {
            ++refused_add_reqs;
            return -1;
        }
        outstanding.push_back(r);
        add_reqs.push_back(r);
        return 1;
    }
    void cancel_request(std::uint32_t piece, std::uint32_t offset, std::uint32_t length, int reason) override {
        block_request r{piece, offset, length};
        cancels.push_back({r, reason});
        drop(r);
    }
    int broadcast_have(std::uint32_t) override { return 0; }
    std::uint32_t calculate_marks() override {
        ++marks_computed;
        return static_cast<std::uint32_t>(properties[0]);
    }
    utility::bitfield const& get_bitfield() const override { return bitfield_; }
    utility::peer_link_node const& get_link_node() const override { return link; }
    int get_kernel_info(peer::peer_kernel_info& info) override {
        kernel.req_count = static_cast<std::uint32_t>(outstanding.size());
        kernel.have_percent = bitfield_.size() ? static_cast<std::uint32_t>(bitfield_.count() * 1000 / bitfield_.size()) : 0;
        info = kernel;
        return 0;
    }
    int get_peer_properties(peer::properties_type p) override {
        if (p == peer::property_free_req_slots) {
            if (gated) return 0;
            return outstanding.size() >= kernel.slide_win ? 0 : static_cast<int>(kernel.slide_win - outstanding.size());
        }
        if (p == peer::property_peer_kind) return media_server ? 1 : properties[10];
        return p >= 0 && p <= 10 ? properties[static_cast<std::size_t>(p)] : 0;
    }
    int set_rate_limit(bool upload, int bytes_per_second) override {
        rate_limits.emplace_back(upload, bytes_per_second);
        return bytes_per_second == 0 ? -1 : 0;
    }
    int set_ctl_cmd(int cmd, int arg) override {
        ctl_cmds.emplace_back(cmd, arg);
        return 0;
    }
    int set_realloc_interval(std::uint32_t) override { return 0; }
    bool is_media_server() override { return media_server; }
    bool is_velmora_peer() override { return velmora_peer || media_server; }
    void set_piece_len(std::uint32_t bytes) override { piece_len = bytes; }

    // Scripted state, readable and writable by tests.
    peer::peer_kernel_info kernel;
    std::array<int, 11> properties{};
    utility::peer_link_node link;
    bool media_server = false;
    bool velmora_peer = false;
    bool gated = false;  // property 2 answers 0 (allocation gate closed)
    std::uint32_t piece_len = 0;

private:
    utility::bitfield bitfield_;
    int scripted_refusal = 0;
};

}  // namespace libvelmora::downloader::testing
