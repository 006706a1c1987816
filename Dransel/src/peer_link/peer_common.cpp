// The common peer base: fields, the tick, properties, rate limits, the state
// bookkeeping, interest and choking, task cancels and the release of the request queue.
// The download side (allocation, the sending pass, piece receipt, time-outs, scores)
// is in peer_download.cpp, the upload side in peer_upload.cpp, the handshake time-out,
// score, release and report in peer_housekeeping.cpp.
#include "libvelmora/peer_link/peer_common.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer_link/peer_settings.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"

#include <arpa/inet.h>

#include <boost/format.hpp>

#include <cstring>
#include <memory>

namespace libvelmora::peer {

namespace {

// Drives one peer link tick by tick: the active side opens with a handshake, received packets are
// acted on, queued messages and requests go out, and last the connection itself runs. Two records
// hold the link's condition: download_state decides which messages dispatch accepts, and the
// status bits hold choke and interest for both sides. Outgoing messages wait in send_queue until
// the sending pass of a tick. State changes go through transfer_download_state and
// transfer_upload_state, so that the task's peer counts follow them. Closing only marks the link
// dl_closed, after which do_run returns -1 at once.
constexpr int peer_log = 2;  // "[peer component]"

// Upload-log record ids written here.
constexpr int ul_upload_state = 10;
constexpr int ul_net_error = 23;
constexpr int ul_closed = 24;
constexpr int ul_start_download = 26;
constexpr int ul_stop_download = 27;

// The rate a new peer's upload bucket starts with; set_rate_limit(true, ...) replaces it.
constexpr std::uint32_t initial_upload_rate = 10240000;
// Equal to the middle level of the download side, so a freshly unchoked peer is not held back as a
// slow one in allocate_subpiece_to_peer.
constexpr int init_upload_level = 50;
// Applied at every accepted unchoke, so a download limit set before that unchoke does not outlive
// it.
constexpr std::uint32_t unchoke_download_limit = 10000000;
// A floor for the download bucket of a media server: a limit below this figure lowers the steady
// rate but still lets a burst of this size through.
constexpr std::uint32_t media_server_bucket_depth = 307200;

}  // namespace

// The clock is cut to 32 bits and wraps after about 49.7 days of milliseconds. Elapsed times
// therefore have to be taken as unsigned differences, which stay right across the wrap; comparing
// two of these values directly does not.
std::uint32_t peer_common::now32() { return static_cast<std::uint32_t>(utility::run_time()); }

// Callers test this before building a line, because the arguments are costly: they format
// addresses and query the flux meters.
bool peer_common::log_on() { return logger::if_dump(peer_log); }

void peer_common::log(boost::format const& line) { logger::dump(peer_log, line); }

// The result is used as a boost::format pattern, so the tag becomes part of the pattern too and a
// percent sign in it would be read as a directive.
std::string peer_common::tagged(char const* text) const { return std::string(tag()) + text; }

// Takes over the connection and keeps the task as a raw pointer that may be null, which is why the
// methods below test it before use. Without a task the remote bitfield and the infohash are not
// filled in here.
peer_common::peer_common(connection_ptr connection_, downloader::downloader_interface_for_peer* task,
                         utility::peer_link_node const& node)
    : downloader(task), connection(std::move(connection_)), link_node(node) {
    std::uint32_t const now = now32();
    // Set back by 1000 so that a reallocation interval shorter than that has already run out: with
    // an interval of 500 and now at 5000, the gate opened after 4500.
    realloc_start_time = now - 1000;
    handshake_time = now;
    // Both times are set back so that they read as long ago. Early in the clock's life the
    // subtraction wraps, but a later unsigned difference still comes out as 100000 or 120000 plus
    // the time passed.
    choke_sent_time = now - 100000;
    interest_sent_time = now - 120000;
    if (downloader) {
        // Sized from the task's own bitfield before any message arrives, because handle_msg_have
        // ignores every index beyond the current size.
        if (remote_bitfield.empty()) remote_bitfield.resize(downloader->get_bitfield().size());
        infohash = downloader->get_infohash();
    }
    upload_bucket.set_token_generate_rate(initial_upload_rate);
}

peer_common::~peer_common() = default;

// ---- the tick ----------------------------------------------------------------------

int peer_common::do_run(int* counters, int count) {
    // A closed link does nothing more, and the caller's counters are left as they were.
    if (download_state == dl_closed) return -1;
    run_started = true;

    // Each step runs only if the one before returned 0. A positive result ends the tick early
    // without closing the link; a negative one closes it further down. Sending comes before the
    // connection's own run, so what was queued in this tick is handed over first.
    int rc = handle_init();
    if (rc == 0) rc = checked_when_dorun();
    if (rc == 0) rc = process_recv_data();
    if (rc == 0) rc = process_send_data();
    if (rc == 0) {
        // Having no connection counts as a failed step, so such a peer closes with a net error on
        // the first tick that gets this far.
        int const step = connection ? connection->do_run() : -1;
        if (step < 0) {
            // The value -2 is what selects err_net_error for the close below; other negative
            // results give err_tick_failed. A step that returned -2 itself would be reported as a
            // net error as well.
            rc = -2;
            if (logger::upload_log::if_upload(ul_net_error))
                logger::upload_log::record_log(
                    ul_net_error, boost::format("%1%|%2%|%3%|%4%|%5%") % log_addr_info() %
                                      get_peer_properties(property_download_rate) % get_last_sub_piece_time() %
                                      (downloader ? downloader->get_download_rate() : 0) %
                                      global_info::get_instance()->get_max_down_token());
            if (log_on()) log(boost::format("[close peer soon]net error|peer=%1%|") % get_address());
        } else {
            rc = step;
        }
    }
    if (rc < 0) {
        if (log_on())
            log(boost::format("[close peer]net error|peer=%1%|peertype=%2%|") % get_address() % is_media_server());
        close(rc == -2 ? err_net_error : err_tick_failed);
    }
    if (counters) {
        // The array must have exactly 32 entries. Any other size replaces the tick's result with
        // -3, but this comes after the close decision and so does not close the link.
        if (count != 32) {
            rc = -3;
        } else {
            // Adds rather than assigns, so one array can gather totals over many peers. Status
            // bits 0 to 31 each go to the entry of the same number: with bits 0 and 2 set, entries
            // 0 and 2 grow by one. The queue counts are kept in status too, so an entry is a plain
            // flag total only where its bit is a flag.
            for (int i = 0; i < 32; ++i) counters[i] += static_cast<int>((status >> i) & 1u);
        }
    }
    return rc;
}

int peer_common::handle_init() {
    // Only the active side speaks first. A passive peer stays in its state until the remote's
    // handshake arrives and answers it in handle_msg_handshake. Moving to dl_handshaking keeps the
    // handshake from being sent again on the next tick.
    if (download_state == dl_init && peer_mode == peer_mode_active) {
        if (log_on())
            log(boost::format(tagged("send handshake to peer|peer=%1%|rate=%2%|")) % get_address() %
                get_peer_properties(property_upload_rate));
        send_handshake();
        transfer_download_state(dl_handshaking);
    }
    return 0;
}

int peer_common::process_recv_data() {
    // Not reported as an error here; do_run notices the absent connection at its last step.
    if (!connection) return 0;
    std::list<net_io::net_io_packet*> packets;
    connection->recv_pkt(packets);
    if (!packets.empty()) last_recv_time = now32();
    for (net_io::net_io_packet* p : packets) {
        // The list hands over raw pointers that this loop must free. The owner is created before
        // the handler runs, so each packet is released whatever the handler does, and a null entry
        // is passed over.
        std::unique_ptr<net_io::net_io_packet> owned(p);
        // The handler's result is dropped, so one rejected message does not stop the packets
        // behind it. A handler that wants the link to end has to call close, and the tick then
        // still runs its remaining steps.
        if (owned) handle_msg(owned->msg);
    }
    return 0;
}

int peer_common::process_send_data() {
    // Requests and control messages go first, answers to the remote's requests second.
    if (process_req_queue() < 0) return -1;
    int const rc = process_resp_queue();
    // Failures are folded into -1 so that do_run cannot take them for the -2 of a failed
    // connection. A positive result is passed on and makes do_run skip the connection's run for
    // this tick.
    return rc < 0 ? -1 : rc;
}

// ---- close (the release is in peer_housekeeping.cpp) -----------------------------------

int peer_common::close(peer_error reason) {
    if (log_on()) log(boost::format(tagged("close_peer|peer=%1%|reason=%2%|")) % get_address() % reason);
    // Stored before the state change, because transfer_download_state writes last_error into its
    // log line as the reason.
    last_error = reason;
    // Queues and connection are left alone here; this only marks the state and, if the link was
    // downloading, takes it off the task's download count.
    transfer_download_state(dl_closed);
    return 0;
}

// Takes the peer out of both of the task's counts. Run it once per peer: st_am_unchoking is read
// but left set, so a second call would lower the upload count again.
void peer_common::clear_upload_download_state() {
    if (!downloader) return;
    transfer_download_state(dl_closed);
    if (status & st_am_unchoking) {
        downloader->change_peer_count(true, -1);
        if (logger::upload_log::if_upload(ul_upload_state)) {
            auto* gi = global_info::get_instance();
            logger::upload_log::record_log(ul_upload_state, boost::format("-1|%1%|%2%|%3%|%4%") % log_addr_info() %
                                                                gi->get_current_upload_peer_count() %
                                                                gi->get_spare_upload_peer_count() %
                                                                gi->current_upload_speed());
        }
    }
}

// ---- requests ------------------------------------------------------------------------

void peer_common::cancel_request(std::uint32_t index, std::uint32_t begin, std::uint32_t length, int) {
    for (auto it = send_queue.begin(); it != send_queue.end(); ++it) {
        // Index, offset and length must all agree. Stopping at the first hit is enough, since
        // add_req refuses a second request for the same block.
        if (it->type != msg_type::request || it->index() != index || it->begin() != begin || it->length() != length)
            continue;
        if (log_on())
            log(boost::format("cancel_request|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|") % index % begin %
                get_address() % get_peer_properties(property_download_rate) % req_window.get_req());
        // The window must take the request back before the erase, which destroys the node it reads
        // from.
        req_window.return_req(*it);
        erase_request(it, end_cancelled);
        return;
    }
}

int peer_common::release_req_queue(int type, int) {
    for (auto it = send_queue.begin(); it != send_queue.end();) {
        // msg_type::none empties the whole queue; any other value removes messages of that type
        // and keeps the rest in order.
        if (type != msg_type::none && it->type != type) {
            ++it;
            continue;
        }
        if (it->type == msg_type::request) {
            // The connection drops a transfer it still holds for this request; TCP
            // framings write nothing for it.
            peer_node cancel(msg_type::local_cancel);
            cancel.set_index(it->index());
            cancel.set_begin(it->begin());
            cancel.set_length(it->length());
            // Goes out for a request still waiting as well as for one already sent, since
            // req_state is not looked at here.
            if (connection) connection->send_pkt(new net_io::net_io_packet(std::move(cancel)));
            // Hands the block back to the task, which otherwise would still count it as assigned
            // to this peer.
            if (downloader) downloader->return_request(this, it->index(), it->begin(), it->length());
            if (log_on())
                log(boost::format("release_req_queue|peer=%1%|cmd=%2%|tmp_cmd=%3%|") % get_address() % type % 6);
            it = erase_request(it, end_released);
            continue;
        }
        if (log_on())
            log(boost::format("release_req_queue|peer=%1%|cmd=%2%|tmp_cmd=%3%|") % get_address() % type % it->type);
        it = send_queue.erase(it);
    }
    // The window is reset whichever type was asked for, even if nothing was removed. Calling this
    // with a type other than request or none would leave requests in the queue that the window no
    // longer counts.
    req_window.reset();
    return 0;
}

// The count kept in the status bits has to be cleared together with the queue, or the two would
// disagree.
int peer_common::release_resp_queue(int) {
    resp_queue.clear();
    set_queued_resp_count(0);
    return 0;
}

// The count lives in eight bits of status, so it is cut to 0..255: 256 would be stored as 0 and
// 260 as 4. The old field is cleared first and all other bits keep their value.
void peer_common::set_queued_req_count(std::uint32_t n) {
    status = (status & ~(std::uint64_t{0xFF} << st_queued_req_shift)) |
             (std::uint64_t{n & 0xFFu} << st_queued_req_shift);
}

void peer_common::set_queued_resp_count(std::uint32_t n) {
    status = (status & ~(std::uint64_t{0xFF} << st_queued_resp_shift)) |
             (std::uint64_t{n & 0xFFu} << st_queued_resp_shift);
}

// ---- figures ---------------------------------------------------------------------------

std::string peer_common::get_address() const {
    // The fields are converted differently: the address goes through htonl, the UDP port through
    // ntohs, and the TCP port is printed as it stands. Using one conversion for all three would
    // print wrong figures on little-endian machines.
    return (boost::format("ip:%1%,tcp port:%2%,udp port:%3%,ms:%4%,hm:%5%") %
            utility::ip2string(htonl(link_node.public_ip_)) % link_node.tcpport % ntohs(link_node.udpport) %
            link_node.peer_is_super_node() % req_window.is_hidden_ms())
        .str();
}

// Joined by a comma so that address and media server flag fill a single field in records whose
// fields are split by a bar. The address is the raw number, not dotted text.
std::string peer_common::log_addr_info() {
    return (boost::format("%1%,%2%") % link_node.public_ip_ % is_media_server()).str();
}

// Counts in thousandths, rounded down, so 1000 comes out only when every piece is set: 37 of 50
// gives 740, and 1999 of 2000 gives 999. An unknown size gives 0. The product is formed in 64 bits
// because count times 1000 can pass the 32-bit range.
std::uint32_t peer_common::have_percent() const {
    int const n = remote_bitfield.size();
    if (n <= 0) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(remote_bitfield.count()) * 1000u /
                                      static_cast<std::uint64_t>(n));
}

