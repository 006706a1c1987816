// The protocol half of a TCP connection: handshake, frame decoding with the
// connection's codec, media-server sub-piece delivery, one encoded message per run.
#include "libvelmora/net_io/net_io_tcp_transmit.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/net_io/codec_factory.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace libvelmora::net_io {

namespace {
constexpr int k_netasio = 29;  // "[netasio component]"

// The deployment setting is read once, on the first call, and kept for the life of the process; a
// later change to it is not seen here.
std::uint64_t media_frame_max() {
    static const std::uint64_t value = logger::deployment::media_frame_max_bytes_value();
    return value;
}
}  // namespace

// The codec follows from the type: transmit_bt gets the BitTorrent protocol and any other value
// gets the p2m one. The receive path branches on the same type, so the two must stay in step.
net_io_tcp_transmit::net_io_tcp_transmit(int type)
    : transmit_type(type),
      protocol(create_codec(type == transmit_bt ? peer::protocol_bt : peer::protocol_p2m)) {}

// Packets still queued in either direction belong to the transmit and are freed with it.
net_io_tcp_transmit::~net_io_tcp_transmit() {
    for (net_io_packet* p : send_queue) delete p;
    for (net_io_packet* p : recv_queue) delete p;
}

// Each run encodes at most one packet, and only on a link with status 0 whose send buffer is below
// tcp_send_buf_high. Packets beyond that wait in send_queue, and the returned status tells the
// caller about a failed link.
int net_io_tcp_transmit::do_run() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (conn_status.load() == 0 && send_buffer_size() < tcp_send_buf_high) post_send_data();
    return conn_status.load();
}

// Ownership of the packet passes to send_queue here. Encoding waits for do_run, so a return of 0
// says nothing about whether the message can be sent.
int net_io_tcp_transmit::send_pkt(net_io_packet* pkt) {
    if (pkt == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    send_queue.push_back(pkt);
    return 0;
}

int net_io_tcp_transmit::recv_pkt(std::list<net_io_packet*>& out) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    out.splice(out.end(), recv_queue);
    // The splice has handed all the packets to the caller, who now owns them. The count is zeroed
    // before decoding resumes because queue_received adds the newly decoded packets to it.
    recv_queue_bytes = 0;
    // Frames held back while the queue was full are decoded now, for the next call.
    if (handshake_done != 0 && !input.empty() && conn_status.load() != -1) handle_cmd_recv_data();
    return 0;
}

bool net_io_tcp_transmit::wants_input() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return !recv_queue_full();
}

// Either limit alone makes the queue full. The test comes before reading or decoding and not when
// a packet is queued, so work begun just under a limit can end above it.
bool net_io_tcp_transmit::recv_queue_full() const {
    return recv_queue.size() >= recv_queue_max_messages || recv_queue_bytes >= recv_queue_max_bytes;
}

// The packet's length must be set before this call, since it is what counts towards
// recv_queue_max_bytes.
void net_io_tcp_transmit::queue_received(std::unique_ptr<net_io_packet> pkt) {
    recv_queue_bytes += pkt->length;
    recv_queue.push_back(pkt.release());
}

int net_io_tcp_transmit::release() {
    shutdown_socket();
    return 0;
}

// The packet only carries the address: it is freed whether or not the connect could be started.
int net_io_tcp_transmit::build_connection(net_io_packet* pkt) {
    if (pkt == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int r = post_connect(pkt->addr);
    delete pkt;
    return r;
}

// This version takes no lock; poco_tcp_handler has its own, which guards send_buf with send_mutex
// because the reactor's write callback drains the same buffer.
int net_io_tcp_transmit::push_data_to_send_buffer(char const* bytes, std::size_t n) {
    send_buf.append(bytes, n);
    return 0;
}

std::size_t net_io_tcp_transmit::send_buffer_size() { return send_buf.size(); }

// Bytes of an open block have already left the input buffer, so they are added: with input empty
// and 4096 bytes of a 16384-byte block read, the result is 4096.
std::uint32_t net_io_tcp_transmit::buffered() const {
    std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex));
    return static_cast<std::uint32_t>(input.size() + (block_open ? block_filled : 0));
}

