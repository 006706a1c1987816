// The engine's listening ports as the tracker client asks for them, until network
// I/O owns this call: a settable source that network I/O (or a test) installs.
//
//   kind 0  shared own-protocol UDP port   9699 until a source answers
//   kind 1  BitTorrent UDP port            9881
//   kind 2  BitTorrent TCP port            9881
//   other   0
//
// The BitTorrent service's install (bt::install_bt_service) sets the source to network
// I/O's bound ports.
//
// Threads: any thread; a seam (utility/replaceable.hpp): the source is swapped and
// copied out under its own lock and called outside it.
#pragma once

#include <cstdint>
#include <functional>

namespace libvelmora::bt::net_io {

using listen_port_source = std::function<std::uint16_t(int kind)>;

// Installs the source of the current ports; an empty function restores the defaults.
void set_listen_port_source(listen_port_source source);

// The current port of one listening socket (table above).
std::uint16_t get_listen_port(int kind);

}  // namespace libvelmora::bt::net_io
