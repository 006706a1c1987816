// `peer_common`: what both kinds of connected peer share (own protocol and media
// servers in zel_peer.hpp, BitTorrent in bt_peer.hpp) — the per-peer fields and status
// bits, the per-tick cycle (start, checks, receive, send, the connection's step),
// address texts, properties, rate limits, the download/upload state bookkeeping, interest
// and choking, the download side (request tokens, sub-piece allocation, the request
// queue and its sending pass, piece receipt, request time-outs, the supplier scores and
// the upload level a peer earns by answering fast), the upload side (the remote's
// requests in the response queue, one served piece per tick against upload tokens),
// the per-tick checks (keep-alive, handshake time-out), the score, and the release with
// its statistics report. Also `create_peer`, which makes the peer object for an
// established connection.
//
// Every request the task hands a peer (add_req) ends in exactly one way: answered by
// its piece, overtaken by a later answer, late, timed out with its window, cancelled by
// the task, or released with the queue; all but the first and the task's own cancel go
// back to the task (return_request).
//
// Every outgoing message is a peer_node appended to the send queue; the sending walk
// hands it to the connection. Times are the low 32 bits of engine run-time
// milliseconds (utility::run_time).
//
// Threads: every operation runs on the scheduler thread (the download manager's
// worker); no locks. The connection is shared with network I/O, which guards its own
// queues.
#pragma once

#include "libvelmora/downloader/downloader_interface_for_peer.hpp"
#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/peer_link/req_mgmt.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/peer/peer_node.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility/flux.hpp"
#include "libvelmora/utility/timer.hpp"

#include <boost/format/format_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace libvelmora::peer {

using connection_ptr = boost::shared_ptr<net_io::net_io_connection_handler>;

// Link states (`download_state`).
enum download_state_type : int {
    dl_init = 1,         // created; an active peer sends its handshake at its first tick
    dl_handshaking = 2,  // our handshake is queued, the remote's awaited
    dl_connected = 3,    // both handshakes done; not downloading
    dl_downloading = 4,  // unchoked and admitted by the task as a downloading peer
    dl_closed = 5,       // closed; skipped by do_run until released
};

// Bits of the status word.
enum status_bits : std::uint32_t {
    st_am_interested = 1u << 0,
    st_am_not_interested = 1u << 1,
    st_downloading = 1u << 2,
    st_peer_choked = 1u << 3,
    st_bitfield_received = 1u << 4,
    st_handshake_received = 1u << 5,
    st_unchoke_waited = 1u << 6,
    st_peer_interested = 1u << 8,
    st_peer_not_interested = 1u << 9,
    st_am_unchoking = 1u << 10,
    st_am_choking = 1u << 11,
    st_handshake_sent = 1u << 14,
    st_queued_req_shift = 16,  // bits 16-23: request messages in the send queue
    st_queued_resp_shift = 24, // bits 24-31: entries of the response queue
};

// Close reasons this component raises, and one of the scheduler's that it weighs (the
// scheduler adds its own).
enum peer_error_code : int {
    err_request_time_out = 2,  // the request window stayed silent
    err_handshake_time_out = 3,
    // Set by the peer choice, weighed by the regular supplier score: downloading was
    // stopped as the peer sent nothing after its unchoke, or left us waiting for one.
    err_stopped_no_request = 11,
    err_net_error = 13,
    err_media_server_refused = 16,
    err_remote_has_all = 17,
    err_tick_failed = 21,
    err_handshake_refused = 23,
    err_bad_bitfield = 24,
    err_self_connection = 25,
    // The remote sent nothing, not even a keep-alive, for two keep-alive periods.
    err_silent_link = 32,
};

class peer_common : public peer_interface {
public:
    peer_common(connection_ptr connection, downloader::downloader_interface_for_peer* task,
                utility::peer_link_node const& node);
    ~peer_common() override;
    peer_common(peer_common const&) = delete;
    peer_common& operator=(peer_common const&) = delete;