void net_io_tcp_transmit::post_send_data() {
    handle_send_pkt();
    post_send_buffer();
}

void net_io_tcp_transmit::handle_send_pkt() {
    if (send_queue.empty() || !protocol) return;
    // From here the packet is freed on every return, so a message the codec cannot encode is
    // dropped and not tried again.
    std::unique_ptr<net_io_packet> pkt(send_queue.front());
    send_queue.pop_front();
    int len = 0;
    // The first call passes no buffer and only yields the length; the second one writes into a
    // vector of that size.
    protocol->encode_protocol(pkt->msg, nullptr, len);
    if (len <= 0) return;  // a type this framing does not carry
    std::vector<char> bytes(static_cast<std::size_t>(len));
    int out = len;
    if (protocol->encode_protocol(pkt->msg, bytes.data(), out) < 0) return;
    push_data_to_send_buffer(bytes.data(), static_cast<std::size_t>(len));
}

// Takes ownership of the event and frees it on every path, the early return for a failed link
// included.
int net_io_tcp_transmit::handle_io(net_io_data* event) {
    if (event == nullptr) return 0;
    std::unique_ptr<net_io_data> owned(event);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (conn_status.load() == -1) return 0;  // a failed link stays failed
    // A successful event of whatever kind opens the link, and one with a nonzero result fails it
    // for good through the check above.
    conn_status.store(event->result != 0 ? -1 : 0);
    if (event->io_type == net_io_data::io_received && event->result == 0)
        take_bytes(event->data.data(), std::min<std::size_t>(event->data_len, event->data.size()));
    return 0;
}

// Describes where the next read should put its bytes, and records the same order in layout.
// take_input relies on that record to share out the byte count, so each read needs its own call
// here first.
int net_io_tcp_transmit::input_areas(iovec* areas) {
    layout = {};
    int count = 0;
    if (block_open) {
        layout.block_rest = static_cast<std::size_t>(block_msg.payload_len) - block_filled;
        areas[count++] = {block_msg.payload + block_filled, layout.block_rest};
    }
    // Blocks are streaming and nothing undecoded is held: read ahead into spare payloads,
    // as many frames as one read area holds (what they bring, should they not be blocks,
    // goes to the buffer).
    const std::size_t frame = std::size_t{expected_head} + expected_block;
    // The count is how many whole frames fit in the read area less the tail, capped at
    // tcp_speculated_frames. With a head of 13 and a block of 16384 a frame takes 16397 bytes, so
    // 40000 bytes of room would give 2. Input must be empty because bytes held there precede
    // whatever this read brings.
    const int frames = expected_block > 0 && expected_head <= head_area_size && input.empty()
                           ? static_cast<int>(std::min<std::size_t>(
                                 tcp_speculated_frames, (tcp_read_area_size - tcp_block_tail_read) / frame))
                           : 0;
    if (frames > 0) {
        // Spares of another length are discarded, since take_speculated attaches each one to its
        // message with spare_size as the payload length.
        if (spare_size != expected_block) {
            for (auto& spare : spare_blocks) spare.reset();
            spare_size = expected_block;
        }
        for (int k = 0; k < frames; ++k) {
            // Only slots whose buffer went into a message are allocated anew; unused spares serve
            // again.
            if (!spare_blocks[k]) spare_blocks[k].reset(new char[spare_size]);
            areas[count++] = {head_areas[k], expected_head};
            areas[count++] = {spare_blocks[k].get(), spare_size};
        }
        layout.speculated = frames;
        areas[count++] = {tail_area, sizeof tail_area};
        layout.tail = true;
        return count;
    }
    areas[count++] = {input.prepare(tcp_read_area_size), tcp_read_area_size};
    return count;
}

