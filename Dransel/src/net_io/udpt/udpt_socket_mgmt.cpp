// The udpt socket manager: socket handles, the up queue of requests, the completion
// queue, waiting accepts and the address index.
#include "libvelmora/net_io/udpt/udpt_socket_mgmt.hpp"

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/utility/random.hpp"
#include "udpt/udpt_log.hpp"

#include <arpa/inet.h>

#include <utility>

namespace libvelmora::net_io {

namespace {
// A zero or negative payload length is reported as 0; cast directly, a negative one would become a
// huge unsigned value.
std::uint64_t payload_length(net_io_packet const* pkt) {
    return pkt->msg.payload_len > 0 ? static_cast<std::uint64_t>(pkt->msg.payload_len) : 0;
}
}  // namespace

udpt_socket_mgmt::udpt_socket_mgmt(udpts* owner)
    : owner(owner), next_handle(static_cast<std::uint16_t>(utility::random() % max_handle + 1)) {}

// Deletes the packets still held in the request queue, the sockets, the completion queue and the
// waiting accepts. Their handlers are not called.
udpt_socket_mgmt::~udpt_socket_mgmt() {
    for (up_operations& op : up_queue) delete op.packet;
    up_queue.clear();
    for (auto& [sock, s] : sockets) delete s->pending_connect;
    sockets.clear();
    for (udpt_complete_irp& c : completions) delete c.packet;
    completions.clear();
    for (accept_& a : accepts) delete a.packet;
    accepts.clear();
}

// Hands out handles counting down and wraps from 1 to max_handle, so 0 is not given out and a
// handle just closed is not reused until the counter comes round. The loop ends only if some
// handle is free; open checks that first and holds request_mutex around the call.
int udpt_socket_mgmt::new_socket_id() {
    for (;;) {
        const std::uint16_t taken = next_handle;
        next_handle = next_handle <= 1 ? static_cast<std::uint16_t>(max_handle) : static_cast<std::uint16_t>(next_handle - 1);
        if (sockets.count(taken) == 0) return taken;
    }
}

// The new handle starts with neither handler nor connection; create_iocp or a connect request
// supplies the handler. handle_accept calls this while do_run already holds request_mutex, which
// works because that mutex is recursive.
int udpt_socket_mgmt::open() {
    std::lock_guard<std::recursive_mutex> lock(request_mutex);
    // Every handle taken: nothing to give.
    if (sockets.size() >= static_cast<std::size_t>(max_handle)) return -1;
    const int sock = new_socket_id();
    sockets.emplace(static_cast<std::uint32_t>(sock), std::make_unique<udpt_socket>());
    if (udpt_log::on())
        udpt_log::line(boost::format("|insert_map_socket_to_udpt_in_open|sock=%1%|size=%2%|") % sock % sockets.size());
    return sock;
}

int udpt_socket_mgmt::create_iocp(std::uint32_t sock, boost::shared_ptr<net_io_udpt_handler> const& handler) {
    std::lock_guard<std::recursive_mutex> lock(request_mutex);
    udpt_socket* s = socket_of(sock);
    if (s == nullptr || !handler) return -1;
    s->handler = handler;
    // A handle from handle_accept can have its connection before it gets a handler, so the
    // connection is told its handle here as well.
    if (udpt* u = live_connection(*s)) u->set_sock(sock);
    return 0;
}

// Takes over pkt and only queues it; the work is done by the next do_run. Without a handler the
// handle is set to 0xFFFFFFFF, which lies outside the range open gives out, so socket_of finds
// nothing for it and handle_request takes its path for an unknown handle.
int udpt_socket_mgmt::post_pkt(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt, int kind) {
    if (pkt == nullptr) return 0;
    up_operations op;
    op.kind = kind;
    op.sock = handler ? static_cast<std::uint32_t>(handler->get_socket_handle()) : 0xFFFFFFFFu;
    op.handler = handler;
    op.packet = pkt;
    {
        std::lock_guard<std::recursive_mutex> lock(request_mutex);
        up_queue.push_back(std::move(op));
    }
    // Called after the lock is released, so the woken thread does not have to wait for this one to
    // leave the block.
    if (owner != nullptr) owner->wake();
    return 0;
}

// Only queues the close, so requests posted earlier on the handle are carried out first. The
// socket is still in the map when this returns, whatever the log text suggests.
void udpt_socket_mgmt::close(std::uint32_t sock) {
    {
        std::lock_guard<std::recursive_mutex> lock(request_mutex);
        up_operations op;
        op.kind = udpt_irp_close;
        op.sock = sock;
        up_queue.push_back(std::move(op));
        if (udpt_log::on())
            udpt_log::line(boost::format("|del_map_socket_in_close|sock=%1%|size=%2%|") % sock % sockets.size());
    }
    if (owner != nullptr) owner->wake();
}

// Accepts and connects that are waiting for the peer do not count as work; they become work when a
// completion for them is queued.
bool udpt_socket_mgmt::has_work() {
    std::lock_guard<std::recursive_mutex> lock(request_mutex);
    return !up_queue.empty() || !completions.empty();
}

// For completions that name no handle. handle_completion reads 0xFFFFFFFF as a sign to find the
// handle by address.
int udpt_socket_mgmt::on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind) {
    return on_finished_pkt(key, result, pkt, kind, 0xFFFFFFFFu);
}

