// `bt_peer_plugin`: an extension of a BitTorrent peer (BEP 10 extension protocol). A
// plug-in adds its entries to the extended handshake, reads the remote's, is offered
// every extension message and ticks with its peer. Every operation has a default, so a
// plug-in overrides only what it needs; the virtual slots are in the order below. The
// peer calls add_handshake, on_extension_handshake, on_extended, do_run and the
// destructor; the other operations are hooks with no caller.
//
// Threads: the scheduler thread that drives the peers.
#pragma once

#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <boost/system/error_code.hpp>

namespace libvelmora::peer {

// Close reasons of the extensions.
enum bt_extension_error : int {
    err_bad_metadata_msg = 26,   // a metadata message too long, not a dictionary or without its keys
    err_pex_too_big = 27,        // a peer-exchange message above 512000 bytes
    err_pex_flood = 28,          // a seventh peer-exchange message within 60 s
    err_pex_undecodable = 29,    // a peer-exchange message that is no dictionary
    err_no_metadata_ext = 30,    // the task lacks its metadata and the remote cannot supply it
};

// Extension ids this engine announces in its extended handshake.
constexpr int ut_pex_id = 1;
constexpr int ut_metadata_id = 2;

// A block request as the hooks see it.
struct peer_request {
    int piece = 0;
    int start = 0;
    int length = 0;
};

class bt_peer_plugin {
public:
    virtual ~bt_peer_plugin() = default;
    virtual char const* type() const { return ""; }
    virtual void add_handshake(utility::entry&) {}
    virtual void on_disconnect(boost::system::error_code const&) {}
    virtual void on_connected() {}
    virtual bool on_handshake(char const*) { return true; }
    // False: the plug-in leaves the peer (and is destroyed).
    virtual bool on_extension_handshake(utility::bdecode_node const&) { return true; }
    virtual bool on_choke() { return false; }
    virtual bool on_unchoke() { return false; }
    virtual bool on_interested() { return false; }
    virtual bool on_not_interested() { return false; }
    virtual bool on_have(int) { return false; }
    virtual bool on_dont_have(int) { return false; }
    virtual bool on_bitfield(utility::bitfield const&) { return false; }
    virtual bool on_have_all() { return false; }
    virtual bool on_have_none() { return false; }
    virtual bool on_allowed_fast(int) { return false; }
    virtual bool on_request(peer_request const&) { return false; }
    virtual bool on_cancel(peer_request const&) { return false; }
    virtual bool on_reject(peer_request const&) { return false; }
    virtual bool on_suggest(int) { return false; }
    virtual void sent_unchoke() {}
    virtual void sent_payload(int) {}
    virtual bool can_disconnect(boost::system::error_code const&) { return true; }
    // An extension message (payload after the id byte); true when this plug-in took it.
    virtual bool on_extended(int length, int msg_id, char* body) { return false; }
    virtual void on_piece_pass(int) {}
    virtual void on_piece_failed(int) {}
    virtual void do_run() {}
    virtual bool write_request(peer_request const&) { return false; }
};

}  // namespace libvelmora::peer
