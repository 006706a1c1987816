// What a connected peer calls on its download task while it receives blocks, serves
// requests and reports its traffic. The download task is the only implementation.
// Virtual slots are in the order below, then the destructor.
//
// Threads: the engine's worker thread that runs the download manager and the peers.
#pragma once

#include "libvelmora/downloader/downloader_types.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::downloader {

class downloader_interface_for_peer {
public:
    // The task's info-hash, 20 raw bytes.
    virtual std::string const& get_infohash() const = 0;
    // The have map, one bit per piece.
    virtual utility::bitfield const& get_bitfield() const = 0;
    // Reads a block for uploading through the task layer; its result unchanged.
    virtual int read(char* buffer, std::uint32_t piece, std::uint32_t offset, std::uint32_t length) = 0;
    // Stores a received block: -1 unless downloading, 1 when the block was already held.
    virtual int write(peer::peer_interface* from, char const* data, std::uint32_t piece, std::uint32_t offset,
                      std::uint32_t length) = 0;
    // write for a block handed over (an array-new buffer of at least length bytes): the
    // task may keep the buffer instead of copying its bytes. Lent to write unless the
    // task takes it.
    virtual int write_block(peer::peer_interface* from, std::unique_ptr<char[]> block, std::uint32_t piece,
                            std::uint32_t offset, std::uint32_t length) {
        return write(from, block.get(), piece, offset, length);
    }
    // Gives the peer up to `count` requests; 0 unless downloading and not halted.
    virtual int alloc_requests_to_peer(peer::peer_interface* to, std::uint32_t count) = 0;
    // A request the peer will not serve goes back to the pool; always 0.
    virtual int return_request(peer::peer_interface* from, std::uint32_t piece, std::uint32_t offset,
                               std::uint32_t length) = 0;
    virtual bool if_interest(peer::peer_interface* p) = 0;
    virtual bool if_upload(peer::peer_interface* p) = 0;
    // -1 before the task is ready.
    virtual int if_download(peer::peer_interface* p) = 0;
    virtual bool if_join_new_peer() = 0;
    // False for an index at or past the number of pieces.
    virtual bool if_have_bit(std::uint32_t piece) = 0;
    virtual utility::token_bucket& get_token_bucket(token_type type) = 0;
    virtual bool is_piece_alloc_unit() = 0;
    // 0 before the task is ready, 16 afterwards.
    virtual int get_slide_window_start() = 0;
    // Bytes per second; 0 while halted.
    virtual std::uint32_t get_task_max_download_token() = 0;
    // Bytes per second.
    virtual int get_download_rate() = 0;
    // 0 before the task is ready.
    virtual std::uint32_t get_read_buf_idx() = 0;
    // `peer_type` is the value of the candidate record's peer type.
    virtual int reset_peer_link_status(std::string const& peer_id, std::int32_t peer_type, int status) = 0;
    virtual downloader_global_rate_limit& get_global_rate_limit_controller() = 0;
    // Adds delta to the uploading (upload true) or downloading peer count.
    virtual void change_peer_count(bool upload, int delta) = 0;
    virtual void update_peer_flux(peer::peer_interface* p, std::uint32_t downloaded, std::uint32_t uploaded) = 0;
    // A DHT node learnt from a peer (IPv4 address and port in host order).
    virtual void add_dht_node(std::uint32_t ip, std::uint16_t port) = 0;
    // The task's plug-in of that type; null when there is none.
    virtual downloader_plugin* get_downloader_plugin(peer_plugin_type type) = 0;
    // Candidate peers learnt by peer exchange: (IPv4 address, port) pairs.
    virtual void add_bt_pex_peer(std::vector<std::pair<std::uint32_t, std::uint16_t>> const& peers) = 0;

    virtual ~downloader_interface_for_peer() = default;
};

}  // namespace libvelmora::downloader
