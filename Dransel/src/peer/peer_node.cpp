// peer_node: construction, reset, payload ownership and the moves.
#include "libvelmora/peer/peer_node.hpp"

namespace libvelmora::peer {

// Keeps a single owner for a message's array-new payload while nodes are built, moved, filled and
// emptied. The moves and take_payload clear the pointer they take from, so the destructor's
// delete[] frees a buffer once. reset touches only the timing and request state, never the header
// or payload.
peer_node::peer_node(int type) noexcept
    : type(type), header{}, mark(0), payload(nullptr), payload_len(0), send_window(1) {
    reset();
}

peer_node::~peer_node() { delete[] payload; }

// Overwrites payload without freeing it, so the caller must have released the old buffer.
// send_window stays out of the move: a move-built node starts at 1 and an assigned one keeps its
// own.
void peer_node::take_from(peer_node& other) noexcept {
    type = other.type;
    std::memcpy(header, other.header, sizeof header);
    timeout = other.timeout;
    send_time = other.send_time;
    req_state = other.req_state;
    mark = other.mark;
    payload = other.payload;
    payload_len = other.payload_len;
    other.payload = nullptr;
    other.payload_len = 0;
}

peer_node::peer_node(peer_node&& other) noexcept : payload(nullptr), payload_len(0), send_window(1) {
    take_from(other);
}

peer_node& peer_node::operator=(peer_node&& other) noexcept {
    // A self-move would free the node's own buffer and leave it without one.
    if (this != &other) {
        delete[] payload;
        take_from(other);
    }
    return *this;
}

void peer_node::reset() noexcept {
    timeout = 0xFFFFFFFFu;
    send_time = 0xFFFFFFFFu;
    req_state = 0;
}

void peer_node::attach_payload(char* buffer, int length) noexcept {
    // Attaching the buffer already held only updates the length.
    if (payload != buffer) delete[] payload;
    payload = buffer;
    payload_len = buffer ? length : 0;
}

std::unique_ptr<char[]> peer_node::take_payload() noexcept {
    std::unique_ptr<char[]> out(payload);
    payload = nullptr;
    payload_len = 0;
    return out;
}

void peer_node::free_payload() noexcept {
    delete[] payload;
    payload = nullptr;
    payload_len = 0;
}

}  // namespace libvelmora::peer