    // ---- peer_interface ------------------------------------------------------------
    // One tick: start, checks, receive, send, the connection's step; then adds the 32
    // status bits to `counters` (-3 when `count` is not 32). -1 for a closed peer.
    int do_run(int* counters, int count) override;
    // Sends the peer report (a peer that ran at least one tick), gives back the counts
    // and requests, drops the responses, releases the connection and deletes the peer.
    // Without a task the steps that need one are skipped; the rest always happens.
    int release() override;
    // Keeps the reason and moves to state 5; touches neither queues nor connection.
    int close(peer_error reason) override;
    // Queues a request for one sub-piece the task allocated: 1, or -1 when the same
    // request is already queued or in flight (nothing changes).
    int add_req(std::uint32_t index, std::uint32_t begin, std::uint32_t length) override;
    // Drops the first queued or sent request with these fields (nothing is sent, nothing
    // goes back to the task: it asked).
    void cancel_request(std::uint32_t index, std::uint32_t begin, std::uint32_t length, int reason) override;
    int broadcast_have(std::uint32_t piece) override { return 0; }
    // The peer's score (lower is better), kept in `marks`.
    std::uint32_t calculate_marks() override;
    utility::bitfield const& get_bitfield() const override { return remote_bitfield; }
    utility::peer_link_node const& get_link_node() const override { return link_node; }
    int get_kernel_info(peer_kernel_info& info) override;
    // Properties 3 and 6 bring their meters up to date.
    int get_peer_properties(properties_type property) override;
    int set_rate_limit(bool upload, int bytes_per_second) override;
    // 0 choke, 1 unchoke without asking the task, 2 cancel the download (arg: reason),
    // 3 declare interest; others ignored. 0.
    int set_ctl_cmd(int cmd, int arg) override;
    int set_realloc_interval(std::uint32_t ms) override;
    void set_piece_len(std::uint32_t bytes) override { piece_len = bytes; }

    // ---- slots of both kinds ----------------------------------------------------------
    virtual int send_handshake() = 0;
    // A received message. Not const: a piece's payload is handed on to the task.
    virtual int handle_msg(peer_node& msg) = 0;
    // A message made for the call.
    int handle_msg(peer_node&& msg) { return handle_msg(msg); }
    // The per-tick sending pass: the window time-out when the window stayed silent;
    // otherwise allocation, then the walk over the send queue (control messages leave
    // at once, queued requests while the window has room and a token is granted,
    // in-flight requests get the late check). 0.
    virtual int process_req_queue();
    // Serves at most one queued request of the remote per tick: drops bad ones, reads
    // the block and queues its piece when an upload token (or the start exemption)
    // allows. 0.
    virtual int process_resp_queue();
    // The per-tick checks of each kind (keep-alive, handshake time-out); -1 ends the tick.
    virtual int checked_when_dorun() = 0;
    // An active link whose remote has not answered our handshake within
    // `handshake_timeout` seconds: `last_error` 3, state 5, -1. Otherwise 0.
    int check_time_out();
    // Puts the task's candidate record of this peer back to its first link state.
    virtual int reset_peer_link_status();

    // ---- shared behaviour ---------------------------------------------------------------
    int transfer_download_state(int new_state);
    int transfer_upload_state(bool unchoke);
    int check_if_download();
    int send_interest();
    int send_not_interest();
    int send_choke_or_unchoke(bool unchoke);
    int choke_remote();
    int handle_msg_choke();
    int handle_msg_unchoke();
    int handle_msg_interested();
    int handle_msg_uninterested();
    int init_msg_unchoke();
    int handle_msg_have(peer_node const& msg);
    int cancel_download(int reason);

    // ---- upload side --------------------------------------------------------------------
    // A request of the remote: queued while we unchoke it and the queue holds at most
    // `conmax_resp_count` entries; else ignored. A kind that answers an overrun
    // (answers_overrun) marks it: once the queue has drained, the remote is choked and,
    // after `overrun_unchoke_hold_ms`, unchoked again, so it knows every request beyond
    // the queue was dropped and asks again. Requests between that choke and the unchoke
    // are ignored. 0.
    int handle_msg_request(peer_node const& req);
    // The most requests the response queue takes: `conmax_resp_count` + 1.
    static int response_queue_size();
    // How long the choke that answers an overrun stands before the unchoke, so that
    // requests the remote sent before it saw the choke arrive while it stands.
    static constexpr std::uint32_t overrun_unchoke_hold_ms = 100;
    // Upload tokens from the engine's, the task's and this peer's upload buckets, all or
    // nothing: `bytes`, or 0.
    std::uint32_t get_upload_token(std::uint32_t bytes);
    // Returns upload tokens to the same three buckets.
    void give_back_upload_token(std::uint32_t bytes);

