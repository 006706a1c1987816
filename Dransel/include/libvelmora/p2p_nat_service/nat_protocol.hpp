// What the NAT detector client puts on the wire and takes from it, how its tasks leave
// each state, and its statistics reports.
//
// Requests (scrambled with the NAT detector scrambler, server_message.hpp, before they
// are sent from the engine's shared UDP port):
//   1025 / 1026, 24 to 31 bytes: header (scrambled length 24, version 1), the engine's
//       local IPv4 address and UDP port as stored (key 1 of g_nat_detector_info), the
//       command again (big-endian), a random tail of 0 to 7 bytes.
//   1024 keep-alive, 18 bytes: the header written over the first 16 bytes of the text
//       "keep alive message", so it ends in "ge". Nobody answers it.
// Replies 1153 / 1154 as network I/O hands them to observer 1024 (the datagram without
// its 16 header bytes): public IPv4 address (4), public UDP port (2), both as the server
// saw them (network byte order), the command (big-endian), a tail that is ignored.
//
// Reports (reporter, "/vnoV/nat_info", value fields joined by "|"): a stored address or
// port is printed as its network-order bytes read as a little-endian number.
//   result: "1|0|<type>|<kind>|<public ip>|<public port>|<local ip>|<local port>|<first>|<second>"
//   error:  "1|<error>|<type>|1|0|0|0|0|0|0" (3 no server resolved, 5 an analysis gave
//           type 0, 6 network I/O refused a datagram)
//
// Everything here runs on the NAT detector thread; the reports go to the reporter's
// own thread.
#pragma once

#include "libvelmora/p2p_nat_detector/nat_records.hpp"
#include "libvelmora/p2p_nat_service/c2s_task.hpp"

#include <boost/format.hpp>

#include <cstdint>
#include <string>

namespace libvelmora::p2p {

// Commands of the NAT detector protocol.
enum nat_command : std::uint16_t {
    nat_cmd_keep_alive = 1024,
    nat_cmd_detect = 1025,
    nat_cmd_detect_open = 1026,
    nat_cmd_answer = 1153,
    nat_cmd_answer_open = 1154,
};

// The detector client's task types (the framework's task type).
enum nat_task_type : int {
    nat_task_keep_alive = 2,
    nat_task_logout = 3,
    nat_task_dns_parse = 6,
    nat_task_detector = 7,
    nat_task_wait = 8,
};

// Log module 5, "[nat detector component]" (setting 138 enable_nat_dump).
inline constexpr int nat_log_module = 5;
bool nat_log_on();
void nat_log(boost::format const& line);

// Reads the stored bytes of an address (4) or port (2) as a little-endian number.
std::uint32_t stored_as_le(std::uint32_t stored);
std::uint32_t stored_as_le(std::uint16_t stored);

class nat_detector_encoder : public ic2s_msg_encoder {
public:
    explicit nat_detector_encoder(std::uint16_t command) : ic2s_msg_encoder(command) {}
    // Replaces `out` with a clear request (24 + tail bytes). 0.
    int encode(std::string& out, unsigned short session_id) override;
};

class nat_keep_alive_encoder : public ic2s_msg_encoder {
public:
    nat_keep_alive_encoder() : ic2s_msg_encoder(nat_cmd_keep_alive) {}
    // Replaces `out` with the clear 18-byte keep-alive. 0.
    int encode(std::string& out, unsigned short session_id) override;
};

// Hands a reply's public address and port to the analysis under the endpoint the
// owning task asked. The reply command it was made with is not compared.
class nat_detector_decoder : public ic2s_msg_decoder {
public:
    nat_detector_decoder(ic2s_task* task, std::uint16_t reply) : ic2s_msg_decoder(reply), task_(task) {}
    // 0; -1 for a missing body or one shorter than 6 bytes.
    int decode(std::string* in, std::string* body) override;

private:
    ic2s_task* task_;
};

namespace nat_protocol_adapter {
// A reply body of at least 8 bytes whose command (bytes 6-7, big-endian) is 1153 or
// 1154: true, with the command.
bool validate_msg(char const* body, std::uint16_t& command, int len);
}  // namespace nat_protocol_adapter

// The detector's states; post_handle gives the pass's result (0 running, 1 finished,
// 2 failed) and moves the task on:
//   init, done: keep-alive and detector tasks send, the others finish; else fail.
//   send, done: keep-alive waits 500 ms, others receive; else fail.
//   receive, done: finish; else a detector task starts again at init, others finish.
//   wait, over: init.
class nat_init_state : public ic2s_init_state {
public:
    explicit nat_init_state(ic2s_task* task) : ic2s_init_state(task, state_init) {}
    int post_handle(int code) override;
};

class nat_wait_state : public ic2s_wait_state {
public:
    nat_wait_state(ic2s_task* task, std::uint32_t wait_ms) : ic2s_wait_state(task, state_wait, wait_ms) {}
    int post_handle(int code) override;
};

class nat_send_state : public ic2s_send_state {
public:
    explicit nat_send_state(ic2s_task* task) : ic2s_send_state(task, state_send) {}
    int post_handle(int code) override;
};

class nat_recv_state : public ic2s_recv_state {
public:
    explicit nat_recv_state(ic2s_task* task) : ic2s_recv_state(task, state_recv) {}
    int post_handle(int code) override;
};

// The value texts of the two reports.
std::string nat_info_value(nataddr const& record, int kind, std::uint32_t first, std::uint32_t second);
std::string detector_err_value(int error, int type);

// The "/vnoV/nat_info" reports (stateless).
class nat_detector_statistics {
public:
    static nat_detector_statistics* instance();
    static void finalize();
    // kind 1: from the server analysis (first and second: the servers' addresses as
    // stored, 0 for a missing one); 2: from the echo path.
    void reporter_natinfo(nataddr const& record, int kind, std::uint32_t first, std::uint32_t second);
    void reporter_detector_err(int error, int type);

private:
    nat_detector_statistics() = default;
};

}  // namespace libvelmora::p2p
