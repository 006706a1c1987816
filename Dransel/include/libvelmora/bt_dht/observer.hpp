// DHT observers: one KRPC query in flight each. An observer knows the node it asked,
// when it asked, the lookup it belongs to and its transaction id, and tells that
// lookup about success (`done`) or failure (`timeout`, `short_timeout`, `abort`).
//
// Observers live in fixed-size blocks of the RPC manager's pool and are counted by a
// 16-bit intrusive count; the last release destroys the observer and hands its block
// back through its lookup, which it keeps alive meanwhile. Every observer kind adds
// no field to `observer`, so one block size (`rpc_manager::m_observer_storage_size`)
// fits them all.
//
// Threads: only the DHT's thread; no locks.
#pragma once

#include "libvelmora/bt_dht/node_entry.hpp"
#include "libvelmora/bt_dht/node_id.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace libvelmora::bt {

struct msg;
class traversal_algorithm;

void intrusive_ptr_add_ref(traversal_algorithm* p);
void intrusive_ptr_release(traversal_algorithm* p);

class observer {
public:
    using time_point = utility::engine_clock::time_point;

    enum : std::uint8_t {
        flag_queried = 1,
        flag_starting = 2,
        flag_no_id = 4,
        flag_slow = 8,
        flag_failed = 16,
        flag_ipv6 = 32,
        flag_responded = 64,
        flag_done = 128,
    };

    // `algorithm` must not be null.
    observer(boost::intrusive_ptr<traversal_algorithm> algorithm, boost::asio::ip::udp::endpoint const& ep,
             node_id const& id);
    virtual ~observer();
    observer(observer const&) = delete;
    observer& operator=(observer const&) = delete;

    // A reply matched this query; each kind reads what it needs.
    virtual void reply(msg const& m) = 0;
    // Full failure (no reply in 15 s, an error or bad reply, unreachable).
    virtual void timeout();
    // No reply after 1 s; the query stays in flight.
    void short_timeout();
    // The RPC manager goes away.
    void abort();
    // Reports success to the lookup once.
    void done();

    bool has_short_timeout() const { return (flags & flag_slow) != 0; }

    // Stamps the send time and stores the endpoint's IPv4 address and port.
    void set_target(boost::asio::ip::udp::endpoint const& ep);
    boost::asio::ip::address target_addr() const { return m_addr.to_address(); }
    boost::asio::ip::udp::endpoint target_ep() const { return {m_addr.to_address(), m_port}; }

    // A new id re-sorts the lookup's results; an equal one changes nothing.
    void set_id(node_id const& id);
    node_id const& id() const { return m_id; }

    time_point sent() const { return m_sent; }
    traversal_algorithm* algorithm() const { return m_algorithm.get(); }
    std::uint16_t transaction_id() const { return m_transaction_id; }
    void set_transaction_id(std::uint16_t tid) { m_transaction_id = tid; }

private:
    friend void intrusive_ptr_add_ref(observer const* o);
    friend void intrusive_ptr_release(observer const* o);

    time_point m_sent;
    boost::intrusive_ptr<traversal_algorithm> const m_algorithm;
    node_id m_id;
    union_address m_addr;
    mutable std::uint16_t m_refs = 0;
    std::uint16_t m_port = 0;
    std::uint16_t m_transaction_id = 0;

public:
    std::uint8_t flags = 0;
};

void intrusive_ptr_add_ref(observer const* o);
void intrusive_ptr_release(observer const* o);

using observer_ptr = boost::intrusive_ptr<observer>;

// The observer of the queries the plain lookup owns: a reply only ends it.
class null_observer : public observer {
public:
    using observer::observer;
    void reply(msg const&) override { flags |= flag_done; }
};

// The observer of an "announce_peer" query: a reply only ends it.
class announce_observer : public observer {
public:
    using observer::observer;
    void reply(msg const&) override { flags |= flag_done; }
};

// The observer of a refresh query: the "nodes" of the reply go to the routing table
// as heard about.
class ping_observer : public observer {
public:
    using observer::observer;
    void reply(msg const& m) override;
};

// The common part of a lookup's reply: the named nodes join the lookup and the
// replying node's id replaces the one the lookup had. The lookup kinds built on it
// call `done` after their own part.
class traversal_observer : public observer {
public:
    using observer::observer;
    void reply(msg const& m) override;
};

}  // namespace libvelmora::bt