// Stores the result and calls no handler, so it can be used from within request handling. do_run
// has taken its batch by then, so a completion added during a pass is dealt with in the next one.
int udpt_socket_mgmt::on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind,
                                      std::uint32_t sock) {
    udpt_complete_irp c;
    c.kind = kind;
    c.result = result;
    c.key = key;
    c.sock = sock;
    c.packet = pkt;
    completions.push_back(c);
    return 0;
}

void udpt_socket_mgmt::set_sink(udpt_completion_sink s) { sink.install(std::move(s)); }

// One pass: requests are carried out first, then completions are turned into handler packets, and
// the handlers are called last. Returns the number of requests and completions taken, so 0 means
// the pass had nothing to do.
int udpt_socket_mgmt::do_run() {
    std::vector<udpt_complete_irp> batch;
    std::vector<handed_packet> handed;
    udpt_completion_sink current;
    int n = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(request_mutex);
        std::deque<up_operations> requests;
        // Both queues are swapped out, which bounds the pass: whatever is queued while it runs
        // waits for the next one.
        requests.swap(up_queue);
        batch.swap(completions);
        n = static_cast<int>(requests.size() + batch.size());
        current = sink.get();
        while (!requests.empty()) {
            up_operations op = std::move(requests.front());
            requests.pop_front();
            handle_request(op);
        }
        // With a sink installed, the completions skip handle_completion and go to the sink after
        // the lock is released. Requests that fail still reach their handlers through handed_.
        if (!current)
            for (udpt_complete_irp& c : batch) handle_completion(c);
        handed.swap(handed_);
    }
    // The handlers get their packets after the lock is let go, in the order the pass
    // finished them: a handler may queue requests, open or close handles from inside.
    for (handed_packet& h : handed) h.handler->handle_io(h.packet);
    if (current)
        for (udpt_complete_irp const& c : batch) current(c);
    return n;
}

udpt_socket_mgmt::udpt_socket* udpt_socket_mgmt::socket_of(std::uint32_t sock) {
    auto it = sockets.find(sock);
    return it == sockets.end() ? nullptr : it->second.get();
}

// The address alone does not identify a connection, because a new one may have taken the same key.
// If the socket was bound to serial 7 and the set now holds serial 8 under that key, the result is
// null and the newer connection is left alone.
udpt* udpt_socket_mgmt::live_connection(udpt_socket const& s) {
    if (!s.has_connection || owner == nullptr) return nullptr;
    udpt* u = owner->get_udpt_ptr_by_ip_port_idx(s.key);
    return u != nullptr && u->get_serial() == s.serial ? u : nullptr;
}

// Does not call the handler, because the caller still holds request_mutex. The packet waits in
// handed_ until do_run has released the lock; without a handler it is deleted.
void udpt_socket_mgmt::complete(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt) {
    if (handler)
        handed_.push_back({handler, pkt});
    else
        delete pkt;
}