int peer_common::reset_peer_link_status() {
    if (!downloader) return -1;
    return downloader->reset_peer_link_status(link_node.peer_id.peer_id_string(), link_node.peer_type,
                                              link_node.priority);
}

// Asking for a rate also refreshes the field that caches it, which is why this method is not
// const. An unknown property gives 0, which the caller cannot tell from a real zero.
int peer_common::get_peer_properties(properties_type property) {
    switch (property) {
    case property_marks: return static_cast<int>(marks);
    case property_peer_mode: return peer_mode;
    // Reads as no free slots while the reallocation interval is running. This is how
    // set_realloc_interval holds back allocation without touching the window.
    case property_free_req_slots: return if_can_call_alloc() ? req_window.get_alloc_req() : 0;
    case property_upload_rate:
        upload_rate = upload_flux.get_average_flux();
        return static_cast<int>(upload_rate);
    case property_supplier_class: return supplier_class;
    case property_total_req_count: return static_cast<int>(req_window.get_total_req_count());
    case property_download_rate:
        download_rate = download_flux.get_average_flux();
        return static_cast<int>(download_rate);
    case property_download_rate_limit: return static_cast<int>(download_rate_limit);
    case property_peak_download_rate:
        peak_download_rate = download_flux.get_max_flux();
        return static_cast<int>(peak_download_rate);
    case property_upload_level: return upload_level;
    case property_peer_kind: return peer_kind;
    }
    return 0;
}

