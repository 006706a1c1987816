// The protocol half of a TCP peer connection: `net_io_tcp_transmit` turns the bytes
// the socket half reads into decoded messages and queued messages into bytes to send,
// with the codec of its type (1 BitTorrent, 68-byte handshake; 0 media server, 54-byte
// handshake). A media server's large piece message is cut into 16384-byte sub-pieces,
// each delivered as soon as its bytes are in. Also `accept_data`, an accepted
// connection with its first bytes.
//
// Bounds: the receive buffer never holds more than the largest frame plus one read
// (BitTorrent 20480 + 33792, or the codec's longer bitfield bound for a task with more
// than 163,800 pieces; media server the deployment key media_frame_max_bytes +
// 22 + 33792): beyond that, or on a frame the codec refuses, the connection fails
// (status -1) and its socket is shut. Decoded messages wait for the owner's recv_pkt
// up to recv_queue_max_messages and recv_queue_max_bytes of payload: at that bound
// decoding pauses and the socket half stops reading (wants_input) until the owner drains
// the queue, so a remote flooding small messages fills socket buffers, not memory, and
// nothing it sent is lost. do_run encodes a message only while fewer than
// 1 MiB wait to be sent, so queued messages are never lost, only delayed.
//
// Receive path: the socket half reads into the tail of the receive buffer (read_input)
// and the frames are decoded from there; a whole frame found there is copied once, into
// its message's payload. A BitTorrent connection that receives blocks reads them
// straight into their payloads instead: a piece frame whose head is in but whose block
// is not gets its payload at once (the block's bytes already read move into it), and
// while the buffer holds nothing undecoded each read scatters over the rest of that
// block, then, for as many of the next frames as fit in one read area (two of 16 KiB
// blocks, at most tcp_speculated_frames), a head area and a payload of the last block's
// length (the next frames are most likely blocks of the same size), then a short tail
// area; so a read never brings the buffer more than tcp_read_area_size. A head area that holds a piece head of that length makes its
// payload the message's own; from the first one that does not (another message, a
// shorter block), the bytes read are appended to the receive buffer in order and
// decoded as usual. Either way the message, payload included, then moves through the
// queue to the owner without another copy. The spare payloads (at most one read area's
// worth) stay with a connection that has received blocks until it fails or goes.
//
// Threads: the reactor thread calls handle_io and read_input and, before the connection
// is shared, set_recv_data; the owner (scheduler thread, or a connector) calls do_run, send_pkt,
// recv_pkt, release, build_connection and status. `mutex` serialises them; status()
// reads an atomic. Lock order: mutex, then the socket half's send lock.
#pragma once

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/receive_buffer.hpp"
#include "libvelmora/peer/peer_node.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include <boost/shared_ptr.hpp>

#include <sys/uio.h>

namespace libvelmora::peer {
class protocol_interface;
}

namespace libvelmora::net_io {

// Transmit types.
enum tcp_transmit_type : int { transmit_media_server = 0, transmit_bt = 1 };

inline constexpr std::size_t tcp_read_area_size = 33792;
// The receive buffer's part of a read that finishes a block: room for the next frame's
// head and the start of its block (copied once into that block's payload), or for a few
// short messages between blocks.
inline constexpr std::size_t tcp_block_tail_read = 512;
// The most frames a read that streams blocks reads ahead into spare payloads.
inline constexpr int tcp_speculated_frames = 4;
// The areas of one read: an open block's rest, a head and a block area per speculated
// frame, and the receive buffer's room or the tail area.
inline constexpr int tcp_read_areas_max = 2 + 2 * tcp_speculated_frames;
inline constexpr std::uint32_t bt_frame_max = 20480;
inline constexpr std::uint32_t ms_piece_head = 22;
inline constexpr std::uint32_t ms_sub_piece = 16384;
inline constexpr std::size_t tcp_send_buf_high = 1u << 20;
// The owner drains its queue every scheduler pass (about 20 ms). 4096 messages are far
// more than an honest peer sends in one pass (a burst of have messages included), and 4
// MiB of payload is 0.4 s of a peer at its 10 MB/s download limit: an honest stream
// never waits on these, a flood waits on the owner.
inline constexpr std::size_t recv_queue_max_messages = 4096;
inline constexpr std::uint64_t recv_queue_max_bytes = std::uint64_t{4} << 20;

class net_io_tcp_transmit : public net_io_connection_handler {
public:
    explicit net_io_tcp_transmit(int transmit_type);
    ~net_io_tcp_transmit() override;
    net_io_tcp_transmit(net_io_tcp_transmit const&) = delete;
    net_io_tcp_transmit& operator=(net_io_tcp_transmit const&) = delete;

    // net_io_connection_handler
    int do_run() override;
    int send_pkt(net_io_packet* pkt) override;
    int recv_pkt(std::list<net_io_packet*>& out) override;
    int release() override;
    int status() const override { return conn_status.load(); }
    int build_connection(net_io_packet* pkt) override;