void udpt_socket_mgmt::fail(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt, int kind) {
    pkt->kind = kind;
    pkt->result = -1;
    pkt->length = 0;
    complete(handler, pkt);
}

// Runs under request_mutex and settles who has the packet next: a queue, the connection, the
// handler through fail, or nobody, in which case it is deleted. A close comes without a packet.
void udpt_socket_mgmt::handle_request(up_operations& op) {
    net_io_packet* pkt = op.packet;
    switch (op.kind) {
        case udpt_irp_accept: {
            // An accept on a handle that is gone would wait for ever: dropped.
            if (socket_of(op.sock) == nullptr) {
                delete pkt;
                return;
            }
            std::lock_guard<std::recursive_mutex> lock(accept_mutex);
            accepts.push_back(accept_{static_cast<int>(op.sock), pkt});
            return;
        }
        case udpt_irp_connect: {
            udpt_socket* s = socket_of(op.sock);
            udpt* u = nullptr;
            if (s != nullptr && owner != nullptr) {
                // Address and port stay in network byte order, the form in which they also make up
                // the connection key; ntohs is applied for the log text alone.
                const std::uint32_t ip = pkt->addr.sin_addr.s_addr;
                const std::uint16_t port = pkt->addr.sin_port;
                if (udpt_log::on())
                    udpt_log::line(boost::format("|udpt connect|ip=%1%|port=%2%|") % udpt_log::ip(ip) % ntohs(port));
                owner->get_global_meter().add_init_connect(1);
                u = owner->add_udpt(ip, port, udpt_syn_sent, pkt->scramble != 0);
            }
            if (u == nullptr) {
                fail(op.handler, pkt, op.kind);
                return;
            }
            // s cannot be null here, since u is set only inside the branch that checked s.
            assign_udpt_socket(op.sock, u);
            s->handler = op.handler;
            // A handle holds one waiting connect. A second connect request takes the place of the
            // first, whose packet is deleted without a completion.
            delete s->pending_connect;
            // The packet stays here until handle_completion gets the outcome for this address, so
            // the handler hears of success or failure at that time and not now.
            s->pending_connect = pkt;
            return;
        }
        case udpt_irp_send:
        case udpt_irp_receive: {
            udpt_socket* s = socket_of(op.sock);
            if (s == nullptr || !s->has_connection) {
                // Nothing to send on or receive from: dropped without completion.
                delete pkt;
                return;
            }
            // A socket that had a connection which has since gone still has has_connection set, so
            // the request fails with -1 and the handler learns of the loss. A socket that was not
            // connected took the silent path above.
            udpt* u = live_connection(*s);
            const int r = u != nullptr && owner != nullptr ? owner->post_irp_to_peer(u, pkt, op.kind) : -1;
            // A non-zero result means the connection did not take the packet, so it is still ours
            // to hand back.
            if (r != 0) fail(op.handler, pkt, op.kind);
            return;
        }
        case udpt_irp_close: {
            udpt_socket* s = socket_of(op.sock);
            const std::uint64_t key = s != nullptr ? s->key : 0;
            // The binding is undone first, and the connection comes back only if it is still the
            // one this socket was bound to. A newer connection to the same address is therefore
            // not removed along with an old handle.
            if (udpt* u = break_udpt_socket(op.sock)) {
                if (udpt_log::on())
                    udpt_log::line(boost::format("|udpt_close|sock=%1%|ip=%2%|port=%3%|") % op.sock %
                                   udpt_log::ip(static_cast<std::uint32_t>(key >> 32)) %
                                   ntohs(static_cast<std::uint16_t>(key & 0xFFFF)));
                if (owner != nullptr) owner->remove_udpt(u);
            }
            if (s != nullptr && s->handler) {
                // Waiting accepts of this handle come back finished without a message.
                std::deque<accept_> handed_back;
                {
                    // The accepts are taken out under accept_mutex and finished after it is
                    // released, so the lock covers the queue work alone.
                    std::lock_guard<std::recursive_mutex> lock(accept_mutex);
                    for (auto it = accepts.begin(); it != accepts.end();) {
                        if (it->sock == static_cast<int>(op.sock)) {
                            handed_back.push_back(*it);
                            it = accepts.erase(it);
                        } else {
                            ++it;
                        }
                    }
                }
                auto handler = s->handler;
                for (accept_& a : handed_back) {
                    if (a.packet == nullptr) continue;
                    a.packet->kind = udpt_irp_accept;
                    a.packet->result = 0;
                    a.packet->length = 0;
                    // Handles start at 1, so a sock_handle of 0 tells the handler that no link
                    // came with this accept even though the result is 0.
                    a.packet->sock_handle = 0;
                    a.packet->msg.free_payload();
                    complete(handler, a.packet);
                }
            }
            // Must come last: it destroys the socket s points to, along with a connect packet
            // still waiting in it.
            remove_socket(op.sock);
            return;
        }
        case udpt_irp_cancel: {
            std::uint64_t key = 0;
            // The lookup serves as a test that the handle is still the one bound to its address;
            // the cancel itself is addressed by handle. The packet only carries index, begin and
            // length, so it is deleted in either case.
            if (owner != nullptr && find_key_by_sock(op.sock, key))
                owner->post_irp_cancel2udpt(static_cast<int>(pkt->msg.index()), static_cast<int>(pkt->msg.begin()),
                                            static_cast<int>(pkt->msg.length()), op.sock);
            delete pkt;
            return;
        }
        default:
            delete pkt;
            return;
    }
}

