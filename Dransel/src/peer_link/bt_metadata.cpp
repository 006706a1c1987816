// The metadata exchange extension "ut_metadata" (layout in bt_metadata.hpp).
#include "libvelmora/peer_link/bt_metadata.hpp"

#include "libvelmora/downloader/downloader_plugin.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"
#include "libvelmora/utility_torrent/bencode.hpp"

#include "base/Clock.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <iterator>

namespace libvelmora::peer {

namespace {

// Fetches torrent metadata from one remote and serves it in return, piece by piece. The extended
// handshake supplies the remote's message id in message_index; while that is 0 nothing is sent or
// accepted. To fetch, maybe_send_request takes piece numbers from the task's plug-in and notes
// them in sent_requests, and on_extended passes on only data that matches such a note. To serve, a
// request is answered at once if upload tokens allow, else it waits in incoming_requests for
// do_run.
constexpr int peer_log = 2;

bool log_on() { return logger::if_dump(peer_log); }
void log(boost::format const& line) { logger::dump(peer_log, line); }

std::chrono::steady_clock::time_point now() { return platform::clock().now(); }

// One piece plus room for the dictionary: outgoing messages are built here. Shared by
// every peer of the process (single scheduler thread).
std::vector<char>& msg_buf() {
    static std::vector<char> buf = [] {
        std::vector<char> b;
        b.reserve(bt_metadata::piece_size + 200);
        return b;
    }();
    return buf;
}

}  // namespace

bt_metadata::bt_metadata(bt_peer* owner)
    : peer(owner),
      metadata(owner && owner->get_task() ? owner->get_task()->get_downloader_plugin(downloader::peer_plugin_metadata)
                                          : nullptr) {}

bt_metadata::~bt_metadata() {
    // The plug-in is handed this object's address with claims, requests and data, so it has to
    // hear that the address is about to become invalid.
    if (metadata) metadata->metadata_source_gone(this);
}

std::uint32_t bt_metadata::remote_address() const { return peer ? peer->get_link_node().public_ip_ : 0; }

bool bt_metadata::task_metadata_valid() const { return metadata && metadata->is_torrent_valid(); }

// For a size of piece_size + 100, piece 0 gives piece_size, piece 1 gives 100 and piece 2 gives 0.
// The product is taken in long long because a large piece number would overflow an int.
int bt_metadata::piece_length(int size, int piece) {
    long long const rest = static_cast<long long>(size) - static_cast<long long>(piece) * piece_size;
    return rest <= 0 ? 0 : static_cast<int>(std::min<long long>(piece_size, rest));
}

void bt_metadata::add_handshake(utility::entry& handshake) {
    // The remote puts this id on the messages it sends here, and on_extended compares against it;
    // outgoing messages carry the remote's own id instead.
    handshake["m"]["ut_metadata"] = utility::entry(static_cast<long long>(ut_metadata_id));
    if (task_metadata_valid())
        handshake["metadata_size"] = utility::entry(static_cast<long long>(metadata->get_metadata_size()));
}

bool bt_metadata::on_extension_handshake(utility::bdecode_node const& root) {
    // Cleared first, so that a handshake without the extension also ends an earlier agreement.
    message_index = 0;
    utility::bdecode_node const m =
        root.type() == utility::bdecode_node::dict_t ? root.dict_find_dict("m") : utility::bdecode_node();
    utility::bdecode_node const id = m ? m.dict_find_int("ut_metadata") : utility::bdecode_node();
    if (!id) {
        // This remote cannot supply the metadata the task still lacks (a task without
        // a metadata plug-in is not judged).
        if (metadata && !metadata->is_torrent_valid()) peer->close(err_no_metadata_ext);
        // On false bt_peer erases the extension, which destroys this object.
        return false;
    }
    message_index = static_cast<int>(id.int_value());
    std::int64_t const size = root.dict_find_int_value("metadata_size", 0);
    if (size > 0) {
        // The size is this remote's claim alone: the task's plug-in sizes a fetch from it
        // only while it draws from this remote.
        if (metadata)
            metadata->claim_metadata_size(this, remote_address(),
                                          static_cast<int>(std::min<std::int64_t>(size, INT32_MAX)));
    } else {
        size_announced = false;
    }
    maybe_send_request();
    return true;
}

// When size_announced is set, request_limit is not consulted; otherwise the remote is asked only
// after that time has passed.
bool bt_metadata::has_metadata() const { return size_announced || now() > request_limit; }

void bt_metadata::maybe_send_request() {
    // The null test has to stand by itself, since task_metadata_valid() is also false without a
    // plug-in.
    if (!metadata || task_metadata_valid()) return;
    if (message_index == 0) return;
    // At most two requests are in flight to a remote; a data or reject message for a noted piece
    // frees its place.
    if (sent_requests.size() >= 2) return;
    if (!has_metadata()) return;
    int const piece = metadata->send_metadata_request(this, remote_address(), size_announced);
    if (piece == -1) return;
    sent_requests.push_back(piece);
    write_metadata_packet(0, piece);
}

// Type 0 asks for a piece, 1 carries one and 2 refuses one.
void bt_metadata::write_metadata_packet(int msg_type, int piece) {
    if (log_on()) log(boost::format("[bt_metadata]|type=%1%|piece=%2%|") % msg_type % piece);
    if (message_index == 0) return;
    utility::entry e(utility::entry::dictionary_data);
    e["msg_type"] = utility::entry(static_cast<long long>(msg_type));
    e["piece"] = utility::entry(static_cast<long long>(piece));
    bool const valid = task_metadata_valid();
    int const size = valid ? metadata->get_metadata_size() : 0;
    if (valid) e["total_size"] = utility::entry(static_cast<long long>(size));
    std::vector<char>& buf = msg_buf();
    // Clearing keeps the reserved capacity. The buffer can be reused right after the call because
    // send_extended copies the bytes into the queued message.
    buf.clear();
    utility::bencode(std::back_inserter(buf), e);
    if (msg_type == 1 && valid) {
        int const n = piece_length(size, piece);
        std::shared_ptr<char[]> const data = metadata->get_metadata();
        // The piece's raw bytes follow the dictionary directly, with no separator. The local
        // shared_ptr keeps the metadata alive during the copy.
        if (n > 0 && data) buf.insert(buf.end(), data.get() + static_cast<std::size_t>(piece) * piece_size,
                                      data.get() + static_cast<std::size_t>(piece) * piece_size + n);
    }
    peer->send_extended(static_cast<std::uint8_t>(message_index), buf.data(), static_cast<int>(buf.size()));
}

// False means only that the tokens were refused and nothing was sent, so the caller may try the
// same piece later. Tokens are asked for the piece bytes, not for the dictionary around them.
bool bt_metadata::send_data_if_tokens(int piece) {
    int const n = piece_length(metadata ? metadata->get_metadata_size() : 0, piece);
    if (n > 0 && peer->get_upload_token(static_cast<std::uint32_t>(n)) == 0) return false;
    write_metadata_packet(1, piece);
    return true;
}

bool bt_metadata::on_extended(int length, int msg_id, char* body) {
    // False lets bt_peer offer the message to the next extension; true ends the dispatch, also
    // when the message was bad and the link was closed.
    if (msg_id != ut_metadata_id || message_index == 0) return false;
    if (length > max_message) {
        if (log_on()) log(boost::format("[bt_metadata]packet_too_big|length=%1%|") % length);
        peer->close(err_bad_metadata_msg);
        return true;
    }
    char const* begin = body ? body : "";
    char const* end = begin + (body ? length : 0);
    utility::bdecode_node msg;
    boost::system::error_code ec;
    int error_pos = 0;
    utility::bdecode(begin, end, msg, ec, &error_pos, 100, 1000000);
    // Piece bytes after the dictionary are normal in a data message, so the error code decides
    // here and leftover input is not checked.
    if (ec || msg.type() != utility::bdecode_node::dict_t) {
        if (log_on()) log(boost::format("[bt_metadata]not_a_dictionary|"));
        peer->close(err_bad_metadata_msg);
        return true;
    }
    utility::bdecode_node const type_node = msg.dict_find_int("msg_type");
    utility::bdecode_node const piece_node = msg.dict_find_int("piece");
    if (!type_node || !piece_node) {
        if (log_on()) log(boost::format("[bt_metadata]invalid_keys|"));
        peer->close(err_bad_metadata_msg);
        return true;
    }
    std::int64_t const type = type_node.int_value();
    std::int64_t const piece64 = piece_node.int_value();
    // Clamping makes the number fit an int, but may turn it into another one: -5 becomes -1. Later
    // tests therefore look at piece64 or compare it with piece.
    int const piece = static_cast<int>(std::clamp<std::int64_t>(piece64, -1, INT32_MAX));
    if (log_on()) log(boost::format("[bt_metadata]incoming_msg|type=%1%|piece=%2%|") % type % piece64);
    switch (type) {
    case 0: {
        bool const valid = task_metadata_valid();
        int const size = valid ? metadata->get_metadata_size() : 0;
        // Rounds up: piece_size + 1 bytes make 2 pieces, and a size of 0 makes none, so any
        // request is then refused.
        int const pieces = (size + piece_size - 1) / piece_size;
        if (!valid || piece64 < 0 || piece64 >= pieces) {
            if (log_on())
                log(boost::format("[bt_metadata]|torrent_valid=%1%|piece=%2%|size=%3%|") % valid % piece64 % size);
            write_metadata_packet(2, piece);
        } else if (!send_data_if_tokens(piece)) {
            // A full queue is answered with a reject, which keeps a remote from growing it without
            // limit.
            if (incoming_requests.size() >= max_incoming_requests)
                write_metadata_packet(2, piece);
            else
                incoming_requests.push_back(piece);
        }
        break;
    }
    case 1: {
        auto const it = std::find(sent_requests.begin(), sent_requests.end(), piece);
        // Data that was not asked of this remote, or whose number was clamped, is dropped without
        // closing the link.
        if (piece64 != piece || it == sent_requests.end()) {
            if (log_on()) log(boost::format("[bt_metadata]timed_out|piece=%1%|") % piece64);
            break;
        }
        sent_requests.erase(it);
        // The dictionary ends where the decoder stopped: the piece bytes follow it.
        auto const section = msg.data_section();
        char const* data = section.first + section.second;
        int const count = static_cast<int>(end - data);
        std::int64_t const total = msg.dict_find_int_value("total_size", 0);
        if (metadata)
            metadata->write_metadata(this, data, count, piece,
                                     static_cast<int>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX)));
        // The erased entry left a place free, so the next piece is asked for without waiting for
        // the tick.
        maybe_send_request();
        break;
    }
    case 2: {
        // Taking the maximum means a reject can extend the wait but not shorten it.
        request_limit = std::max(request_limit, now() + std::chrono::seconds(60));
        if (metadata) metadata->metadata_rejected(this);
        auto const it = std::find(sent_requests.begin(), sent_requests.end(), piece);
        if (piece64 == piece && it != sent_requests.end()) sent_requests.erase(it);
        break;
    }
    default: break;
    }
    return true;
}

void bt_metadata::do_run() {
    maybe_send_request();
    while (!incoming_requests.empty()) {
        // Requests are served in arrival order: the first one refused tokens stays in front and
        // holds back those behind it until a later tick.
        if (!send_data_if_tokens(incoming_requests.front())) break;
        incoming_requests.erase(incoming_requests.begin());
    }
}

}  // namespace libvelmora::peer
