// The default DHT peer storage (layout in dht_storage.hpp).
#include "libvelmora/bt_dht/dht_storage.hpp"

#include "libvelmora/utility/engine_clock_timer.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <chrono>
#include <iterator>
#include <map>
#include <set>

namespace libvelmora::bt {

namespace {

// How long a peer stays after its last announce.
constexpr auto announce_interval = std::chrono::minutes(45);
// Longest stored name.
constexpr std::size_t max_name_length = 100;

// One announced peer. The order looks only at the endpoint, so a lookup with a new announce finds
// the older entry whatever its time or seed flag. The endpoint must be IPv4, since to_v4 throws
// for any other address.
struct peer_entry {
    utility::engine_clock::time_point announced_at;
    boost::asio::ip::tcp::endpoint endpoint;
    bool is_seed = false;

    // By IPv4 address as a number, then port: one peer per address and port.
    bool operator<(peer_entry const& o) const {
        auto const a = endpoint.address().to_v4().to_uint();
        auto const b = o.endpoint.address().to_v4().to_uint();
        if (a != b) return a < b;
        return endpoint.port() < o.endpoint.port();
    }
};

struct torrent_entry {
    std::string name;
    std::set<peer_entry> peers;
};

class dht_default_storage final : public dht_storage_interface {
public:
    explicit dht_default_storage(dht_settings const& settings) : m_settings(settings) {}

    // False, with the reply untouched, when the torrent is unknown. For a known one the answer is
    // true even if `noseed` filtered out every peer.
    bool get_peers(node_id const& info_hash, bool noseed, utility::entry& reply) const override {
        auto const i = m_map.find(info_hash);
        if (i == m_map.end()) return false;
        torrent_entry const& v = i->second;
        if (!v.name.empty()) reply["n"] = v.name;

        // A uniform choice of at most `reply_peer_limit` eligible peers (reservoir
        // sampling), so that every stored peer gets its share of answers rather than
        // always the lowest addresses.
        std::vector<peer_entry const*> chosen;
        int const limit = m_settings.reply_peer_limit;
        chosen.reserve(std::size_t(std::min<std::size_t>(std::size_t(limit), v.peers.size())));
        std::uint32_t eligible = 0;
        for (peer_entry const& p : v.peers) {
            if (noseed && p.is_seed) continue;
            ++eligible;
            if (int(chosen.size()) < limit) {
                chosen.push_back(&p);
            } else {
                // With a limit of 2, the third eligible peer draws with eligible = 3: slot 0 or 1
                // replaces that earlier choice, slot 2 leaves both in place. Skipped seeds are not
                // counted, so they do not lower the others' chances.
                std::uint32_t const slot = utility::randint(eligible);
                if (slot < std::uint32_t(limit)) chosen[slot] = &p;
            }
        }

        utility::entry::list_type& values = reply["values"].list();
        for (peer_entry const* p : chosen) {
            std::string compact;
            auto out = std::back_inserter(compact);
            write_endpoint(p->endpoint, out);
            values.emplace_back(compact);
        }
        return true;
    }

    void announce_peer(node_id const& info_hash, boost::asio::ip::tcp::endpoint const& peer, std::string const& name,
                       bool seed) override {
        auto i = m_map.find(info_hash);
        if (i == m_map.end()) {
            // evict_one needs at least one entry to start from, hence the check for an empty map;
            // with a limit of 0 the map therefore still holds one torrent.
            if (!m_map.empty() && int(m_map.size()) >= m_settings.stored_torrent_limit) evict_one(info_hash);
            i = m_map.emplace(info_hash, torrent_entry{}).first;
            ++m_counters.torrent_count;
        }
        torrent_entry& v = i->second;
        if (!name.empty() && v.name.empty()) v.name = name.substr(0, max_name_length);

        peer_entry const p{utility::engine_clock::now(), peer, seed};
        // A repeated announce is taken out and inserted again: set elements are const, and
        // inserting over an equal key would keep the old time and seed flag. The count goes down
        // here and up again at the end.
        auto const same = v.peers.find(p);
        if (same != v.peers.end()) {
            v.peers.erase(same);
            --m_counters.peer_count;
        } else if (int(v.peers.size()) >= m_settings.stored_peer_limit) {
            // Full: half of the newcomers are dropped, the other half replace the
            // stored peer at their place in the order.
            if (utility::random() & 1) return;
            // With stored addresses ending in .1, .5 and .9, a newcomer ending in .6 replaces .9;
            // one ending in .200 lies past the end and replaces the last, again .9.
            auto victim = v.peers.lower_bound(p);
            if (victim == v.peers.end()) victim = std::prev(v.peers.end());
            v.peers.erase(victim);
            --m_counters.peer_count;
        }
        v.peers.insert(p);
        ++m_counters.peer_count;
    }

    // Drops peers whose last announce is more than 45 minutes old, then torrents left without
    // peers, together with their names. Both loops go on from the iterator erase returns, as the
    // erased one is no longer valid.
    void tick() override {
        auto const now = utility::engine_clock::now();
        for (auto i = m_map.begin(); i != m_map.end();) {
            std::set<peer_entry>& peers = i->second.peers;
            for (auto j = peers.begin(); j != peers.end();) {
                if (j->announced_at + announce_interval < now) {
                    j = peers.erase(j);
                    --m_counters.peer_count;
                } else {
                    ++j;
                }
            }
            if (peers.empty()) {
                i = m_map.erase(i);
                --m_counters.torrent_count;
            } else {
                ++i;
            }
        }
    }

    storage_counters counters() const override { return m_counters; }

private:
    // Removes the last (in key order) of the entries with the fewest peers, never the
    // one being announced.
    void evict_one(node_id const& keep) {
        auto candidate = m_map.begin();
        std::size_t fewest = candidate->second.peers.size();
        for (auto i = m_map.begin(); i != m_map.end(); ++i) {
            std::size_t const n = i->second.peers.size();
            // The `<=` lets a later entry win a tie: with peer counts 3, 1, 1, 2 the third entry
            // goes. announce_peer calls this before it adds the new torrent, so `keep` is not yet
            // in the map.
            if (n <= fewest && i->first != keep) {
                fewest = n;
                candidate = i;
            }
        }
        // Counted before the erase, which destroys the peer set being measured.
        m_counters.peer_count -= int(candidate->second.peers.size());
        --m_counters.torrent_count;
        m_map.erase(candidate);
    }

    // A reference, so the settings must outlive the storage, and a changed limit takes effect at
    // the next call.
    dht_settings const& m_settings;
    // Kept in step with m_map by hand: every insert or erase of a torrent or peer must adjust it.
    storage_counters m_counters;
    std::map<node_id, torrent_entry> m_map;
};

}  // namespace

std::unique_ptr<dht_storage_interface> dht_default_storage_constructor(node_id const&, dht_settings const& settings) {
    return std::make_unique<dht_default_storage>(settings);
}

}  // namespace libvelmora::bt
