// A lookup kind for the tests of the lookup machinery: it asks "find_node" for its
// target through the node's RPC manager, and its observers end after the common part
// of the reply, as the lookup kinds of the DHT do. It records what each send gave.
#pragma once

#include "libvelmora/bt_dht/node.hpp"
#include "libvelmora/bt_dht/observer.hpp"
#include "libvelmora/bt_dht/traversal_algorithm.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <memory>
#include <vector>

namespace libvelmora::bt::testing {

class find_observer final : public traversal_observer {
public:
    using traversal_observer::traversal_observer;
    void reply(msg const& m) override {
        traversal_observer::reply(m);
        done();
    }
};

class test_lookup final : public traversal_algorithm {
public:
    using traversal_algorithm::traversal_algorithm;

    char const* name() const override { return "test_lookup"; }
    observer_ptr new_observer(void* p, boost::asio::ip::udp::endpoint const& ep, node_id const& id) override {
        return observer_ptr(new (p) find_observer(boost::intrusive_ptr<traversal_algorithm>(this), ep, id));
    }
    bool invoke(observer_ptr o) override {
        utility::entry e;
        e["q"] = "find_node";
        e["a"]["target"] = target().to_string();
        bool const sent = get_node().rpc().invoke(e, o->target_ep(), o);
        invokes->push_back(sent);
        return sent;
    }
    void done() override {
        ++done_calls;
        traversal_algorithm::done();
    }

    // Shared, so that a test can read it after the lookup is gone.
    std::shared_ptr<std::vector<bool>> invokes = std::make_shared<std::vector<bool>>();
    int done_calls = 0;
};

}  // namespace libvelmora::bt::testing
