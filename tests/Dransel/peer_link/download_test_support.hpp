// Set-up of the download tests: peers that expose the grade and score fields, a
// scripted remote on end b of a link pair (it sends messages through the real codec and
// reads the requests the peer sent), and the bring-up of a peer to "downloading" over
// that link, with every token bucket filled.
#pragma once

#include "peer_test_support.hpp"
#include "peer_link_peer.hpp"

#include <list>
#include <string>
#include <vector>

namespace libvelmora::peer::testing {

// A peer kind with the fields the allocation brake and the scores read made public.
template <class P>
class open_peer : public P {
public:
    using P::P;
    using P::download_flux;
    using P::upload_flux;
    using P::last_error;
    using P::low_level_time;
    using P::set_status;
    using P::clear_status;
    using P::upload_level;
};

// The remote side of a link: what it sends reaches the peer's end through the codec.
struct remote_end {
    explicit remote_end(link_end& e) : end(e) {}

    void send(peer_node n) {
        end.send_pkt(new net_io::net_io_packet(std::move(n)));
        while (end.pending() > 0) end.do_run();
    }
    void send_piece(std::uint32_t index, std::uint32_t begin, std::uint32_t len, char fill = 'x') {
        peer_node n = with_payload(7, std::string(len, fill));
        n.set_index(index);
        n.set_begin(begin);
        send(std::move(n));
    }
    // Every message the peer sent since the last call, in order; requests also land in
    // `requests`.
    std::vector<int> take() {
        std::list<net_io::net_io_packet*> got;
        end.recv_pkt(got);
        std::vector<int> types;
        for (auto* p : got) {
            types.push_back(p->msg.type);
            if (p->msg.type == 6) requests.push_back({p->msg.index(), p->msg.begin(), p->msg.length()});
            delete p;
        }
        return types;
    }

    link_end& end;
    std::vector<returned_request> requests;
};

inline bool same_request(returned_request const& a, returned_request const& b) {
    return a.index == b.index && a.begin == b.begin && a.length == b.length;
}

class download_test : public peer_test {
protected:
    // Lets the peer's end send everything it holds (a transport sends one message per
    // tick; the tests look at what went out, not at that pacing).
    static void flush(link_end& e) {
        while (e.pending() > 0) e.do_run();
    }
    template <class P>
    static void tick(P& p, link_end& e) {
        p.do_run(nullptr, 0);
        flush(e);
    }

    static std::string all_pieces(int pieces) {
        std::string bits(static_cast<std::size_t>((pieces + 7) / 8), '\0');
        for (int i = 0; i < pieces; ++i) bits[static_cast<std::size_t>(i / 8)] |= static_cast<char>(0x80 >> (i % 8));
        return bits;
    }

    // Active peer on end a of `l`, taken to "downloading" by the remote's handshake,
    // bitfield and unchoke; nothing allocated on the way; every bucket filled.
    template <class P>
    std::unique_ptr<P, peer_releaser> downloading_peer(link_pair& l, remote_end& r, bool super_node = false) {
        int const type = std::is_same_v<P, open_peer<bt_peer>> || std::is_same_v<P, bt_peer> ? 2 : (super_node ? 1 : 0);
        bool const bt = type == 2;
        std::unique_ptr<P, peer_releaser> p(new P(peer_mode_active, l.a, &task, node_of(type, super_node)));
        bool const was_allocating = task.allocating;
        task.allocating = false;
        tick(*p, *l.a);
        r.send(with_payload(10, bt ? bt_handshake_bytes(task.info_hash) : zel_handshake_bytes(task.info_hash)));
        tick(*p, *l.a);
        r.send(with_payload(5, all_pieces(task.bits.size())));
        tick(*p, *l.a);
        r.send(message(1));
        tick(*p, *l.a);
        r.take();
        EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_downloading);
        task.fill_all_buckets();
        fill_tokens(peer_link_peer::get_download_bucket(*p));
        task.allocating = was_allocating;
        task.alloc_asks.clear();
        return p;
    }

    // Requests in the peer's send queue: (queued, in flight).
    static std::pair<int, int> queue_counts(peer_common const& p) {
        int queued = 0, sent = 0;
        for (auto const& m : peer_link_peer::get_send_queue(p)) {
            if (m.type != 6) continue;
            (m.req_state == 1 ? sent : queued) += 1;
        }
        return {queued, sent};
    }
};

}  // namespace libvelmora::peer::testing