int peer_common::get_kernel_info(peer_kernel_info& info) {
    info.am_unchoking = status & st_am_unchoking;
    info.handshake_received = status & st_handshake_received;
    info.bitfield_received = status & st_bitfield_received;
    info.peer_interested = status & st_peer_interested;
    info.am_interested = status & st_am_interested;
    info.am_not_interested = status & st_am_not_interested;
    info.unchoke_waited = status & st_unchoke_waited;
    info.downloading = status & st_downloading;
    info.handshake_sent = status & st_handshake_sent;
    info.req_count = static_cast<std::uint32_t>(req_window.get_req());
    info.slide_win = static_cast<std::uint32_t>(req_window.get_slide_win());
    info.download_state = static_cast<std::uint32_t>(download_state);
    info.last_piece_index = last_piece_index;
    info.choke_received_time = choke_received_time;
    info.have_percent = have_percent();
    info.handshake_time = handshake_time;
    info.choke_sent_time = choke_sent_time;
    info.interest_sent_time = interest_sent_time;
    info.last_sub_piece_time = get_last_sub_piece_time();
    info.upload_bytes = get_upload_bytes();
    info.download_bytes = get_download_bytes();
    // Derived from the absence of a choke, not from a received unchoke, so it is true whenever the
    // choked bit is clear.
    info.peer_unchoked = !(status & st_peer_choked);
    return 0;
}