// Shares the n bytes of one read among the areas input_areas laid out, in the same order, then
// decodes what ended up in the input buffer.
void net_io_tcp_transmit::take_input(std::size_t n) {
    if (conn_status.load() == -1) return;  // a failed link stays failed: the bytes are dropped
    conn_status.store(0);
    if (layout.block_rest > 0) {
        const std::size_t into_block = std::min(n, layout.block_rest);
        block_filled += static_cast<std::uint32_t>(into_block);
        n -= into_block;
        // The open block has to be queued before the loop below, because take_speculated reuses
        // block_msg. If the read did not fill the block, n is now 0 and the loop does not run.
        finish_block();
    }
    // The speculated frames in order; from the first that is not a block of the
    // expected length on, the bytes go to the receive buffer as read.
    bool buffered_from_here = false;
    // With a head of 13, spares of 16384 and n at 20000, the first slot gets 13 + 16384 bytes and
    // the second 13 + 3590, which leaves a second block open with 3590 bytes filled.
    for (int k = 0; k < layout.speculated && n > 0; ++k) {
        const std::size_t head_bytes = std::min<std::size_t>(n, expected_head);
        const std::size_t body = std::min<std::size_t>(n - head_bytes, spare_size);
        n -= head_bytes + body;
        // After one slot is turned down, later slots are buffered even if they hold proper blocks;
        // otherwise they would overtake the bytes before them.
        if (!buffered_from_here && take_speculated(k, head_bytes, body)) continue;
        buffered_from_here = true;
        input.append(head_areas[k], head_bytes);
        input.append(spare_blocks[k].get(), body);
    }
    if (layout.tail)
        input.append(tail_area, n);
    else
        input.commit(n);
    // Cleared so that these areas are not counted again for a later read.
    layout = {};
    decode_input();
}

bool net_io_tcp_transmit::take_speculated(int k, std::size_t head_bytes, std::size_t body) {
    if (head_bytes < expected_head) return false;
    peer::peer_node msg;
    std::uint32_t block = 0;
    const int head = protocol->decode_piece_head(msg, head_areas[k], static_cast<unsigned>(head_bytes), block);
    // The spare is released only after this check: on false it must still be in its slot, from
    // where take_input copies the bytes to the buffer.
    if (head != static_cast<int>(expected_head) || block != spare_size) return false;
    msg.attach_payload(spare_blocks[k].release(), static_cast<int>(spare_size));
    block_msg = std::move(msg);
    block_filled = static_cast<std::uint32_t>(body);
    block_open = true;
    finish_block();  // a block read whole goes to the queue; a part stays open for the next read
    return true;
}

// The copying counterpart of take_input, for bytes that arrive inside an event: they first
// complete an open block, and the rest goes to the input buffer.
void net_io_tcp_transmit::take_bytes(char const* bytes, std::size_t n) {
    if (block_open) {
        const std::size_t into_block =
            std::min<std::size_t>(n, static_cast<std::size_t>(block_msg.payload_len) - block_filled);
        std::memcpy(block_msg.payload + block_filled, bytes, into_block);
        block_filled += static_cast<std::uint32_t>(into_block);
        bytes += into_block;
        n -= into_block;
        finish_block();
    }
    input.append(bytes, n);
    decode_input();
}

// Does nothing unless a block is open and full, so callers can invoke it after any addition. The
// payload moves into the queued packet without a copy.
void net_io_tcp_transmit::finish_block() {
    if (!block_open || block_filled < static_cast<std::uint32_t>(block_msg.payload_len)) return;
    block_open = false;
    block_filled = 0;
    auto pkt = std::make_unique<net_io_packet>(std::move(block_msg));
    pkt->length = static_cast<std::uint64_t>(pkt->msg.payload_len);
    queue_received(std::move(pkt));
}

