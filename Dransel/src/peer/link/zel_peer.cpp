// The own-protocol peer: its handshake, bitfield, have messages and dispatch.
#include "libvelmora/peer/link/zel_peer.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer/link/peer_settings.hpp"
#include "libvelmora/peer/p2p_protocol.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/random.hpp"

#include <boost/format.hpp>

#include <cstring>
#include <string>

namespace libvelmora::peer {

namespace {

// Runs the own-protocol side of a connection on top of peer_common. It queues the local handshake
// record, checks the remote one, and leaves bitfields and message dispatch to shared helpers. An
// accepted handshake stores the remote's rates and peer id in link_node, from which
// get_kernel_info later reports bytes per second. The status bits and download_state decide
// whether a have message may be queued.
constexpr int ul_handshake_accepted = 12;
constexpr int ul_handshake_refused = 45;

// Byte offsets of the advertised rates in the own handshake record (8 KiB units).
constexpr int at_current_download = 25;
constexpr int at_current_upload = 26;
constexpr int at_max_upload = 27;
constexpr int at_max_download = 72;

}  // namespace

zel_peer::zel_peer(peer_mode_type mode, connection_ptr connection_, downloader::downloader_interface_for_peer* task,
                   utility::peer_link_node const& node)
    : peer_common(std::move(connection_), task, node) {
    peer_mode = mode;
    peer_kind = is_media_server() ? 1 : 0;
}

int zel_peer::send_handshake() {
    handshake_sent_time = now32();
    auto const track = static_cast<std::uint32_t>(settings::enable_peer_track());
    auto const request2 = static_cast<std::uint32_t>(settings::enable_request2());
    bool const passive = peer_mode == peer_mode_passive;
    // Only a passive peer writes the link node's address and UDP port; otherwise the fields are
    // filled with ones. Both are hashed into the record's digest, so they must be settled before
    // it is constructed.
    std::uint32_t const ip = passive ? link_node.public_ip_ : 0xFFFFFFFFu;
    std::uint16_t const port = passive ? link_node.udpport : 0xFFFF;
    auto* gi = global_info::get_instance();
    // The final argument is the version and must not be 0, which parse_handshake refuses.
    zel_handshake record(infohash.data(), infohash.size(), gi->get_global_peer_id(), utility::peer_id::size, track, ip,
                         port, utility::random(), 1);
    record.max_speeds(gi->max_download_speed(), gi->max_upload_speed());
    record.current_speeds(gi->current_download_speed(), gi->current_upload_speed());
    record.tasks(gi->current_tasks(), gi->current_running_tasks());
    record.peers(gi->current_peers(), 0);
    // The constructor clears this bit, so the setting has to be applied afterwards.
    record.enable_request2(request2);

    queue_with_payload(10, record.data(), zel_handshake::size);
    // broadcast_have tests this bit and therefore refuses until the handshake has been queued.
    set_status(st_handshake_sent);
    return 0;
}

int zel_peer::parse_handshake(char const* data, std::size_t len) {
    // Null data makes an all-zero record, whose version reads as 0 or -1, and the test below
    // refuses both.
    zel_handshake const record(data ? data : "", data ? len : 0);
    int const version = record.version(zel_handshake_check_enabled());
    // A record for another task is refused like a bad one: the remote is not a source of
    // this task's pieces.
    bool const refused = version == 0 || version == -1 || !is_own_infohash(record.info_hash());
    // This branch returns before the rates and peer id are stored, so nothing from a refused
    // record reaches link_node.
    if (refused) {
        close(err_handshake_refused);
        if (logger::upload_log::if_upload(ul_handshake_refused))
            logger::upload_log::record_log(ul_handshake_refused,
                                           boost::format("%1%|%2%") % log_addr_info() % version);
        if (log_on())
            log(boost::format("parse_handshake|peer=%1%|fhs.version=%2%|") % log_addr_info() % version);
        return -1;
    }

    // The cast to unsigned char comes first: where char is signed, a stored 0xFF would otherwise
    // widen to 4294967295 instead of 255.
    auto const byte = [&](int at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(record.data()[at])); };
    // The four rates stay in wire units from 0 to 255; code that needs bytes must multiply by
    // 8192.
    link_node.value1 = byte(at_current_upload);
    link_node.value2 = byte(at_current_download);
    link_node.value3 = byte(at_max_upload);
    link_node.max_download_rate = byte(at_max_download);
    // The placeholders are numbered and not in reading order: %4% stands before %3%, so the
    // arguments must keep the order maximum upload, maximum download, upload, download.
    if (log_on())
        log(boost::format("[peer info]peer download upload info|peer=%1%|max_upload_rate=%2%|upload_rate=%4%|"
                          "max_download_rate=%3%|download_rate=%5%|total_tasks=%6%|running_tasks=%7%|") %
            get_address() % link_node.value3 % link_node.max_download_rate % link_node.value1 % link_node.value2 %
            byte(68) % byte(71));

    link_node.peer_id = utility::peer_id(record.peer_id(), utility::peer_id::size);
    // Worked out again because the constructor did this before the remote's peer id was stored.
    peer_kind = is_media_server() ? 1 : 0;
    set_status(st_handshake_received);
    if (logger::upload_log::if_upload(ul_handshake_accepted))
        logger::upload_log::record_log(ul_handshake_accepted,
                                       boost::format("%1%|%2%|%3%|%4%|%5%|%6%") % log_addr_info() %
                                           utility::id2string(infohash) % link_node.value3 % link_node.value1 %
                                           link_node.max_download_rate % link_node.value2);
    return 0;
}

int zel_peer::send_bitfield() { return queue_task_bitfield(false); }

int zel_peer::handle_msg_bitfield(char const* data, std::size_t len) { return take_remote_bitfield(data, len, false); }

int zel_peer::broadcast_have(std::uint32_t piece) {
    bool const connected = download_state == dl_connected || download_state == dl_downloading;
    bool const in_range = piece < static_cast<std::uint32_t>(remote_bitfield.size());
    // Here -1 means that nothing was queued, which includes the case where the remote already has
    // the piece. The range test must stand before get_bit, so that get_bit is asked only about
    // indexes below the bitfield's size; with an empty bitfield every piece is refused.
    if (!(status & st_handshake_sent) || !connected || !in_range || remote_bitfield.get_bit(static_cast<int>(piece)))
        return -1;
    peer_node msg(4);
    msg.set_index(piece);
    send_queue.push_back(std::move(msg));
    return 0;
}

int zel_peer::get_kernel_info(peer_kernel_info& info) {
    peer_common::get_kernel_info(info);
    // Set after the base call so that these values stand. A stored 3 becomes 24576, and the
    // largest, 255, gives 2088960, which fits an int.
    info.remote_download_rate = static_cast<int>(link_node.value2 * 8192u);
    info.remote_upload_rate = static_cast<int>(link_node.value1 * 8192u);
    return 0;
}

int zel_peer::handle_msg(peer_node const& msg) { return dispatch(msg); }

}  // namespace libvelmora::peer