int peer_common::set_rate_limit(bool upload, int bytes_per_second) {
    // Zero is refused and the old limit stays, so it cannot be used to stop or to free a transfer.
    // A negative value passes and is read as a very large unsigned rate.
    if (bytes_per_second == 0) return -1;
    auto rate = static_cast<std::uint32_t>(bytes_per_second);
    if (upload) {
        // A remote that holds little gets twice the rate until it catches up. The setting is
        // compared with thousandths: a value of 50 would double the rate for remotes below 5
        // percent.
        if (have_percent() < static_cast<std::uint32_t>(settings::zel_startup_percent())) rate *= 2;
        if (log_on())
            log(boost::format("[limit peer upload rate]peer_upload_rate|peer=%1%|upload_rate=%2%|") % get_address() %
                rate);
        upload_bucket.set_token_generate_rate(rate);
        return 0;
    }
    download_rate_limit = rate;
    download_bucket.set_token_generate_rate(rate);
    if (is_media_server() && rate < media_server_bucket_depth) download_bucket.set_bucket_depth(media_server_bucket_depth);
    return 0;
}

// The interval counts from this call, so a repeated call starts the wait afresh. Zero opens the
// allocation gate at once.
int peer_common::set_realloc_interval(std::uint32_t ms) {
    if (log_on()) log(boost::format("[peer]set time interval|peer=%1%|interval=%2%|") % get_address() % ms);
    realloc_start_time = now32();
    realloc_interval = ms;
    return 0;
}

int peer_common::set_ctl_cmd(int cmd, int arg) {
    switch (cmd) {
    case 0: choke_remote(); break;
    // Accounting comes before the message here, as it has to; transfer_upload_state explains why.
    case 1:
        transfer_upload_state(true);
        send_choke_or_unchoke(true);
        break;
    case 2: cancel_download(arg); break;
    case 3: send_interest(); break;
    // Unknown commands are ignored and still give 0, so the result does not show whether anything
    // was done.
    default: break;
    }
    return 0;
}

// ---- state bookkeeping ------------------------------------------------------------------

