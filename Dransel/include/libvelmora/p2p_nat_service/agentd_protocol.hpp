// The relay ("agentd") protocol as it stands on the wire: the five requests the relay
// client sends, the five server messages it takes, the 93-byte connect request body,
// their encoders and decoders on the client-to-server framework (c2s_task.hpp), and the
// relay unit's message functions.
//
// Every message is the common server header (server_message.hpp: command in bytes 8-9,
// version 1, the relay client's next session number), a body, and a random tail of 0
// to 7 bytes, scrambled with krovs_agentd (key row 1) before it is sent. Lengths below
// are without the tail.
//
// Requests (client -> server):
//   288 login      44   16-35 own peer id; 36-39 own local IPv4 address and 40-41 own
//                       local port, both as stored (network order); 42 = 1; 43 = 1
//   305 heartbeat  38   16-35 own peer id; 36-37 u16 BE 1
//   306 logout     36   16-35 own peer id
//   307 keepalive  16   the header alone
//   308 proxy      155  16-35 own peer id; 36-37 u16 BE 1; 38-39 u16 BE proxy id;
//                       40-59 target peer id; 60-61 u16 BE payload length (93);
//                       62-154 the connect request body (below)
// Own peer id = key 2, own local address = key 1 of g_agentd_info.
//
// Server messages (server -> client), taken only at exactly this length:
//   400 login answer      19   16 heartbeat failure limit (5-10); 17 heartbeat
//                              interval, s (1-120); 18 keepalive interval, s (1-60),
//                              255 = keep the current one
//   401 redirect          24   16-19 relay server IPv4 address, 22-23 its port (both
//                              network order, taken as they stand); 20-21 not read
//   417 heartbeat answer  24   18-19 u16 BE status, 1 = login refused; rest not read
//   420 proxy answer      22   18-19 u16 BE proxy id; 20-21 u16 BE outcome
//   309 deliver           111  16-17 u16 BE 93 (only byte 17 is tested); 18-110 a
//                              connect request body from another peer
//
// Connect request body (93 bytes; all fields of kx_proxy_call, nat_records.hpp):
//   0      kind (177)                  1-4    u32 BE result
//   5-8    u32 BE version (written 1)  9-28   requester peer id
//   29     requester peer type         30-49  info-hash
//   50-53  public IPv4, reversed       54-55  public port, reversed
//   56-57  u16 BE NAT type             58-61  u32 BE mode
//   62-65  u32 BE sn                   66-85  target peer id
//   86     target peer type            87-90  local IPv4, reversed
//   91-92  local port, reversed
// "Reversed": the record keeps addresses and ports as a socket address holds them
// (network order); on the wire their bytes stand in the other order, so a.b.c.d is
// d, c, b, a and port 8000 (0x1F40) is 0x40, 0x1F. Both ends convert back the same way.
//
// Encoders and decoders run on the relay thread; the adapter's functions are
// stateless and run on any thread.
#pragma once

#include "libvelmora/p2p_nat_detector/nat_records.hpp"
#include "libvelmora/p2p_nat_service/c2s_task.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::p2p {

enum agentd_command : std::uint16_t {
    agentd_cmd_login = 288,
    agentd_cmd_heart = 305,
    agentd_cmd_logout = 306,
    agentd_cmd_keepalive = 307,
    agentd_cmd_proxy = 308,
    agentd_cmd_deliver = 309,
    agentd_cmd_login_answer = 400,
    agentd_cmd_redirect = 401,
    agentd_cmd_heart_answer = 417,
    agentd_cmd_proxy_answer = 420,
};

inline constexpr int agentd_call_body_len = 93;
inline constexpr int agentd_login_len = 44;
inline constexpr int agentd_heart_len = 38;
inline constexpr int agentd_logout_len = 36;
inline constexpr int agentd_keepalive_len = 16;
inline constexpr int agentd_proxy_len = 155;
inline constexpr int agentd_deliver_len = 111;

class agentd_login_task;

class agentd_login_encoder : public ic2s_msg_encoder {
public:
    agentd_login_encoder() : ic2s_msg_encoder(agentd_cmd_login) {}
    // Replaces `out` with the clear request and its tail. 0.
    int encode(std::string& out, unsigned short session_id) override;
};

