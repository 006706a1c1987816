// The task tracker requests and replies (layouts in tas_messages.hpp).
#include "libvelmora/p2p/tas_messages.hpp"

#include "libvelmora/p2p/krovs_tas.hpp"
#include "libvelmora/p2p/tas_context.hpp"
#include "libvelmora/p2p/tas_util.hpp"
#include "libvelmora/p2p_nat_detector/server_message.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace libvelmora::p2p {

namespace {

unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::uint16_t be16(char const* p) {
    auto const* b = reinterpret_cast<unsigned char const*>(p);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t be32(char const* p) {
    auto const* b = reinterpret_cast<unsigned char const*>(p);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

void put16(std::string& s, int at, std::uint16_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}

void put32(std::string& s, int at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (24 - 8 * k));
}

// Total length, command, version and session into bytes 4-13 of a request of `len`
// bytes (bytes 0-3 and 14-15 are the scrambler's).
void write_header(std::string& out, int len, std::uint16_t command, std::uint16_t version) {
    out.assign(static_cast<std::size_t>(len), '0');
    encode_header(bytes_of(out), len, 0, command, create_sessionid(), version);
}

bool is_reply(char const* bytes, std::uint16_t command, std::uint16_t version) {
    return be16(bytes + 8) == command && be16(bytes + 10) == version;
}

}  // namespace

int packer_announce::pack(std::string info_hash, i_task_queryer* queryer, std::string& out,
                          std::uint16_t announce_count) {
    const int len = announce_req_v3::size();
    write_header(out, len, 1, 3);
    peer_info_t me;
    queryer->query_client_info(me);
    std::memcpy(out.data() + 40, me.peer_id, 20);
    put32(out, 60, me.public_ip);
    put32(out, 64, me.local_ip);
    put16(out, 68, me.public_port);
    put16(out, 70, me.local_port);
    put16(out, 72, me.udp_port);
    out[74] = static_cast<char>(me.nat_type);
    out[75] = static_cast<char>(me.client_type);
    put32(out, 76, me.device_addr);
    put16(out, 80, me.location);
    task_info_t task;
    if (queryer->query_task_state(info_hash, task) != 0) return -1;
    // The count's bit 7 is lost on the wire (byte 83 keeps 7 bits): the tracker reads
    // it that way.
    out[82] = static_cast<char>(0x80 | (announce_count >> 8));
    out[83] = static_cast<char>(announce_count & 0x7F);
    std::memcpy(out.data() + 16, task.hash, 20);
    if (task.state == 1000) {
        out[36] = static_cast<char>(0x80);
        out[37] = 0;
    } else {
        put16(out, 36, task.state);
    }
    put16(out, 38, task.extra);
    krovs_tas::encrypt(bytes_of(out), len, len);
    return 0;
}

int packer_scrape::pack(std::string info_hash, i_task_queryer* queryer, std::string& out, std::uint16_t) {
    const int len = scrape_req_v2::size();
    write_header(out, len, 2, 2);
    peer_info_t me;
    queryer->query_client_info(me);
    put16(out, 16, me.location);
    put16(out, 18, 1);
    info_hash.resize(20, '\0');
    std::memcpy(out.data() + 20, info_hash.data(), 20);
    krovs_tas::encrypt(bytes_of(out), len, len);
    return 0;
}

packer::packer() : _packers{new packer_announce, new packer_scrape} {}

packer::~packer() {
    for (auto* p : _packers) delete p;
}

int packer::pack(std::uint32_t kind, std::string info_hash, i_task_queryer* queryer, std::string& out,
                 std::uint16_t announce_count) {
    if (kind > 1) return -1;
    return _packers[kind]->pack(std::move(info_hash), queryer, out, announce_count);
}

parser_peerlist::~parser_peerlist() {
    for (auto* p : _notify.peers) delete p;
}

int parser_peerlist::parse(char* bytes, int length, tas_context_base* ctx) {
    if (length < peerlist_resp_v2::size() || !is_reply(bytes, 113, 2)) return tas_reply_rejected;
    const std::uint16_t packing = be16(bytes + 30);
    const std::uint32_t count = packing & 0x7FFF;
    const bool compressed = (packing & 0x8000) != 0;
    _notify.seed_count = be32(bytes + 24);
    _notify.leecher_count = be32(bytes + 20);
    if (count == 0) {
        if (ctx->get_netio_type() == 0) ctx->reset(true);
        ctx->set_wait_time(300);
        ctx->notify_peers(_notify);
        return tas_reply_done;
    }
    char const* items = bytes + 32;
    int items_len = length - 32;
    std::unique_ptr<unsigned char[]> inflated;
    if (!compressed) {
        if (static_cast<std::uint64_t>(length) < 32 + 37ull * count) return tas_reply_rejected;
    } else {
        inflated.reset(new unsigned char[tas_peer_list_capacity]());
        std::uint32_t out_len = tas_peer_list_capacity;
        if (un_gzip(inflated.get(), out_len, reinterpret_cast<unsigned char const*>(items),
                    static_cast<std::uint32_t>(items_len)) != 0 ||
            out_len < 37 * count)
            return tas_reply_rejected;
        items = reinterpret_cast<char const*>(inflated.get());
        items_len = static_cast<int>(out_len);
    }
    parse_peers_list(items, items_len, count);
    ctx->add_announce_suc_num();
    ctx->notify_peers(_notify);
    for (auto* p : _notify.peers) delete p;
    _notify.peers.clear();
    if (ctx->get_netio_type() == 0) ctx->reset(false);
    ctx->set_wait_time(300);
    return tas_reply_done;
}

int parser_peerlist::parse_peers_list(char const* items, int, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        char const* item = items + 37 * i;
        auto* peer = new peer_info_t;
        std::memcpy(peer->peer_id, item, 20);
        peer->public_ip = be32(item + 20);
        peer->local_ip = be32(item + 24);
        peer->public_port = be16(item + 28);
        peer->local_port = be16(item + 30);
        peer->udp_port = be16(item + 32);
        peer->location = be16(item + 34);
        peer->nat_type = static_cast<std::uint8_t>(item[36]);
        _notify.peers.push_back(peer);
    }
    return 0;
}