int peer_common::transfer_download_state(int new_state) {
    int const old_state = download_state;
    download_state = new_state;
    int result = 0;
    // Only the edge into dl_downloading raises the task's count, and only the edge out of it
    // lowers it. Going connected, downloading, downloading, closed returns 0, 1, 0 and -1 in turn,
    // so the count balances however often a state is set again.
    if (new_state == dl_downloading && old_state != dl_downloading) {
        result = 1;
        if (downloader) downloader->change_peer_count(false, 1);
        // Both rates are read even with logging off, which also refreshes their cached fields at
        // this moment.
        int const rate = get_peer_properties(property_download_rate);
        int const peak = get_peer_properties(property_peak_download_rate);
        if (logger::upload_log::if_upload(ul_start_download))
            logger::upload_log::record_log(ul_start_download, boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") %
                                                                  log_addr_info() % rate % peak %
                                                                  get_last_sub_piece_time() % last_error %
                                                                  get_download_bytes() % link_node.priority);
        if (log_on())
            log(boost::format("|new unchoke peer|get download peer count|peer=%1%|increase=1|peer_rate=%2%|"
                              "max_peer_rate=%3%|last_subpiece_time=%4%|last_error=%5%|down_bytes=%6%|priority=%7%|") %
                get_address() % rate % peak % get_last_sub_piece_time() % last_error % get_download_bytes() %
                link_node.priority);
    } else if (old_state == dl_downloading && new_state != dl_downloading) {
        result = -1;
        if (downloader) downloader->change_peer_count(false, -1);
        int const rate = get_peer_properties(property_download_rate);
        int const peak = get_peer_properties(property_peak_download_rate);
        if (logger::upload_log::if_upload(ul_stop_download))
            logger::upload_log::record_log(
                ul_stop_download, boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%") % log_addr_info() % rate % peak %
                                      get_last_sub_piece_time() % last_error % get_download_bytes() %
                                      link_node.priority % (downloader ? downloader->get_slide_window_start() : 0));
        if (log_on())
            log(boost::format("|stop peer|get download peer count|peer=%1%|increase=-1|peer_rate=%2%|"
                              "max_peer_rate=%3%|last_subpiece_time=%4%|last_error=%5%|down_bytes=%6%|priority=%7%|"
                              "kx_peer_type=%8%|") %
                get_address() % rate % peak % get_last_sub_piece_time() % last_error % get_download_bytes() %
                link_node.priority % supplier_class);
    }
    // Closing twice is possible, for instance when a handler and then the tick both call close;
    // the record is written for the first one only.
    if (new_state == dl_closed && old_state != dl_closed && logger::upload_log::if_upload(ul_closed))
        logger::upload_log::record_log(ul_closed, boost::format("%1%|%2%|%3%|%4%|%5%") % log_addr_info() %
                                                      get_peer_properties(property_download_rate) %
                                                      get_last_sub_piece_time() %
                                                      (downloader ? downloader->get_download_rate() : 0) %
                                                      global_info::get_instance()->get_max_down_token());
    if (log_on())
        log(boost::format("|transfer_download_state|old_state=%1%|new_state=%2%|result=%3%|peer=%4%|reason=%5%|") %
            old_state % new_state % result % get_address() % last_error);
    return result;
}

// Reports a change to the task but leaves st_am_unchoking as it is; send_choke_or_unchoke sets
// that bit afterwards. The order matters: with the bit already set, an unchoke would give a delta
// of 0 and the peer would be missed in the upload count. Repeating the present state changes
// nothing.
int peer_common::transfer_upload_state(bool unchoke) {
    bool const counted = status & st_am_unchoking;
    int delta = 0;
    if (unchoke && !counted) delta = 1;
    if (!unchoke && counted) delta = -1;
    if (delta == 0) return 0;
    if (downloader) downloader->change_peer_count(true, delta);
    if (logger::upload_log::if_upload(ul_upload_state)) {
        auto* gi = global_info::get_instance();
        logger::upload_log::record_log(ul_upload_state, boost::format("%1%|%2%|%3%|%4%|%5%") % delta % log_addr_info() %
                                                            gi->get_current_upload_peer_count() %
                                                            gi->get_spare_upload_peer_count() %
                                                            gi->current_upload_speed());
    }
    return 0;
}

// ---- interest and choking ------------------------------------------------------------------

void peer_common::queue_msg(int type) { send_queue.emplace_back(type); }

