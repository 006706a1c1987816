// A download task as a peer sees it, for the peer tests: answers set by the test
// (if_download, if_upload, if_join_new_peer, ...), the task's info-hash and piece
// bitfield, and a record of what the peer asked (peer counts, DHT nodes, returned
// requests, link resets). Header-only; other folders (fuzz, bench) include it by
// relative path.
//
// Threads: the test's thread only.
#pragma once

#include "libvelmora/downloader/downloader_interface_for_peer.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility/flux.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace libvelmora::peer::testing {

struct returned_request {
    std::uint32_t index, begin, length;
};

class scripted_task : public downloader::downloader_interface_for_peer {
public:
    // A task of `pieces` pieces holding none, with this 20-byte info-hash.
    explicit scripted_task(int pieces = 10, std::string ih = std::string(20, '\x11'))
        : info_hash(std::move(ih)), bits(pieces) {}

    // ---- answers -------------------------------------------------------------------
    std::string info_hash;
    utility::bitfield bits;
    int if_download_rc = 0;
    bool if_upload_ok = true;
    bool if_join_ok = true;
    bool if_interest_ok = true;
    int download_rate = 0;

    // ---- record ----------------------------------------------------------------------
    int downloading_peers = 0;
    int uploading_peers = 0;
    int if_download_calls = 0;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> dht_nodes;
    std::vector<returned_request> returned;
    std::vector<std::tuple<std::string, int, int>> link_resets;

    // ---- downloader_interface_for_peer ---------------------------------------------------
    std::string const& get_infohash() const override { return info_hash; }
    utility::bitfield const& get_bitfield() const override { return bits; }
    int read(char*, std::uint32_t, std::uint32_t, std::uint32_t) override { return -1; }
    int write(peer::peer_interface*, char const*, std::uint32_t, std::uint32_t, std::uint32_t) override { return -1; }
    int alloc_requests_to_peer(peer::peer_interface*, std::uint32_t) override { return 0; }
    int return_request(peer::peer_interface*, std::uint32_t index, std::uint32_t begin,
                       std::uint32_t length) override {
        returned.push_back({index, begin, length});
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
    bool is_piece_alloc_unit() override { return false; }
    int get_slide_window_start() override { return 16; }
    std::uint32_t get_task_max_download_token() override { return 0; }
    int get_download_rate() override { return download_rate; }
    std::uint32_t get_read_buf_idx() override { return 0; }
    int reset_peer_link_status(std::string const& peer_id, std::int32_t peer_type, int priority) override {
        link_resets.emplace_back(peer_id, peer_type, priority);
        return 0;
    }
    // No peer operation under test takes engine-wide tokens: the reference is never
    // used (the limiter is the scheduler's and only named here).
    downloader::downloader_global_rate_limit& get_global_rate_limit_controller() override {
        return *reinterpret_cast<downloader::downloader_global_rate_limit*>(&limiter_placeholder);
    }
    void change_peer_count(bool upload, int delta) override {
        (upload ? uploading_peers : downloading_peers) += delta;
    }
    void update_peer_flux(peer::peer_interface*, std::uint32_t, std::uint32_t) override {}
    void add_dht_node(std::uint32_t ip, std::uint16_t port) override { dht_nodes.emplace_back(ip, port); }
    downloader::downloader_plugin* get_downloader_plugin(downloader::peer_plugin_type) override { return nullptr; }
    void add_bt_pex_peer(std::vector<std::pair<std::uint32_t, std::uint16_t>> const&) override {}

    // Marks every piece held.
    void have_all() {
        for (int i = 0; i < bits.size(); ++i) bits.set_bit(i);
    }

private:
    utility::token_bucket buckets[3];
    std::aligned_storage_t<64> limiter_placeholder{};
};

}  // namespace libvelmora::peer::testing