// Expects an input that holds the whole head but not the whole block, so the held bytes fit the
// new payload. With a head of 13, a block of 16384 and 5013 bytes of input, 5000 bytes are copied,
// block_filled becomes 5000 and input ends up empty.
void net_io_tcp_transmit::open_block(peer::peer_node&& msg, std::uint32_t head, std::uint32_t block) {
    const auto held = static_cast<std::uint32_t>(input.size()) - head;
    block_msg = std::move(msg);
    block_msg.attach_payload(new char[block], static_cast<int>(block));
    std::memcpy(block_msg.payload, input.data() + head, held);
    block_filled = held;
    block_open = true;
    input.consume(head + held);
}

// Unlike handle_io, this leaves the event with the caller and tries only the handshake; frames
// behind it stay in the input buffer.
int net_io_tcp_transmit::set_recv_data(net_io_data* event) {
    if (event == nullptr || event->result != 0) return 0;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    conn_status.store(0);
    input.append(event->data.data(), event->data.size());
    if (input.size() > recv_cap()) {
        fail_link();
        return 0;
    }
    handle_handshake();
    return 0;
}

// The bound is the largest frame plus one read area, since a read can add that much to a frame
// that is still incomplete. More than this fails the link.
std::size_t net_io_tcp_transmit::recv_cap() const {
    if (transmit_type == transmit_bt) {
        // A BitTorrent codec may take a bitfield longer than the common bound once the
        // handshake named a task with that many pieces.
        std::size_t const frame = protocol ? std::max<std::size_t>(bt_frame_max, protocol->largest_frame()) : bt_frame_max;
        return frame + tcp_read_area_size;
    }
    return media_frame_max() + ms_piece_head + tcp_read_area_size;
}

// Ends the link and drops all partial input. Messages already in recv_queue stay and can still be
// fetched with recv_pkt.
void net_io_tcp_transmit::fail_link() {
    conn_status.store(-1);
    input.clear();  // nothing more is decoded on a failed link
    block_msg.free_payload();
    block_open = false;
    block_filled = 0;
    // With expected_block at 0, input_areas no longer lays out speculative areas.
    expected_head = expected_block = spare_size = 0;
    for (auto& spare : spare_blocks) spare.reset();
    merge_offset = 0;
    shutdown_socket();
}

void net_io_tcp_transmit::decode_input() {
    if (input.size() > recv_cap()) {
        fail_link();
        return;
    }
    // Frames are decoded only behind a complete handshake: a partial handshake read as
    // a frame would look like a refused (over-long) frame and fail the link.
    if (handshake_done == 0 && handle_handshake() < 0) return;
    // Frames that arrived right behind the handshake are decoded in this same call, without
    // waiting for another read.
    handle_cmd_recv_data();
}

// Returns -1 both for bytes the codec does not recognise and for a handshake not yet whole.
// Nothing is consumed in either case, so the next read tries again with more bytes.
int net_io_tcp_transmit::handle_handshake() {
    if (!protocol) return -1;
    if (protocol->is_handshake(input.data(), static_cast<std::uint32_t>(input.size())) < 0) {
        if (logger::if_dump(k_netasio))
            logger::dump(k_netasio, boost::format("handle_handshake_fail|recv_buffer_length=%1%|") % input.size());
        return -1;
    }
    const int hl = protocol->get_handshake_len();
    if (hl <= 0 || static_cast<std::size_t>(hl) > input.size()) return -1;
    auto pkt = std::make_unique<net_io_packet>();
    pkt->length = static_cast<std::uint64_t>(hl);
    protocol->decode_protocol(pkt->msg, input.data(), static_cast<unsigned>(hl));
    input.consume(static_cast<std::size_t>(hl));
    queue_received(std::move(pkt));
    handshake_done = 1;
    return 0;
}