int peer_common::check_if_download() {
    if (download_state == dl_downloading) return 0;
    // Without the remote's bitfield the task cannot judge whether the peer has anything useful.
    if (!(status & st_bitfield_received) || !downloader) return 0;
    // A zel_peer writes these lines untagged, a bt_peer with its tag.
    std::string const prefix = peer_kind == 2 ? tag() : "";
    // The task's answer steers the link: 0 sends interest, -1 refuses, and -2 matters only if the
    // remote holds every piece. Any other value leaves the link as it is.
    int const rc = downloader->if_download(this);
    if (rc == 0) {
        if (log_on())
            log(boost::format(prefix + "[hope download]send interest to peer|peer=%1%|rate=%2%|") % get_address() %
                get_peer_properties(property_upload_rate));
        send_interest();
        return 0;
    }
    if (rc == -1) {
        if (log_on())
            log(boost::format(prefix + "[hope download]deny to send interest to peer|peer=%1%|rate=%2%|mgmt_rc=%3%|") %
                get_address() % get_peer_properties(property_upload_rate) % rc);
        // A refused media server is closed, while a refused ordinary peer stays connected and may
        // still be uploaded to. The result is 0 in both cases, so a caller has to look at
        // download_state to notice the close.
        if (is_any_media_server()) {
            if (log_on()) log(boost::format("[check download]close peer super node close|peer=%1%|") % get_address());
            close(err_media_server_refused);
            reset_peer_link_status();
        }
        return 0;
    }
    // The remote is complete and the task wants nothing from it, so neither side has a use for the
    // link. This is the one path that returns -1.
    if (rc == -2 && have_percent() == 1000) {
        if (log_on()) log(boost::format("[check download][close peer have percent 1000|peer=%1%|") % get_address());
        close(err_remote_has_all);
        link_node.connect_count = 0;
        return -1;
    }
    return 0;
}

int peer_common::send_interest() {
    std::uint32_t const now = now32();
    std::uint32_t const d = now - interest_sent_time;
    // Interest is repeated only after the interval has passed. If the peer is not marked
    // interested, as after a choke or a cancel, it goes out at once however recent the last one
    // was.
    if ((status & st_am_interested) && d <= static_cast<std::uint32_t>(settings::interest_resent_interval())) {
        if (log_on())
            log(boost::format(tagged("has send interest|peer=%1%|last_interest_interval=%2%|")) % get_address() % d);
        return 0;
    }
    queue_msg(msg_type::interested);
    set_status(st_am_interested);
    clear_status(st_am_not_interested);
    interest_sent_time = now;
    if (log_on()) {
        std::string const prefix = peer_kind == 2 ? tag() : "";
        log(boost::format(prefix + "send interest|last_interest_interval=%1%|now=%2%|peer=%3%|percent=%4%|down=%5%|"
                                   "up=%6%|downbytes=%7%|upbytes=%8%|remotedown=%9%|") %
            d % utility::time_string() % get_address() % have_percent() % get_peer_properties(property_download_rate) %
            get_peer_properties(property_upload_rate) % get_download_bytes() % get_upload_bytes() %
            remote_download_rate());
    }
    return 0;
}

// Clearing st_downloading is what stops allocate_subpiece_to_peer from giving this peer more work.
// Clearing st_am_interested lets the next send_interest go out without waiting, although the time
// stamp is renewed here.
int peer_common::send_not_interest() {
    queue_msg(msg_type::not_interested);
    interest_sent_time = now32();
    clear_status(st_am_interested | st_downloading);
    set_status(st_am_not_interested);
    return 0;
}

int peer_common::send_choke_or_unchoke(bool unchoke) {
    queue_msg(unchoke ? msg_type::unchoke : msg_type::choke);
    // A choke or unchoke of the peer choice supersedes an overrun's answer.
    overrun_state = overrun_none;
    // The two bits are kept opposite: one is set and the other cleared in both branches.
    if (unchoke) {
        set_status(st_am_unchoking);
        clear_status(st_am_choking);
    } else {
        clear_status(st_am_unchoking);
        set_status(st_am_choking);
    }
    choke_sent_time = now32();
    if (log_on())
        log(boost::format(tagged(unchoke ? "send unchoke to peer|peer=%1%|rate=%2%|"
                                         : "send choke to peer|peer=%1%|rate=%2%|")) %
            get_address() % get_peer_properties(property_upload_rate));
    return 0;
}

int peer_common::choke_remote() {
    if (log_on()) log(boost::format(tagged("begin to send choke to peer|peer=%1%|")) % get_address());
    // Answers still queued are dropped first, so that no data follows the choke from this queue.
    // The choke is queued even if the remote was choked already.
    release_resp_queue();
    transfer_upload_state(false);
    send_choke_or_unchoke(false);
    return 0;
}

int peer_common::handle_msg_interested() {
    if (log_on())
        log(boost::format(tagged("receive interest from peer|peer=%1%|rate=%2%|")) % get_address() %
            get_peer_properties(property_upload_rate));
    set_status(st_peer_interested);
    clear_status(st_peer_not_interested);
    // A remote that is already unchoked needs no answer, and the task is not asked again.
    if (status & st_am_unchoking) return 0;
    // A refusal, or having no task, is answered with an explicit choke, so the remote learns the
    // result either way. The upload count does not move then, since the peer was not counted.
    bool const ok = downloader && downloader->if_upload(this);
    transfer_upload_state(ok);
    send_choke_or_unchoke(ok);
    if (ok && log_on()) log(boost::format(tagged("begin to send unchoke to peer|peer=%1%|")) % get_address());
    return 0;
}