// Leaves the address index alone, so a bound handle has to go through break_udpt_socket first, as
// the close request does.
void udpt_socket_mgmt::remove_socket(std::uint32_t sock) {
    auto it = sockets.find(sock);
    if (it == sockets.end()) return;
    if (udpt_log::on())
        udpt_log::line(boost::format("|remove_map_socket_in_remove_transmit_ptr|sock=%1%|size=%2%|") % sock %
                       sockets.size());
    delete it->second->pending_connect;
    sockets.erase(it);
}

// Ties both sides together: the socket remembers key and serial for live_connection, and the
// connection remembers the handle. Returns -1 and changes nothing if either side is missing.
int udpt_socket_mgmt::assign_udpt_socket(std::uint32_t sock, udpt* u) {
    udpt_socket* s = socket_of(sock);
    if (s == nullptr || u == nullptr) return -1;
    s->has_connection = true;
    s->key = u->get_key();
    s->serial = u->get_serial();
    u->set_sock(sock);
    // The set holds one connection per key, so the newest binding is the live one; an
    // entry left by a connection the set deleted on its own is replaced.
    std::lock_guard<std::recursive_mutex> lock(index_mutex);
    index[s->key] = sock;
    return 0;
}

udpt* udpt_socket_mgmt::break_udpt_socket(std::uint32_t sock) {
    udpt_socket* s = socket_of(sock);
    if (s == nullptr || !s->has_connection) return nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(index_mutex);
        auto it = index.find(s->key);
        // The entry is erased only if it still names this handle. If handle 9 and later handle 8
        // were bound to the same address, the index says 8, and closing 9 must not make 8
        // unreachable.
        if (it != index.end() && it->second == sock) index.erase(it);
    }
    // Has to run before has_connection is cleared, because live_connection returns null for a
    // socket without one.
    udpt* u = live_connection(*s);
    s->has_connection = false;
    return u;
}

