// links: dransel_bt_tracker platform_base
// Fuzz target of the UDP tracker connection's datagram handling: random datagrams
// routed through tracker_manager::incoming_packet to a connection in each state
// (lookup running, connect sent, announce sent, scrape sent). Checks: no crash or
// sanitizer report; the requester hears at most once; once it has heard, the
// connection has left the manager.
//
// Input: byte 0 bits 0-1 the state; bit 2 sends from another port than the
// tracker's; bit 3 keeps bytes 4-7 of each datagram as they are (else they become
// the connection's transaction id). Then datagrams, each a length byte and that many
// bytes (a short last one takes what is left).
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/bt_tracker/udp_tracker_connection.hpp"

#include "base/Clock.hpp"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>

namespace {

namespace bt = libvelmora::bt;

void check(bool ok) {
    if (!ok) std::abort();
}

class counting_requester : public bt::request_callback {
public:
    void tracker_warning(bt::tracker_request const&, std::string const&) override { ++reports; }
    void tracker_scrape_response(bt::tracker_request const&, int, int, int, int) override { ++reports; }
    void tracker_response(bt::tracker_request const&, boost::asio::ip::address const&,
                          std::list<boost::asio::ip::address> const&, bt::tracker_response const&) override {
        ++reports;
    }
    void tracker_request_error(bt::tracker_request const&, int, boost::system::error_code const&, std::string const&,
                               int) override {
        ++reports;
    }
    int reports = 0;
};

std::string be32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char(v >> (24 - 8 * i));
    return out;
}

platform::VirtualClock& fuzz_clock() {
    static platform::VirtualClock clock;
    static platform::ScopedClock installed(clock);
    return clock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    // Every cached connection id of earlier inputs has expired.
    fuzz_clock().advance(std::chrono::seconds(61));

    int const state = data[0] & 3;
    bool const other_port = data[0] & 4;
    bool const keep_tid = data[0] & 8;

    boost::asio::io_context io;
    auto requester = std::make_shared<counting_requester>();
    {
        bt::tracker_manager man(io);
        bt::tracker_request req;
        req.tracker_url = "udp://127.0.0.1:6969/announce";
        req.num_want = 200;
        if (state == 3) req.kind = bt::tracker_request::scrape_request;
        auto c = std::make_shared<bt::udp_tracker_connection>(io, man, req, requester);
        man.add_udp_connection(c);
        c->start();

        boost::asio::ip::udp::endpoint const tracker(boost::asio::ip::make_address("127.0.0.1"), 6969);
        if (state >= 1) io.poll();  // lookup of the literal: the connect goes out
        if (state >= 2) {
            std::string const reply = be32(0) + be32(c->transaction_id()) + std::string(8, '\x11');
            man.incoming_packet(tracker, {reply.data(), int(reply.size())});
            io.poll();
        }

        boost::asio::ip::udp::endpoint const from(tracker.address(), other_port ? 6970 : 6969);
        std::size_t pos = 1;
        while (pos < size) {
            std::size_t const n = std::min<std::size_t>(data[pos], size - pos - 1);
            std::string d(reinterpret_cast<char const*>(data) + pos + 1, n);
            pos += 1 + n;
            if (!keep_tid && d.size() >= 8) d.replace(4, 4, be32(c->transaction_id()));
            man.incoming_packet(from, {d.data(), int(d.size())});
            io.poll();
            check(requester->reports <= 1);
            if (requester->reports == 1) check(man.empty());
        }
    }
    io.poll();
    check(requester->reports <= 1);
    return 0;
}