int peer_common::handle_msg_uninterested() {
    if (log_on())
        log(boost::format(tagged("receive uninterest from peer|peer=%1%|rate=%2%|")) % get_address() %
            get_peer_properties(property_upload_rate));
    set_status(st_peer_not_interested);
    clear_status(st_peer_interested);
    // A remote that wants nothing gives up its upload place at once.
    return choke_remote();
}

int peer_common::handle_msg_choke() {
    if (log_on())
        log(boost::format(tagged("receive choke from peer|peer=%1%|rate=%2%|")) % get_address() %
            get_peer_properties(property_upload_rate));
    // For a peer whose unchoke was put on hold this ends the wait and also clears
    // st_am_not_interested. The choked bit cleared here is set again just below.
    if (status & st_unchoke_waited)
        clear_status(st_unchoke_waited | st_am_interested | st_am_not_interested | st_peer_choked | st_downloading);
    // With interest cleared, a later unchoke is ignored until send_interest has run again.
    clear_status(st_am_interested | st_downloading);
    set_status(st_peer_choked);
    choke_received_time = now32();
    transfer_download_state(dl_connected);
    // The requests go back to the task, so other peers can fetch those blocks while this one
    // chokes.
    release_req_queue(msg_type::request);
    return 0;
}

int peer_common::handle_msg_unchoke() {
    // An unchoke that was not asked for is ignored and starts no download.
    if (!(status & st_am_interested)) return 0;
    // Media servers start at once, whatever the task says. Any other peer needs the task's
    // consent; without it only st_unchoke_waited records that the remote is ready, and no requests
    // are allocated.
    if ((downloader && downloader->if_join_new_peer()) || is_any_media_server()) {
        init_msg_unchoke();
        return 0;
    }
    set_status(st_unchoke_waited);
    if (log_on()) log(boost::format(tagged("receive unchoke waited from peer|peer=%1%|")) % get_address());
    return 0;
}

int peer_common::init_msg_unchoke() {
    set_status(st_downloading);
    clear_status(st_peer_choked | st_unchoke_waited);
    transfer_download_state(dl_downloading);
    // The field records the last choke or unchoke, not chokes alone.
    choke_received_time = now32();
    // Lifts a pause left by an earlier window time-out, so allocation may begin on the next tick.
    set_realloc_interval(0);
    set_rate_limit(false, static_cast<int>(unchoke_download_limit));
    req_window.set_slide_win(settings::first_time_alloc_sub_bit_count());
    // A zero or negative setting keeps whatever time-out the window has.
    int const time_out = settings::first_time_sub_bit_time_out();
    if (time_out > 0) req_window.set_time_out(static_cast<std::uint64_t>(time_out));
    upload_level = init_upload_level;
    if (log_on()) log(boost::format(tagged("receive unchoke 1 from peer|peer=%1%")) % get_address());
    return 0;
}

int peer_common::handle_msg_have(peer_node const& msg) {
    std::uint32_t const index = msg.index();
    // An index outside the bitfield is dropped, since it comes from the remote and would write
    // past the end. Only the bit is set: whether to show interest is not reconsidered here.
    if (index < static_cast<std::uint32_t>(remote_bitfield.size())) remote_bitfield.set_bit(static_cast<int>(index));
    return 0;
}

int peer_common::cancel_download(int reason) {
    // Set before the state change, which logs it as the reason; calculate_regular_supplier later
    // grades the peer by it.
    last_error = reason;
    // Only a link that is past its handshake moves back to "connected"; a closed or
    // starting link keeps its state.
    if (download_state == dl_downloading || download_state == dl_connected) transfer_download_state(dl_connected);
    release_req_queue(msg_type::request);
    send_not_interest();
    if (log_on())
        log(boost::format(dl_prefix() + "|cancel_download|reason=%1%|reason=%2%|peer=%3%|rate=%4%|rq=%5%|") % reason % reason %
            get_address() % get_peer_properties(property_download_rate) % req_window.get_req());
    return 0;
}

// ---- connection start, shared by both kinds ---------------------------------------------