// Runs under request_mutex during do_run. Finished packets are passed to complete, which defers
// the handler calls until the lock is released.
void udpt_socket_mgmt::handle_completion(udpt_complete_irp& c) {
    switch (c.kind) {
        case udpt_irp_connect: {
            // The packet that answers a connect is the one kept in pending_connect, so the one
            // that came with the completion is not needed.
            delete c.packet;
            const int sock = find_sock_by_ip_port_idx(c.key);
            if (sock < 0) return;
            udpt_socket* s = socket_of(static_cast<std::uint32_t>(sock));
            if (s == nullptr || s->pending_connect == nullptr) return;
            net_io_packet* pkt = s->pending_connect;
            // Cleared before the packet is passed on, so a later close does not delete it and a
            // repeated connect completion finds nothing to finish.
            s->pending_connect = nullptr;
            pkt->kind = udpt_irp_connect;
            pkt->result = c.result;
            pkt->length = 0;
            if (c.result == 0) {
                if (owner != nullptr) owner->get_global_meter().add_succ_init_connect(1);
                if (udpt_log::on())
                    udpt_log::line(boost::format("|udpt connect success|ip=%1%|port=%2%|") %
                                   udpt_log::ip(static_cast<std::uint32_t>(c.key >> 32)) %
                                   ntohs(static_cast<std::uint16_t>(c.key & 0xFFFF)));
            }
            complete(s->handler, pkt);
            return;
        }
        case udpt_irp_send:
        case udpt_irp_receive: {
            net_io_packet* pkt = c.packet;
            if (pkt == nullptr) return;
            const int found = find_sock_by_ip_port_idx(c.key);
            // No handle is bound to the address any more, so there is nobody to tell and the
            // packet is deleted.
            if (found < 0) {
                delete pkt;
                return;
            }
            // The handle of the connection that finished the request, not the one its
            // address maps to now: a close and a new connect to the same address in one
            // pass would hand the old connection's packet to the new link. A completion
            // that names no handle falls back to the address.
            const std::uint32_t sock = c.sock != 0xFFFFFFFFu ? c.sock : static_cast<std::uint32_t>(found);
            udpt_socket* s = socket_of(sock);
            // The handle must still be bound to the address that finished the request. Say handle
            // 5 was closed and handle 4 then connected to the same address: found is 4, c.sock is
            // 5, socket_of(5) is null, and the packet is deleted instead of reaching the handler
            // of 4.
            if (s != nullptr && (!s->has_connection || s->key != c.key)) s = nullptr;
            pkt->kind = c.kind;
            pkt->length = payload_length(pkt);
            pkt->result = c.result;
            complete(s != nullptr ? s->handler : boost::shared_ptr<net_io_udpt_handler>(), pkt);
            return;
        }
        case udpt_irp_accept:
            handle_accept(c);
            // handle_accept has moved the message out if it used it, so what is deleted here is
            // the emptied packet, or the whole one if the link was turned away.
            delete c.packet;
            return;
        default:
            delete c.packet;
            return;
    }
}

// Matches a new incoming link with the accept that has waited longest: it opens a handle, binds
// the connection to it and finishes the accept packet with the peer address and first message.
void udpt_socket_mgmt::handle_accept(udpt_complete_irp& c) {
    std::unique_lock<std::recursive_mutex> lock(accept_mutex);
    if (accepts.empty()) {
        // No accept is waiting, so the link is refused by removing its connection.
        if (owner != nullptr)
            if (udpt* u = owner->get_udpt_ptr_by_ip_port_idx(c.key)) owner->remove_udpt(u);
        return;
    }
    accept_ a = accepts.front();
    if (a.packet == nullptr || a.sock < 1 || a.sock > 32767) {
        for (accept_& w : accepts) delete w.packet;
        accepts.clear();
        return;
    }
    accepts.pop_front();
    // Released before open, which locks request_mutex. Elsewhere accept_mutex is taken while
    // request_mutex is held, and keeping to that order avoids a deadlock.
    lock.unlock();

    net_io_packet* pkt = a.packet;
    const int sock = open();
    if (sock < 0) {
        // No handle left: the accept waits for the next link; this one goes.
        std::lock_guard<std::recursive_mutex> relock(accept_mutex);
        // Put back at the front, so the accept keeps its turn ahead of those queued after it.
        accepts.push_front(a);
        if (owner != nullptr)
            if (udpt* u = owner->get_udpt_ptr_by_ip_port_idx(c.key)) owner->remove_udpt(u);
        return;
    }
    pkt->sock_handle = static_cast<std::uint32_t>(sock);
    if (owner != nullptr) assign_udpt_socket(static_cast<std::uint32_t>(sock), owner->get_udpt_ptr_by_ip_port_idx(c.key));
    pkt->addr = sockaddr_in{};
    pkt->addr.sin_family = AF_INET;
    // The key holds the address in its upper 32 bits and the port in its lowest 16, both in
    // network order, so they fit sockaddr_in without conversion.
    pkt->addr.sin_addr.s_addr = static_cast<std::uint32_t>(c.key >> 32);
    pkt->addr.sin_port = static_cast<std::uint16_t>(c.key & 0xFFFF);
    if (udpt_log::on())
        udpt_log::line(boost::format("|insert_map_socket_in_handle_complete_irp|sock=%1%|ip=%2%:%3%|size=%4%|") % sock %
                       udpt_log::ip(pkt->addr.sin_addr.s_addr) % ntohs(pkt->addr.sin_port) % sockets.size());
    // The message is moved over with its payload. Without a message, any payload left in the
    // accept packet is released, so that the length computed below comes out as 0.
    if (c.packet != nullptr)
        pkt->msg = std::move(c.packet->msg);
    else
        pkt->msg.free_payload();
    pkt->length = payload_length(pkt);
    pkt->result = c.result;
    pkt->kind = udpt_irp_accept;
    // The packet goes to the handler of the listening handle, since the new handle has none yet.
    // That handler reads the new handle from sock_handle and can attach a handler to it with
    // create_iocp.
    udpt_socket* listening = socket_of(static_cast<std::uint32_t>(a.sock));
    complete(listening != nullptr ? listening->handler : boost::shared_ptr<net_io_udpt_handler>(), pkt);
}