// Decodes frames from the front of input until it is empty, the queue is full or a frame lacks
// bytes. Whole frames left behind by a full queue are picked up by recv_pkt.
int net_io_tcp_transmit::handle_cmd_recv_data() {
    if (!protocol) return -1;
    while (!input.empty() && conn_status.load() != -1 && !recv_queue_full()) {
        peer::peer_node msg;
        const auto held = static_cast<std::uint32_t>(input.size());
        if (transmit_type == transmit_bt) {
            // A piece frame not yet whole: the rest of its block is read into its payload.
            std::uint32_t block = 0;
            const int head = protocol->decode_piece_head(msg, input.data(), held, block);
            if (head > 0) {
                // Remembered for whole frames too: these sizes let input_areas lay out the next
                // read for blocks of the same shape.
                expected_head = static_cast<std::uint32_t>(head);
                expected_block = block;
            }
            if (head > 0 && held < static_cast<std::uint32_t>(head) + block) {
                open_block(std::move(msg), static_cast<std::uint32_t>(head), block);
                return -1;  // more bytes needed
            }
        }
        // A positive result is the length of the full frame, which can exceed the bytes held.
        // Media-server pieces make use of that to deliver sub-pieces early; other messages wait
        // until the frame is whole.
        const int r = protocol->decode_protocol(msg, input.data(), held);
        if (r == -2) {  // a frame the codec refuses: the stream cannot go on
            fail_link();
            return -1;
        }
        if (r <= 0) return -1;  // more bytes needed
        const auto a = static_cast<std::uint32_t>(r);
        if (transmit_type == transmit_media_server && msg.type == peer::msg_type::piece) {
            // Bytes beyond this frame mean it was whole and has been consumed, so the loop can go
            // on; otherwise nothing is left to decode yet.
            const bool below = a < held;
            if (handle_ms_merge_data(a, msg) < 0) return -1;
            if (below) continue;
            return 0;
        }
        if (a > held) return -1;
        // The message (and its payload) moves into the packet: the block is not copied again.
        auto pkt = std::make_unique<net_io_packet>(std::move(msg));
        // A negative payload length counts as 0, as it would turn into a huge value when cast to
        // unsigned.
        pkt->length = static_cast<std::uint64_t>(std::max(pkt->msg.payload_len, 0));
        input.consume(a);
        queue_received(std::move(pkt));
    }
    return 0;
}

// Cuts one large piece into packets of at most ms_sub_piece bytes as its payload arrives. The
// frame stays in input until it is complete, and merge_offset keeps how much of it was queued by
// earlier calls.
int net_io_tcp_transmit::handle_ms_merge_data(std::uint32_t a, peer::peer_node& msg) {
    assert(msg.type == peer::msg_type::piece && "net_io/net_io_tcp_transmit: only piece messages are merged");
    // The lower bound is tested first because the unsigned subtraction would wrap for a frame
    // shorter than its head.
    if (a < ms_piece_head || a - ms_piece_head > media_frame_max()) {
        fail_link();
        return -1;
    }
    const std::uint32_t h = ms_piece_head;
    const std::uint32_t L = a - h;
    const auto avail = static_cast<std::uint32_t>(input.size() - h);
    while (merge_offset < L && merge_offset < avail) {
        const std::uint32_t chunk = std::min(L - merge_offset, ms_sub_piece);
        // An incomplete sub-piece waits for more bytes. If ms_sub_piece were 1000, a 2500-byte
        // piece with 1800 bytes held would give one packet at offset 0; once all is held, packets
        // of 1000 and 500 follow at offsets 1000 and 2000.
        if (avail < merge_offset + chunk) break;
        peer::peer_node sub(peer::msg_type::piece);
        sub.set_index(msg.index());
        sub.set_begin(msg.begin() + merge_offset);
        char* copy = new char[chunk];
        std::memcpy(copy, input.data() + h + merge_offset, chunk);
        sub.attach_payload(copy, static_cast<int>(chunk));
        auto pkt = std::make_unique<net_io_packet>(std::move(sub));
        pkt->length = chunk;
        queue_received(std::move(pkt));
        merge_offset += chunk;
    }
    // The head must remain in front of the buffer until then, since the next call decodes the same
    // frame again.
    if (avail < L) return 0;
    input.consume(static_cast<std::size_t>(h) + L);
    merge_offset = 0;
    return 0;
}

}  // namespace libvelmora::net_io