int peer_common::queue_task_bitfield(bool skip_empty) {
    if (!downloader) return 0;
    utility::bitfield const& mine = downloader->get_bitfield();
    int const n = mine.size();
    // An empty bitfield means the piece count is not known yet. The caller chooses between sending
    // nothing and sending a bitfield message with no payload.
    if (n == 0 && skip_empty) return 0;
    // Rounded up to whole bytes: 10 pieces take 2 bytes, 16 take 2 and 17 take 3.
    queue_with_payload(msg_type::bitfield, mine.data(), static_cast<std::size_t>((n + 7) / 8));
    if (log_on())
        log(boost::format(tagged("send bitfield to peer|peer=%1%|rate=%2%|")) % get_address() %
            get_peer_properties(property_upload_rate));
    return 0;
}

int peer_common::take_remote_bitfield(char const* data, std::size_t len, bool ignore_unknown) {
    int const n = downloader ? downloader->get_bitfield().size() : 0;
    // Leaves st_bitfield_received unset, so check_if_download goes on holding back until a usable
    // bitfield arrives.
    if (n == 0 && ignore_unknown) return 0;
    // The length is checked against the task's piece count, not against the remote's claim. For 10
    // pieces exactly 2 bytes are accepted; another length means the two sides disagree about the
    // content, and the link is closed. This also bounds the read in assign.
    if (len != static_cast<std::size_t>((n + 7) / 8)) {
        close(err_bad_bitfield);
        return -1;
    }
    set_status(st_bitfield_received);
    if (n > 0 && data) remote_bitfield.assign(data, n);
    if (log_on())
        log(boost::format(tagged("recv bitfield from peer|peer=%1%|rate=%2%|bittotal=%3%|bitset=%4%|")) %
            get_address() % get_peer_properties(property_upload_rate) % remote_bitfield.size() %
            remote_bitfield.count());
    // Has to follow the setting of st_bitfield_received, without which it would return at once.
    check_if_download();
    return 0;
}

int peer_common::handle_msg_handshake(char const* data, std::size_t len) {
    // A wrong length leaves the state untouched, so the link stays in its handshake phase.
    if (!handshake_length_ok(len)) return -1;
    handshake_time = now32();
    if (parse_handshake(data, len) == -1) return -1;
    if (log_on())
        log(boost::format(tagged("receive handshake from peer|peer=%1%|rate=%2%|")) % get_address() %
            get_peer_properties(property_upload_rate));
    // The passive side answers only after the remote's handshake has been accepted, and before the
    // bitfield, because the peer protocol expects the handshake first.
    if (peer_mode == peer_mode_passive) {
        if (log_on())
            log(boost::format(tagged("send handshake to peer|peer=%1%|rate=%2%|")) % get_address() %
                get_peer_properties(property_upload_rate));
        send_handshake();
    }
    send_bitfield();
    // A BitTorrent link sends its DHT port and extension handshakes here once the
    // extension protocol runs on these peers; until then nothing more is sent.
    transfer_download_state(dl_connected);
    return 0;
}

int peer_common::dispatch(peer_node& msg) {
    switch (download_state) {
    case dl_init:
    case dl_handshaking:
        // Until the handshake is done anything else is dropped without an error, so no handler
        // below runs for a remote that has not introduced itself.
        if (msg.type != msg_type::handshake) return 0;
        // An absent payload or a length that is not positive becomes 0, so a negative int does not
        // turn into a huge size_t.
        return handle_msg_handshake(msg.payload, msg.payload && msg.payload_len > 0 ? msg.payload_len : 0);
    case dl_connected:
    case dl_downloading:
        switch (msg.type) {
        case msg_type::choke: return handle_msg_choke();
        case msg_type::unchoke: return handle_msg_unchoke();
        case msg_type::interested: return handle_msg_interested();
        case msg_type::not_interested: return handle_msg_uninterested();
        case msg_type::have: return handle_msg_have(msg);
        case msg_type::bitfield:
            return take_remote_bitfield(msg.payload, msg.payload && msg.payload_len > 0 ? msg.payload_len : 0,
                                        peer_kind == 2);
        // Pieces, requests and also a second handshake end up here, for the peer kind to deal
        // with.
        default: return handle_other(msg);
        }
    case dl_closed: return -1;
    default: return 0;
    }
}

// The bytes are copied, so the caller's buffer, such as the task's live bitfield, may change
// before the message goes out. The copy is handed to the message and not freed here. With n at 0
// the message carries no payload.
void peer_common::queue_with_payload(int type, char const* bytes, std::size_t n) {
    peer_node msg(type);
    if (n > 0) {
        char* buf = new char[n];
        std::memcpy(buf, bytes, n);
        msg.attach_payload(buf, static_cast<int>(n));
    }
    send_queue.push_back(std::move(msg));
}

// The caller must supply at least 20 readable bytes. The size test comes first, so a link without
// a full 20-byte hash matches nothing and the comparison does not read past the stored one.
bool peer_common::is_own_infohash(char const* info_hash) const {
    return infohash.size() == 20 && std::memcmp(info_hash, infohash.data(), 20) == 0;
}

}  // namespace libvelmora::peer
