// One connection result handed from a listener or a connector manager to the
// download manager: `connectio_handle_msg`. Built with `new` and handed over by
// pointer; the receiver owns it from then on.
//
// Users link dransel_global_info (the peer record's peer id lives there).
//
// A plain value: no locks; one thread owns a record at a time.
#pragma once

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/global_info/peer_records.hpp"

#include <boost/shared_ptr.hpp>

#include <string>
#include <utility>

namespace libvelmora::net_io {

struct connectio_handle_msg {
    // type values.
    enum : int { connect_failed = 0, connect_succeeded = 1, accepted = 2 };

    connectio_handle_msg(boost::shared_ptr<net_io_connection_handler> connection_,
                         utility::peer_link_node const& node_, std::string info_hash_, int type_)
        : connection(std::move(connection_)), node(node_), info_hash(std::move(info_hash_)),
          type(type_) {}
    // Releases the info-hash and the connection reference.
    ~connectio_handle_msg() = default;

    // The connection; may be empty for a failed attempt.
    boost::shared_ptr<net_io_connection_handler> connection;
    // The peer's record: public_ip_ (host order), port, transport (1 = over udpt) and
    // its connect counter.
    utility::peer_link_node node;
    // The task the connection belongs to (20 raw bytes).
    std::string info_hash;
    // 0 a connect attempt of ours failed, 1 it succeeded, 2 accepted from the peer.
    int type;
};

}  // namespace libvelmora::net_io