// Tells the handler bound to this address that its link is finished, then queues a close for the
// handle. An address without a handle is ignored.
void udpt_socket_mgmt::handle_duplicate_link(std::uint32_t ip, std::uint16_t port) {
    int sock = -1;
    boost::shared_ptr<net_io_udpt_handler> handler;
    {
        std::lock_guard<std::recursive_mutex> lock(request_mutex);
        sock = find_sock_by_ip_port_idx(get_ip_port_idx(ip, port));
        if (sock < 0) return;
        // The handler is copied while the lock is held; the copy keeps it alive for the call below
        // even if the socket is removed in between.
        if (udpt_socket* s = socket_of(static_cast<std::uint32_t>(sock))) handler = s->handler;
        if (udpt_log::on())
            udpt_log::line(boost::format("|del_map_socket_in_handle_duplicate_link|sock=%1%|size=%2%|") % sock %
                           sockets.size());
    }
    // The handler is told without the lock; the handle stays until the close queued
    // next is carried out by a later pass on this thread.
    if (handler) {
        // The loss is reported as a receive that failed with -1, without a receive request having
        // been posted for it.
        auto* pkt = new net_io_packet;
        pkt->kind = udpt_irp_receive;
        pkt->result = -1;
        handler->handle_io(pkt);
    }
    close(static_cast<std::uint32_t>(sock));
}

// Returns the handle bound to the address, or -1. The lookup can have a side effect: when no
// handle is found, a timed-out connection under that key is removed. The index lock has been
// released by then, so it is not held while the owner is called.
int udpt_socket_mgmt::find_sock_by_ip_port_idx(std::uint64_t key) {
    {
        std::lock_guard<std::recursive_mutex> lock(index_mutex);
        auto it = index.find(key);
        if (it != index.end()) return static_cast<int>(it->second);
    }
    // A connection that never got a handle does not outlive `udpt_time_out` once
    // something looks for it.
    if (owner != nullptr) {
        udpt* u = owner->get_udpt_ptr_by_ip_port_idx(key);
        if (u != nullptr && u->if_time_out()) owner->remove_udpt(u);
    }
    return -1;
}

// The index maps addresses to handles, so the reverse lookup walks through it and its cost grows
// with the number of bound handles. A handle whose address was taken over by a newer one is not
// found; key is then left unchanged.
bool udpt_socket_mgmt::find_key_by_sock(std::uint32_t sock, std::uint64_t& key) {
    std::lock_guard<std::recursive_mutex> lock(index_mutex);
    for (auto const& [k, s] : index) {
        if (s == sock) {
            key = k;
            return true;
        }
    }
    return false;
}

}  // namespace libvelmora::net_io