    // ---- the report -----------------------------------------------------------------------
    // The value record of the "/vnoV/peer" report, 13 fields joined by "|" (a byte
    // string: a BitTorrent peer id goes in raw).
    std::string peer_report_value();

    // ---- download side ----------------------------------------------------------------
    // The allocation gate: open when no interval is set or it has run out.
    bool if_can_call_alloc() const;
    // Charges one request token (16384) to the engine's, the task's and this peer's
    // download buckets for a message of type 6, all or nothing; other types pass. Non-zero
    // when granted.
    int get_download_token(int type);
    // Returns download tokens to the three buckets.
    void give_back_token_for_pieces(std::uint32_t bytes);
    // How many request tokens are there now (each taken, the caller gives them back);
    // -1: allocate nothing now.
    virtual int get_token_for_pieces() = 0;
    // Asks the task for as many sub-pieces as the token probe allows. 0.
    virtual int allocate_subpiece_to_peer();
    // A received piece (type 7): matched to its request, written to the task, counted;
    // older requests it overtook are given up. A piece no request of this peer asks for
    // is counted and dropped, never written. A written block's payload is handed to the
    // task (the node is left without it), so storage can keep it without a copy. 0.
    virtual int handle_msg_piece(peer_node& piece);
    // Window and time-out from the measured interval between sub-pieces. 0.
    virtual int update_slide_win_time_out() = 0;
    // The silent window: defers once for requests far from the read position, else gives
    // every request back, resets the window and closes the allocation gate. 0.
    int handle_bit_time_out();
    // Scores a peer that sends us data (sets marks and supplier class).
    int calculate_vital_supplier(int base);
    // Scores another peer with pieces we want.
    int calculate_regular_supplier(int base);
    // Grades the peer by its interval between sub-pieces (after every answered request).
    void set_upload_level();

    // How each request handed to this peer ended (counted per kind).
    enum request_end : int {
        end_answered = 0,
        end_overtaken,
        end_late,
        end_window_time_out,
        end_cancelled,
        end_released,
        request_end_kinds,
    };
    // Every message of that type (-1: every message) leaves the send queue; requests go
    // back to the task with a local cancel to the connection. Then the window resets.
    int release_req_queue(int type, int unused = 0);
    // Empties the response queue. 0.
    int release_resp_queue(int unused = 0);

    // "ip:..,tcp port:..,udp port:..,ms:..,hm:.." for log lines.
    std::string get_address() const;
    // "<raw 32-bit address>,<media server>" for upload-log records.
    std::string log_addr_info();
    // The remote's share of pieces, per mille (0 for an empty bitfield).
    std::uint32_t have_percent() const;
    int get_last_error() const { return last_error; }
    void set_last_error(int e) { last_error = e; }
    std::uint64_t get_download_bytes() { return download_flux.get_total_len(0); }
    std::uint64_t get_upload_bytes() { return upload_flux.get_total_len(0); }
    std::uint32_t get_last_sub_piece_time() const {
        return static_cast<std::uint32_t>(req_window.get_last_sub_piece_time());
    }