    // Socket-half operations.
    virtual int push_data_to_send_buffer(char const* bytes, std::size_t n);
    virtual void shutdown_socket() = 0;
    virtual int post_send_buffer() = 0;
    virtual int post_connect(sockaddr_in const& addr) = 0;
    virtual std::uint32_t get_public_ip() = 0;    // host byte order
    virtual std::uint16_t get_public_port() = 0;
    // Bytes waiting in send_buf.
    virtual std::size_t send_buffer_size();

    // The socket half's entry for every event; frees it; 0.
    int handle_io(net_io_data* event);
    // The first bytes of an accepted connection (the event stays with the caller): the
    // connection becomes established and its handshake is tried; frames behind it are
    // decoded when the next bytes arrive; 0.
    int set_recv_data(net_io_data* event);
    void set_transmit_status(int s) { conn_status.store(s); }

    int get_transmit_type() const { return transmit_type; }
    // The decoded-message queue is below its bound: the socket half may read.
    bool wants_input();
    // Bytes held and not yet delivered (the receive buffer and an open block's part).
    std::uint32_t buffered() const;

protected:
    // One read of the socket half, scattered over `count` areas (at most
    // tcp_read_areas_max) in order: `read(areas, count)` fills them as readv does and
    // returns how many bytes it wrote (0: the remote closed; a read that fails throws).
    // The areas are those of the receive path above. What it read is decoded at once;
    // returns its result.
    template <class Read>
    int read_input(Read&& read) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        iovec areas[tcp_read_areas_max];
        const int count = input_areas(areas);
        const int n = read(static_cast<iovec const*>(areas), count);
        if (n > 0) take_input(static_cast<std::size_t>(n));
        return n;
    }
    std::recursive_mutex mutex;
    std::string send_buf;

private:
    friend struct net_io_peer;

    void post_send_data();
    void handle_send_pkt();
    // The areas of the next read (read_input); returns how many.
    int input_areas(iovec* areas);
    // `n` bytes just read into input_areas' areas: kept and decoded.
    void take_input(std::size_t n);
    // `n` bytes received in an event: the open block's rest first, then the buffer.
    void take_bytes(char const* bytes, std::size_t n);
    // Hands the open block's message to the queue once its payload is full.
    void finish_block();
    // Opens the block of the piece frame at the front of the buffer, whose head
    // (`head` bytes) is in but whose block is not: its payload takes the block's bytes
    // held so far, and the frame leaves the buffer.
    void open_block(peer::peer_node&& msg, std::uint32_t head, std::uint32_t block);
    // Takes `head_bytes` and `body` bytes read into speculated frame `k`'s areas: its
    // payload becomes the message's when its head is a piece head of the expected
    // block length; false (nothing taken) otherwise.
    bool take_speculated(int k, std::size_t head_bytes, std::size_t body);
    // Decodes what the receive buffer holds (the handshake first).
    void decode_input();
    int handle_handshake();
    int handle_cmd_recv_data();
    int handle_ms_merge_data(std::uint32_t a, peer::peer_node& msg);
    // Marks the link failed and shuts its socket.
    void fail_link();
    std::size_t recv_cap() const;
    // Appends a decoded message to recv_queue and counts its payload.
    void queue_received(std::unique_ptr<net_io_packet> pkt);
    bool recv_queue_full() const;

    std::atomic<int> conn_status{-2};
    int handshake_done = 0;
    int transmit_type;
    std::uint32_t merge_offset = 0;
    std::list<net_io_packet*> send_queue;
    std::list<net_io_packet*> recv_queue;
    std::uint64_t recv_queue_bytes = 0;  // payload bytes of recv_queue
    receive_buffer input;  // bytes read and not yet decoded
    // The piece message whose block is being read straight into its payload (open while
    // block_filled is below its payload_len; the receive buffer is empty meanwhile).
    peer::peer_node block_msg;
    std::uint32_t block_filled = 0;
    bool block_open = false;
    // The head and block length of the last piece frame: the shape of the frames a read
    // speculates on (0: no block received yet).
    std::uint32_t expected_head = 0;
    std::uint32_t expected_block = 0;
    static constexpr std::size_t head_area_size = 32;
    char head_areas[tcp_speculated_frames][head_area_size];
    std::unique_ptr<char[]> spare_blocks[tcp_speculated_frames];  // expected_block bytes each
    std::uint32_t spare_size = 0;
    char tail_area[tcp_block_tail_read];
    // How the last input_areas laid out the read, for take_input.
    struct read_layout {
        std::size_t block_rest = 0;  // first area: the open block's rest (0: none)
        int speculated = 0;          // frames speculated (a head and a block area each)
        bool tail = false;           // last area: tail_area (else the receive buffer's room)
    } layout;
    std::unique_ptr<peer::protocol_interface> protocol;
};

// An accepted TCP connection together with its first bytes (io_type 0).
class accept_data : public net_io_data {
public:
    boost::shared_ptr<net_io_tcp_transmit> conn;
};

}  // namespace libvelmora::net_io