int parser_redirect::parse(char* bytes, int length, tas_context_base* ctx) {
    if (length < redirect_resp_v2::size()) return tas_reply_rejected;
    // Back to an endpoint of this round (the tracker itself, or a ring of trackers), or
    // one redirect more than a round follows (a new endpoint every time): a failure, so
    // the failure schedule's waits apply instead of a loop at once.
    if (!ctx->may_redirect(be32(bytes + 16), be16(bytes + 20))) return tas_reply_rejected;
    ctx->notify(false);
    ctx->redirect(nullptr, be32(bytes + 16), be16(bytes + 20));
    return tas_reply_redirected;
}

int parser_error::parse(char*, int length, tas_context_base* ctx) {
    if (length < failure_resp_v2::size()) return tas_reply_rejected;
    ctx->redirect(nullptr, 0, 0);
    return tas_reply_done;
}

parser_scrape::~parser_scrape() {
    for (auto* t : _notify.items) delete t;
}

int parser_scrape::parse(char* bytes, int length, tas_context_base* ctx) {
    if (length < scrape_resp_v2::size() || !is_reply(bytes, 116, 2)) return tas_reply_rejected;
    const std::uint16_t count = be16(bytes + 18);
    _notify.count = count;
    if (count == 0) return tas_reply_done;
    if (static_cast<std::int64_t>(length) != 20 + 40ll * count) return tas_reply_rejected;
    parse_scrape_items(bytes + 20, length - 20, count);
    ctx->notify_task_state(_notify);
    for (auto* t : _notify.items) delete t;
    _notify.items.clear();
    return tas_reply_done;
}

int parser_scrape::parse_scrape_items(char const* items, int, int count) {
    for (int i = 0; i < count; ++i) {
        char const* item = items + 40 * i;
        auto* t = new task_state_t;
        std::memcpy(t->hash, item, 20);
        t->seed_count = be32(item + 20);
        t->leecher_count = be32(item + 24);
        t->value1 = be32(item + 28);
        t->value2 = be32(item + 32);
        t->value3 = be32(item + 36);
        _notify.items.push_back(t);
    }
    return 0;
}

int parser_redirect_muti::parse(char* bytes, int length, tas_context_base* ctx) {
    if (length < register_resp_v1::size()) return tas_reply_rejected;
    const std::uint16_t wait_clear = be16(bytes + 16);
    const std::uint16_t wait_flagged = be16(bytes + 18);
    const std::uint16_t flag = be16(bytes + 20);
    const int count = be16(bytes + 22) & 0x7FFF;
    const int expected = register_resp_v1::size() + register_resp_task_v1::size() * count;
    if (length < expected || length > expected + 8) return tas_reply_rejected;
    for (int i = 0; i < count; ++i) {
        char const* entry = bytes + register_resp_v1::size() + register_resp_task_v1::size() * i;
        if (!ctx->may_redirect(be32(entry + 20), be16(entry + 24))) return tas_reply_rejected;
    }
    ctx->set_wait_time(flag != 0 ? wait_flagged : wait_clear);
    ctx->notify(false);
    for (int i = 0; i < count; ++i) {
        char* entry = bytes + register_resp_v1::size() + register_resp_task_v1::size() * i;
        ctx->redirect(reinterpret_cast<unsigned char*>(entry), be32(entry + 20), be16(entry + 24));
    }
    return tas_reply_redirected;
}

parser::parser()
    : _parsers{new parser_peerlist, new parser_redirect, new parser_scrape, new parser_error,
               new parser_redirect_muti} {}

parser::~parser() {
    for (auto* p : _parsers) delete p;
}

int parser::parse(char* bytes, int length, tas_context_base* ctx) {
    if (bytes == nullptr || krovs_tas::decrypt(reinterpret_cast<unsigned char*>(bytes), length) == 0)
        return tas_reply_rejected;
    const std::uint32_t kind = (std::uint32_t{be16(bytes + 8)} << 16) | be16(bytes + 10);
    switch (kind) {
    case (113u << 16) | 2: return _parsers[0]->parse(bytes, length, ctx);
    case (114u << 16) | 2: return _parsers[1]->parse(bytes, length, ctx);
    case (115u << 16) | 2: return _parsers[3]->parse(bytes, length, ctx);
    case (116u << 16) | 2: return _parsers[2]->parse(bytes, length, ctx);
    case (118u << 16) | 1: return _parsers[4]->parse(bytes, length, ctx);
    default: return tas_reply_rejected;
    }
}

}  // namespace libvelmora::p2p
