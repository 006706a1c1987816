// The per-tracker task maps of the tas reactor (see tas_reactor.hpp).
#include "libvelmora/p2p/tas_context.hpp"
#include "libvelmora/p2p/tas_reactor.hpp"
#include "libvelmora/p2p/tas_state_machine.hpp"

#include <arpa/inet.h>

namespace libvelmora::p2p {

namespace {
// The values double as the factory's connector kinds and the contexts' netio type.
constexpr int netio_tcp = 0;
constexpr int netio_udp = 1;
}  // namespace

tas_maps::tas_maps(std::uint32_t ip, std::uint16_t port, i_task_receiver* receiver, i_task_queryer* queryer,
                   int tracker_flag, short tracker_remaining)
    : _ip(ip),
      _port(port),
      _tracker_flag(tracker_flag),
      _tracker_remaining(tracker_remaining),
      _receiver(receiver),
      _queryer(queryer) {}

// Each context sits in one map at a time, so clearing the four maps frees each once.
tas_maps::~tas_maps() {
    delete_task_contexts(_announce_contexts);
    delete_task_contexts(_scrape_contexts);
    delete_task_contexts(_announce_tcp_contexts);
    delete_task_contexts(_scrape_tcp_contexts);
}

void tas_maps::delete_task_contexts(context_map& map) {
    for (auto& [hash, ctx] : map) delete ctx;
    map.clear();
}

tas_context_base* tas_maps::make_context(int kind, std::string const& info_hash, int netio_type) const {
    return new tas_context_single(kind, info_hash, _ip, _port, _receiver, _queryer, _tracker_flag, netio_type,
                                  _tracker_remaining);
}

// Starts the same request over UDP and TCP at once; the UDP context is the primary. info_hash must
// not be in primary yet: emplace would keep the old entry and the new context would have no owner.
void tas_maps::start_race(context_map& primary, context_map& contenders, int kind, std::string const& info_hash) {
    primary.emplace(info_hash, make_context(kind, info_hash, netio_udp));
    // A contender without its twin cannot exist (the invariant), but an entry left
    // over would leak: replace it.
    auto [tcp, inserted] = contenders.emplace(info_hash, nullptr);
    delete tcp->second;
    tcp->second = make_context(kind, info_hash, netio_tcp);
}

// Kind 0 starts or restarts an announce, 1 starts a scrape and 2 drops the announce. Other kinds
// are ignored, and the result is 0 in each case.
int tas_maps::add_task(std::string const& info_hash, int kind) {
    switch (kind) {
    case 0: {
        auto found = _announce_contexts.find(info_hash);
        if (found != _announce_contexts.end()) {
            // The running context is reused and goes back to the configured tracker; a TCP
            // contender still in the race restarts with it.
            found->second->re_announce();
            auto tcp = _announce_tcp_contexts.find(info_hash);
            if (tcp != _announce_tcp_contexts.end()) tcp->second->re_announce();
            break;
        }
        start_race(_announce_contexts, _announce_tcp_contexts, 0, info_hash);
        break;
    }
    case 1:
        // A scrape already under way is left to finish, so a repeated request adds nothing.
        if (_scrape_contexts.count(info_hash) == 0) start_race(_scrape_contexts, _scrape_tcp_contexts, 1, info_hash);
        break;
    case 2:
        // Both sides of the race must go, or a surviving contender could answer and put the
        // announce back. Scrapes are untouched.
        for (context_map* map : {&_announce_contexts, &_announce_tcp_contexts}) {
            auto found = map->find(info_hash);
            if (found == map->end()) continue;
            delete found->second;
            map->erase(found);
        }
        break;
    default:
        break;
    }
    return 0;
}

// Runs each primary once, and a second time only when a contender replaces it. The iterator moves
// on by itself or through erase, never both.
void tas_maps::execute_primary(context_map& primary, context_map& contenders, bool announce, long now) {
    for (auto it = primary.begin(); it != primary.end();) {
        const int r = it->second->execute(now);
        // A scrape's first failure doesn't end it, so its contender keeps racing beside it.
        if (r == fsm_continue || (!announce && r == fsm_first_failure)) {
            ++it;
            continue;
        }
        auto contender = contenders.find(it->first);
        const bool has_contender = contender != contenders.end();
        if (r == fsm_answered) {
            if (announce) {
                // The primary won the race. An announce stays in the map for its next rounds, and
                // only the contender is freed.
                if (has_contender) {
                    delete contender->second;
                    contenders.erase(contender);
                }
                ++it;
            } else {
                // The scrape is done: its counts went to the receiver.
                if (has_contender) {
                    delete contender->second;
                    contenders.erase(contender);
                }
                delete it->second;
                it = primary.erase(it);
            }
            continue;
        }
        if (r == fsm_first_failure) {  // announces only
            if (!has_contender) {
                ++it;  // the context retries by itself
                continue;
            }
        }
        // r = 2 (no next state), or an announce's first failure with a contender: the
        // contender takes the place and runs again in this pass.
        delete it->second;
        if (has_contender) {
            // Only the pointer moves, so the contender's entry is erased without a delete. With
            // that entry gone, a failure on the rerun finds no contender: the loop then steps past
            // the entry or removes it, and can't repeat endlessly.
            it->second = contender->second;
            contenders.erase(contender);
            continue;  // the same entry again
        }
        it = primary.erase(it);
    }
}

// Counterpart of execute_primary for the TCP side: here any failure, even the first, ends the
// contender.
void tas_maps::execute_contenders(context_map& contenders, context_map& primary, bool announce, long now) {
    for (auto it = contenders.begin(); it != contenders.end();) {
        const int r = it->second->execute(now);
        if (r == fsm_continue) {
            ++it;
            continue;
        }
        if (r == fsm_answered) {
            auto twin = primary.find(it->first);
            if (announce) {
                // The contender won: it becomes the exchange.
                if (twin != primary.end()) {
                    delete twin->second;
                    // Ownership passes to the primary map, so the erase below must not be paired
                    // with a delete of this context.
                    twin->second = it->second;
                } else {
                    primary.emplace(it->first, it->second);
                }
            } else {
                // A scrape has one answer to give, so winner and twin are both freed.
                delete it->second;
                if (twin != primary.end()) {
                    delete twin->second;
                    primary.erase(twin);
                }
            }
            it = contenders.erase(it);
            continue;
        }
        // 2 or 4: the contender drops out.
        delete it->second;
        it = contenders.erase(it);
    }
}

// Primaries run first: one that answers removes its contender before that could run in the same
// pass.
bool tas_maps::execute(long now) {
    execute_primary(_announce_contexts, _announce_tcp_contexts, true, now);
    execute_contenders(_announce_tcp_contexts, _announce_contexts, true, now);
    // Taken before the scrapes run and true only while an announce race is undecided; scrapes
    // don't count.
    const bool busy = !_announce_tcp_contexts.empty();
    execute_primary(_scrape_contexts, _scrape_tcp_contexts, false, now);
    execute_contenders(_scrape_tcp_contexts, _scrape_contexts, false, now);
    return busy;
}

// Reports on the primary announce only. Without one it returns -1 and leaves out untouched.
// Address and port are given in network byte order.
int tas_maps::tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t) {
    auto found = _announce_contexts.find(info_hash);
    if (found == _announce_contexts.end()) return -1;
    tas_context_base* ctx = found->second;
    const tas_endpoint at = ctx->current();
    out->ip = htonl(at.ip);
    out->port = htons(at.port);
    out->reserved = 0;
    // Only the low 16 bits fit the field: 70000 seconds would read as 4464.
    out->wait = static_cast<std::uint16_t>(ctx->get_state()->seconds_left_to_wait() & 0xFFFFu);
    const int state = ctx->get_state()->get_type();
    // Callers see one response state, whichever transport is in use.
    out->state = state == fsm_response_udp ? fsm_response : state;
    return 0;
}

}  // namespace libvelmora::p2p