    // The request window (the peer-wire fuzz target checks it after every message).
    req_mgmt& get_req_window() { return req_window; }

protected:
    // "[peer]" or "[bt_peer]", the tag of this kind's log lines.
    virtual char const* tag() const = 0;
    // Own protocol: a media server, shown or hidden (the request window's flag).
    virtual bool is_any_media_server() { return false; }
    // The remote's advertised current download rate in bytes per second (own protocol).
    virtual std::uint32_t remote_download_rate() const { return 0; }
    // Upload tokens one served piece costs (a block plus this framing's piece header).
    virtual std::uint32_t upload_token_size() const = 0;
    // Whether this kind answers requests beyond the response queue with a choke and an
    // unchoke (BitTorrent, whose peers learn the queue's size from the extended
    // handshake) rather than dropping them unseen (own protocol: they expire).
    virtual bool answers_overrun() const { return false; }
    // The overrun's steps, run by the serving pass: the choke once the queue has
    // drained, the unchoke once the choke has stood its hold.
    void step_overrun_answer();
    // The kind an upload is counted under in `upload_flux`: 1 media server, 2 other peer.
    virtual std::int32_t upload_flux_kind() { return 2; }
    // The report's peer kind (1 media server, 2 own-protocol peer, 3 BitTorrent) and the
    // remote's peer id as the report carries it.
    virtual int report_kind() = 0;
    virtual std::string report_peer_id() const = 0;
    // Sends the "/vnoV/peer" report and its upload-log record.
    void send_peer_report();
    // Removes the response queue entry at `it`, lowering the queued count.
    std::list<peer_node>::iterator erase_response(std::list<peer_node>::iterator it);
    std::uint32_t queued_resp_count() const { return static_cast<std::uint32_t>(status >> st_queued_resp_shift) & 0xFFu; }

    // One request token: the bytes of one sub-piece.
    static constexpr std::uint32_t request_token = 16384;
    // Sends one request: 0 sent (or merged), -1 held back for want of a token.
    virtual int send_req(peer_node& req) = 0;
    // Hooks of the sending pass: before the walk, after it.
    virtual void begin_request_pass() {}
    virtual void end_request_pass() {}
    // In-flight requests of this kind are dropped when late.
    virtual bool late_check_applies() { return true; }
    // What a received piece tells this kind before it is matched (window hints).
    virtual void on_piece_arrival(peer_node const& piece) = 0;
    // The probe found tokens (f > 0) / none (f == 0).
    virtual void on_tokens_probed(int f) {}
    virtual void on_no_tokens_probed() {}
    // "[bt_peer]" for the BitTorrent peer's download log lines, "" for the own peer's.
    std::string dl_prefix() const;
    // Asks the task for n sub-pieces (it calls add_req for each).
    void alloc_requests(std::uint32_t n);
    // The log line of a request held back for want of a token.
    void log_token_refused(peer_node const& req);
    // The request went out: state 1 and send time, the life total, the send logs.
    void request_sent(peer_node& req, char const* log_text);
    // Hands a copy of a request (type, index, begin, length) to the connection.
    void send_request_copy(int type, std::uint32_t index, std::uint32_t begin, std::uint32_t length);
    // Drops the in-flight request at `it` when it is overdue: true (erased, given back).
    bool drop_if_late(std::list<peer_node>::iterator it);
    // Gives up in-flight requests sent more than 2000 ms before `answered_send_time`.
    void release_overtaken(std::uint32_t answered_send_time);
    // The request leaves the send queue; the queued count drops by one.
    std::list<peer_node>::iterator erase_request(std::list<peer_node>::iterator it, request_end way);
    // Interval average in its 32-bit view (all ones while not measured).
    std::uint32_t interval32() const { return static_cast<std::uint32_t>(req_window.get_last_sub_piece_time()); }

