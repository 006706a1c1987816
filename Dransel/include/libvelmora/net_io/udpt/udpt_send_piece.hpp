// The upload side of a udpt connection (`udpt_send_piece`, the first layer above the
// `udpt` base). The peer asks for a sub-piece one minipiece at a time with mini
// requests (type 5); this layer answers each with a minipiece (type 6) of up to 1350
// bytes cut from the held block at send time. A block not held is asked of the upper
// layer as an ordinary block request (message type 6 in a posted receive); the piece
// it posts back (message type 7) is kept and all the block's mini requests are
// generated here. Minipieces leave under two token buckets, the connection set's and
// this connection's own, 1400 tokens each. A mini request repeating a sequence number
// served 200 ms or more ago (setting 50) counts as a lost minipiece and is served again
// ahead of the rest. The layer also holds the connection's upload accessors and limit.
//
// Bounds: the served-sequence record holds `sended_piece_queue_size` entries and the
// held blocks about that many minipieces (four seconds at the valid upload rate, at
// least 64). A mini request is dropped when its check word is wrong, its sub-piece
// length is 0 or above 16384, or its index lies past its sub-piece; a block request
// the upper layer leaves unanswered past setting 38 `request_timeout` (25281 ms) is
// forgotten, so the next mini request for that block asks again.
//
// Threads: the udpts thread only; no lock. The counters and `upload_rate_limit` are
// raised atomically.
#pragma once

#include "libvelmora/net_io/udpt/udpt.hpp"
#include "libvelmora/net_io/udpt/udpt_mini_token_bucket.hpp"
#include "libvelmora/utility/timer.hpp"

#include <cstdint>
#include <deque>
#include <list>
#include <map>

namespace libvelmora::net_io {

class udpt_send_piece : public udpt {
public:
    static constexpr std::uint32_t min_upload_rate_limit = 40000;
    static constexpr int min_sended_piece_queue_size = 64;
    static constexpr std::uint32_t max_subpiece_len = 16384;
    static constexpr std::uint32_t tokens_per_minipiece = 1400;

    // One held block.
    struct subpiece_info {
        char* data = nullptr;  // owned (array)
        int length = 0;
        std::int32_t time = 0;
        int mark = 0;
    };
    // One block asked for and not held.
    struct subreq {
        std::uint32_t index = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        int base_seq = 0;
        bool posted = false;
        std::int32_t posted_time = 0;  // when the block request went up
        bool if_can_post() const { return !posted; }
    };

    udpt_send_piece(std::uint32_t ip, std::uint16_t port, int state);
    ~udpt_send_piece() override;

    virtual void set_upload_rate_limit(std::uint32_t limit);
    virtual std::uint32_t get_upload_rate_limit() const { return upload_rate_limit; }
    virtual std::uint32_t get_upload_rate() const { return statics.get_upload_rate(); }
    virtual std::uint32_t get_valid_upload_rate() const { return statics.get_valid_upload_rate(); }
    virtual std::uint32_t get_avg_valid_upload_rate() const { return statics.get_avg_valid_upload_rate(); }
    virtual std::uint32_t get_max_valid_upload_rate() const { return statics.get_max_valid_upload_rate(); }
    virtual std::uint32_t get_download_rate() const = 0;
    virtual std::uint32_t get_loss_rate() const { return statics.get_loss_rate(); }
    virtual std::uint32_t get_avg_loss_rate() const { return statics.get_avg_loss_packet_rate(); }
    // Minipieces per second sent and not reported lost.
    virtual int get_valid_sent_packet() const;
    int do_run() override;
    // Ordering weight of the connection in the quality assessment.
    virtual int marks() const;
    virtual int get_transfer_bytes(std::uint32_t index, std::uint32_t offset) = 0;

    // A received mini request (type 5); takes it. -1 when its block is not held.
    int handle_msg_request(udpt_packet* pkt);
    // A block the upper layer read (message type 7); completes it at once; 0.
    int queue_subpiece_irp(net_io_packet* pkt);

    utility::mini_token_bucket& get_upload_bucket() { return upload_bucket; }

protected:
    const int minipiece_size = 1350;

private:
    friend struct udpt_peer;

    // Steps of handle_msg_request and do_run.
    int if_drop_pkt(udpt_packet* pkt);
    int req_msg_have_send(udpt_packet* pkt);
    int req_msg_un_send(udpt_packet* pkt);
    int if_waiting_subpiece(udpt_packet* pkt);
    int trans_minipiece(udpt_packet* req);
    void record_transacted_pkt(int s);
    void clean_tranacted_seq();
    void if_remove_subpiece();
    void set_sended_piece_queue_size();
    void move_out_waiting_minireq(std::uint32_t index, std::uint32_t offset, std::uint32_t length);
    void yield_subpiece_minireq(std::uint32_t index, std::uint32_t offset, std::uint32_t length, int base);
    void require_uplayer_to_post_subpiece();
    bool post_subpiece_req(std::uint32_t index, std::uint32_t offset, std::uint32_t length);
    // Forgets block requests the upper layer left unanswered past its request time-out.
    void forget_stale_subreqs();
    void complete(net_io_packet* node, int kind);
    void free_subpieces();

    std::deque<udpt_packet*> rcvd_minireq_queue;  // owned
    std::map<int, std::int32_t> transacted_seqs;
    int sended_piece_queue_size = min_sended_piece_queue_size;
    std::uint32_t upload_rate_limit = min_upload_rate_limit;
    utility::mini_token_bucket upload_bucket;
    utility::timer stat_timer;
    utility::timer debug_timer;
    std::list<subreq> waiting_subreqs;
    std::map<std::uint64_t, subpiece_info> subpieces;
};

}  // namespace libvelmora::net_io