class agentd_heart_encoder : public ic2s_msg_encoder {
public:
    agentd_heart_encoder() : ic2s_msg_encoder(agentd_cmd_heart) {}
    int encode(std::string& out, unsigned short session_id) override;
};

class agentd_logout_encoder : public ic2s_msg_encoder {
public:
    agentd_logout_encoder() : ic2s_msg_encoder(agentd_cmd_logout) {}
    int encode(std::string& out, unsigned short session_id) override;
};

class agentd_keepalive_encoder : public ic2s_msg_encoder {
public:
    agentd_keepalive_encoder() : ic2s_msg_encoder(agentd_cmd_keepalive) {}
    int encode(std::string& out, unsigned short session_id) override;
};

class agentd_proxy_encoder : public ic2s_msg_encoder {
public:
    agentd_proxy_encoder() : ic2s_msg_encoder(agentd_cmd_proxy) {}
    // Always 155 bytes of message (plus tail); the length field holds the payload's
    // actual length, of which at most 93 bytes are written.
    int encode(std::string& out, unsigned short session_id) override;
    // -1 for an id below 100 (nothing changes); else stores it, 0.
    int set_proxy_id(int id);
    // -1 for null; else copies 20 bytes as the target peer id, 0.
    int set_dpeer_id(char const* id);
    // Keeps a copy; 0.
    int set_payload(std::string const& payload);

    std::uint16_t proxy_id() const { return proxy_id_; }

private:
    std::uint16_t proxy_id_ = 0;
    unsigned char dpeer_id_[20] = {};
    std::string payload_;
};

// Reads 400 and 401 for the login task it belongs to.
class agentd_login_decoder : public ic2s_msg_decoder {
public:
    explicit agentd_login_decoder(agentd_login_task* task) : ic2s_msg_decoder(1), task_(task) {}
    // 401: a plain login task (type 0) becomes redirected (type 4); key 0 of
    // g_agentd_info becomes the address and port the message carries. 0.
    // 400: the three values are checked first and stored only when all are in range
    // (limit 5-10, heartbeat 1-120 s, keepalive 1-60 s or 255 = unchanged): 0; any
    // value out of range stores nothing: -1. Any other message: -1.
    int decode(std::string* in, std::string* message) override;

private:
    agentd_login_task* task_;
};

class agentd_heart_decoder : public ic2s_msg_decoder {
public:
    agentd_heart_decoder() : ic2s_msg_decoder(agentd_cmd_heart_answer) {}
    // -1 when the status is 1 (or the message is short), else 0.
    int decode(std::string* in, std::string* message) override;
};

class agentd_proxy_decoder : public ic2s_msg_decoder {
public:
    agentd_proxy_decoder() : ic2s_msg_decoder(agentd_cmd_proxy_answer) {}
    // The fail type of the outcome: 1 gives 3, 2 gives 4, any other 0 (also for a
    // short message).
    int decode(std::string* in, std::string* message) override;
};

struct agentd_protocol_adapter {
    // `command` = bytes 8-9; true only for 309 of 111 bytes with byte 17 = 93, 400 of
    // 19, 401 of 24, 417 of 24 and 420 of 22 (len without the tail). False for null or
    // fewer than 16 bytes.
    static bool validate_msg(char const* msg, unsigned short& command, int len);
    // Decodes the body at message byte 18 into `out`. 0; -1 for a null argument.
    static int decode_deliver_msg(char const* msg, kx_proxy_call* out);
    // Fills every field of `out` from a 93-byte body. 0; -1 for a null argument.
    static int decode_cmd(char const* body, kx_proxy_call* out);
    // Writes the 93-byte body from the record, version 1. 0; -1 for a null argument.
    static int encode_cmd(kx_proxy_call const* in, char* body);
};

class ikx_agentd_thread;
// The relay client's thread object (made on first use) and its deletion; used only by
// the relay client's front object (agentd_visitor).
ikx_agentd_thread* get_agentd_obj();
void release_agentd_obj();

}  // namespace libvelmora::p2p