    // Queues a message without fields or payload.
    void queue_msg(int type);
    // Queues the task's bitfield (nothing when it has no pieces and `skip_empty`). 0.
    int queue_task_bitfield(bool skip_empty);
    // Takes the remote's bitfield: ignored (0) while the task has no pieces and
    // `ignore_unknown`; a length other than the task's closes the peer (24, -1).
    int take_remote_bitfield(char const* data, std::size_t len, bool ignore_unknown);
    // Routes one received message by link state: before the handshake only a handshake
    // (to handle_msg_handshake), in states 3 and 4 types 0-5 to the shared handlers and
    // the rest to handle_other, after close nothing (-1).
    int dispatch(peer_node& msg);
    // The reaction to the remote's handshake: checked, answered on a passive link,
    // followed by our bitfield; state 3. 0, or -1 when refused.
    int handle_msg_handshake(char const* data, std::size_t len);
    // Checks the remote's handshake record and takes its data: 0 accepted, -1 refused.
    virtual int parse_handshake(char const* data, std::size_t len) = 0;
    // A handshake of this length is looked at (BitTorrent: exactly 68 bytes).
    virtual bool handshake_length_ok(std::size_t len) const { return true; }
    // Queues the task's bitfield. 0.
    virtual int send_bitfield() = 0;
    // A message of state 3 or 4 other than types 0-5: requests to handle_msg_request,
    // pieces to handle_msg_piece, and what else each kind takes; others ignored (0).
    virtual int handle_other(peer_node& msg) { return 0; }
    // Queues a message whose payload is a copy of `n` bytes.
    void queue_with_payload(int type, char const* bytes, std::size_t n);
    // The record's info-hash (20 bytes) is this task's.
    bool is_own_infohash(char const* info_hash) const;
    // Whether the peer log is on, and one line of it.
    static bool log_on();
    static void log(boost::format const& line);
    // The tag followed by `text`, for a boost::format.
    std::string tagged(char const* text) const;
    void set_status(std::uint32_t bits) { status |= bits; }
    void clear_status(std::uint32_t bits) { status &= ~std::uint64_t{bits}; }
    std::uint32_t queued_req_count() const { return (status >> st_queued_req_shift) & 0xFF; }
    void set_queued_req_count(std::uint32_t n);
    void set_queued_resp_count(std::uint32_t n);
    // Clears the task's counts at release (state 5, an unchoked remote uncounted).
    void clear_upload_download_state();
    static std::uint32_t now32();

    bool run_started = false;
    std::uint32_t marks = 0;
    int peer_mode = peer_mode_active;
    int download_state = dl_init;
    int supplier_class = 9;
    int upload_level = 5;
    int last_error = 0;
    std::uint32_t last_piece_index = 0xFFFFFFFFu;
    std::uint32_t realloc_start_time;
    std::uint32_t realloc_interval = 0;
    std::uint32_t download_rate = 0;
    std::uint32_t peak_download_rate = 0;
    std::uint32_t upload_rate = 0;
    std::uint32_t download_rate_limit = 104857600;
    int low_level_time = -1;
    std::uint32_t piece_len = 0;
    std::uint32_t handshake_time;
    std::uint32_t choke_sent_time;
    std::uint32_t interest_sent_time;
    std::uint32_t choke_received_time = 0;
    std::uint32_t handshake_sent_time = 0;
    // The answer to a remote that overran the response queue (answers_overrun kinds):
    // none; overrun seen, its excess dropped, the choke waits for the queue to drain;
    // choke sent at `overrun_choke_time`, the unchoke waits for the hold.
    enum overrun_state_type : int { overrun_none = 0, overrun_seen, overrun_choked };
    int overrun_state = overrun_none;
    std::uint32_t overrun_choke_time = 0;
    std::uint32_t last_recv_time = now32();  // the last tick that received any message
    int peer_kind = 0;
    downloader::downloader_interface_for_peer* downloader;
    connection_ptr connection;
    std::uint64_t status = 0;
    std::list<peer_node> send_queue;
    std::list<peer_node> resp_queue;
    utility::flux_statist download_flux;
    utility::flux_statist upload_flux;
    utility::timer link_timer;
    std::string infohash;
    utility::bitfield remote_bitfield;
    utility::token_bucket upload_bucket;
    utility::token_bucket download_bucket;
    req_mgmt req_window;
    std::uint64_t request_ends[request_end_kinds] = {};
    utility::peer_link_node link_node;
    utility::timer keep_alive_timer;

private:
    friend struct peer_link_peer;

    int handle_init();
    int process_recv_data();
    int process_send_data();
};

// The peer object for an established connection: a zel_peer for peer type 0 (own
// protocol) or 1 (media server), a bt_peer for 2, null for any other type. The caller
// owns the result (ended by its release()).
peer_interface* create_peer(peer_mode_type mode, connection_ptr connection,
                            downloader::downloader_interface_for_peer* task,
                            utility::peer_link_node const& node);

}  // namespace libvelmora::peer
