// Fuzz target of what an accepted connection's first bytes go through: the handshake
// check, the record built from them and the connection's first-bytes entry (with any
// bytes behind the handshake decoded when the next chunk arrives).
//
// Input: the first bytes of a connection, then (after them) the next chunk.
// links: dransel_net_io
#include "libvelmora/net_io/listener.hpp"

#include "libvelmora/net_io/codec_factory.hpp"
#include "net_io_doubles.hpp"
#include "temp_folder.hpp"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <list>
#include <memory>

namespace {

using namespace libvelmora::net_io;
using fuzz_support::bare_transmit;

class bare_listener : public listener {
public:
    using listener::listener;
    int start_listen(std::uint16_t&) override { return -1; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("net_io_listen_first_bytes", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::unique_ptr<libvelmora::peer::protocol_interface> codec(create_codec(2));
    const std::string all(reinterpret_cast<char const*>(data), size);
    const std::string first = all.substr(0, std::min<std::size_t>(size, 68));
    if (first.size() < bt_handshake_len ||
        codec->is_handshake(const_cast<char*>(first.data()), static_cast<unsigned>(first.size())) != 0)
        return 0;  // the listener closes such a connection
    std::unique_ptr<connectio_handle_msg> got;
    bare_listener l([&](connectio_handle_msg* m) { got.reset(m); });
    auto rec = boost::make_shared<accept_data>();
    rec->data = first;
    rec->data_len = static_cast<std::uint32_t>(first.size());
    auto conn = boost::make_shared<bare_transmit>(transmit_bt);
    rec->conn = conn;
    if (l.on_accept_finished(rec) != 0 || !got || got->type != 2) std::abort();
    if (size > first.size()) {
        auto* e = new net_io_data;
        e->io_type = net_io_data::io_received;
        e->data = all.substr(first.size());
        e->data_len = static_cast<std::uint32_t>(e->data.size());
        conn->handle_io(e);
    }
    std::list<net_io_packet*> pkts;
    conn->recv_pkt(pkts);
    if (pkts.empty() || pkts.front()->msg.type != 10) std::abort();
    for (auto* p : pkts) delete p;
    return 0;
}
