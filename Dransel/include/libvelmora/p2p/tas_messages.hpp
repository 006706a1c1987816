// The task tracker ("tas") messages: the announce and scrape requests the packers
// build and the five replies the parsers understand. Every message opens with the
// common server message header and is scrambled with krovs_tas; multi-byte fields are
// big-endian, IPv4 addresses travel as their octets in dotted order.
//
// Header as tas uses it: 0-3 scrambler (R, selector and marker, masked N); 4-7 total
// length; 8-9 command (1 announce, 2 scrape; replies 113-116, 118); 10-11 version
// (3 announce, 2 scrape; replies 2, 118: 1); 12-13 session (create_sessionid on
// requests, not read on replies); 14-15 check word.
//
// Announce, 84 bytes: 16 info-hash (20); 36 task state (2; 1000 goes as 0x80 0x00);
// 38 second task value (2); 40 peer id (20); 60 public IPv4 (4); 64 local IPv4 (4);
// 68 public port; 70 local port; 72 UDP port; 74 NAT type (1); 75 client type (1);
// 76 device address (4); 80 location (2); 82 announce count (byte 82 = 0x80 OR
// count >> 8, byte 83 = count AND 0x7F).
// Scrape, 40 bytes: 16 location (2); 18 hash count 1 (2); 20 info-hash (20).
//
// Peer list (113/2), at least 32 bytes: 20 leecher count (4); 24 seed count (4);
// 30 item count in bits 0-14, bit 15 set when the items are one gzip stream; 32 the
// items, 37 bytes each: peer id (20), public IPv4 (4), local IPv4 (4), public port,
// local port, UDP port, location (2 each), NAT type (1).
// Redirect (114/2), at least 24 bytes: 16 IPv4 (4); 20 port (2).
// Failure (115/2), at least 20 bytes: 16 failure code (4, not used).
// Scrape counts (116/2), exactly 20 + 40 x count bytes: 18 count (2); 20 the items,
// 40 bytes each: info-hash (20), seed count (4), leecher count (4), three values (4
// each).
// Multi-task redirect (118/1), 24 + 26 x count bytes up to 8 more: 16 wait when the
// flag is 0 (2); 18 wait when the flag is not 0 (2); 20 flag (2); 22 count in bits
// 0-14; from 24, entries of 26 bytes: task key (20), IPv4 (4), port (2).
//
// One packer and two parsers serve the whole process, on the tas reactor thread only.
#pragma once

#include "libvelmora/p2p/tas_records.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::p2p {

class tas_context_base;

// Results of parse.
inline constexpr int tas_reply_done = 0x30001;
inline constexpr int tas_reply_redirected = 0x30003;
inline constexpr int tas_reply_rejected = static_cast<int>(0x80440000u);

// The largest compressed peer list, inflated.
inline constexpr std::uint32_t tas_peer_list_capacity = 12288;
// The largest reply the protocol allows: a scrape reply of 65535 items.
inline constexpr std::uint32_t tas_max_reply_len = 20 + 40 * 65535u;

struct announce_req_v3 {
    static int size() { return 84; }
};
struct scrape_req_v2 {
    static int size() { return 40; }
};
struct peerlist_resp_v2 {
    static int size() { return 32; }
};
struct redirect_resp_v2 {
    static int size() { return 24; }
};
struct failure_resp_v2 {
    static int size() { return 20; }
};
struct scrape_resp_v2 {
    static int size() { return 20; }
};
struct register_resp_v1 {
    static int size() { return 24; }
};
struct register_resp_task_v1 {
    static int size() { return 26; }
};

class packer_base {
public:
    virtual ~packer_base() = default;
    virtual int pack(std::string info_hash, i_task_queryer* queryer, std::string& out,
                     std::uint16_t announce_count) = 0;
};

class packer_announce : public packer_base {
public:
    // 0 built and scrambled; -1 when the queryer has no task record.
    int pack(std::string info_hash, i_task_queryer* queryer, std::string& out, std::uint16_t announce_count) override;
};

class packer_scrape : public packer_base {
public:
    // 0 built and scrambled (announce_count is not used).
    int pack(std::string info_hash, i_task_queryer* queryer, std::string& out, std::uint16_t announce_count) override;
};

class packer {
public:
    packer();
    virtual ~packer();
    packer(packer const&) = delete;
    packer& operator=(packer const&) = delete;
    // kind 0 announce, 1 scrape: the packer's result; -1 for any other kind.
    virtual int pack(std::uint32_t kind, std::string info_hash, i_task_queryer* queryer, std::string& out,
                     std::uint16_t announce_count);

private:
    packer_base* _packers[2];
};

class parser_base {
public:
    virtual ~parser_base() = default;
    // Acts on the context for one restored reply of length bytes: tas_reply_done,
    // tas_reply_redirected, or tas_reply_rejected before anything reaches the context.
    virtual int parse(char* bytes, int length, tas_context_base* ctx) = 0;
};

class parser_peerlist : public parser_base {
public:
    ~parser_peerlist() override;
    int parse(char* bytes, int length, tas_context_base* ctx) override;
    // Appends count peers read from items to the notify record; 0.
    int parse_peers_list(char const* items, int length, std::uint32_t count);

private:
    announce_notify_t _notify;
};

class parser_redirect : public parser_base {
public:
    int parse(char* bytes, int length, tas_context_base* ctx) override;
};

class parser_error : public parser_base {
public:
    int parse(char* bytes, int length, tas_context_base* ctx) override;
};

class parser_scrape : public parser_base {
public:
    ~parser_scrape() override;
    int parse(char* bytes, int length, tas_context_base* ctx) override;
    // Appends count items read from items to the notify record; 0.
    int parse_scrape_items(char const* items, int length, int count);

private:
    scp_notify_t _notify;
};

class parser_redirect_muti : public parser_base {
public:
    int parse(char* bytes, int length, tas_context_base* ctx) override;
};

class parser {
public:
    parser();
    virtual ~parser();
    parser(parser const&) = delete;
    parser& operator=(parser const&) = delete;
    // Restores the reply in place (krovs_tas), then hands it to the parser of its
    // command and version. tas_reply_rejected when it does not restore or is not one
    // of the five replies.
    virtual int parse(char* bytes, int length, tas_context_base* ctx);

private:
    // peer list, redirect, scrape, failure, multi-task redirect
    parser_base* _parsers[5];
};

}  // namespace libvelmora::p2p
