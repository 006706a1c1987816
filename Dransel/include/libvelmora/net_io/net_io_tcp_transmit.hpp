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
// and the frames are decoded from there; a decoded frame's bytes are copied once, into
// its message's payload, which then moves through the queue to the owner.
//
// Threads: the reactor thread calls handle_io and read_input and, before the connection
// is shared, set_recv_data; the owner (scheduler thread, or a connector) calls do_run, send_pkt,
// recv_pkt, release, build_connection and status. `mutex` serialises them; status()
// reads an atomic. Lock order: mutex, then the socket half's send lock.
#pragma once

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/receive_buffer.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include <boost/shared_ptr.hpp>

namespace libvelmora::peer {
class protocol_interface;
}

namespace libvelmora::net_io {

// Transmit types.
enum tcp_transmit_type : int { transmit_media_server = 0, transmit_bt = 1 };

inline constexpr std::size_t tcp_read_area_size = 33792;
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
    bool is_handshake_done() const;
    // The decoded-message queue is below its bound: the socket half may read.
    bool wants_input();
    // Decoded messages waiting for recv_pkt.
    std::size_t queued_messages();
    // Undecoded bytes held (the receive buffer).
    std::uint32_t buffered() const;
    // A copy of the bytes waiting to be sent (tests and diagnostics).
    std::string send_buffer_copy();

protected:
    // One read of the socket half straight into the receive buffer: `read(at, room)`
    // writes up to `room` bytes at `at` and returns how many (0: the remote closed; a
    // read that fails throws). What it read is decoded at once; returns its result.
    template <class Read>
    int read_input(Read&& read) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        char* at = input.prepare(tcp_read_area_size);
        const int n = read(at, tcp_read_area_size);
        if (n > 0) take_input(static_cast<std::size_t>(n));
        return n;
    }
    std::recursive_mutex mutex;
    std::string send_buf;

private:
    void post_send_data();
    void handle_send_pkt();
    // `n` bytes just written at the tail of the receive buffer: kept and decoded.
    void take_input(std::size_t n);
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
    std::unique_ptr<peer::protocol_interface> protocol;
};

// An accepted TCP connection together with its first bytes (io_type 0).
class accept_data : public net_io_data {
public:
    boost::shared_ptr<net_io_tcp_transmit> conn;
};

}  // namespace libvelmora::net_io
