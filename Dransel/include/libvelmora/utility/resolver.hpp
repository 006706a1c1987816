// The engine's caching name resolver: answers from a cache of earlier lookups
// while they are fresh (1200 s), answers address literals at once, and otherwise
// has the system resolver (getaddrinfo) look the name up.
//
// Thread: everything runs on the thread of the io_context given at construction;
// async_resolve and abort are called there too. The system lookups themselves run
// on the process's one lookup thread ("resolver"), which no stop waits for: an
// aborted lookup, or one of a destroyed resolver, completes at once with
// operation_aborted, and a system lookup already running (a silent name server holds
// one for some ten seconds) finishes there unwatched. Completions, the cache update
// and the eviction run on the owner's thread. The cache has no lock; the pending
// lookups, which the lookup thread reads too, have one.
// Cache ages are read from the process clock (platform::clock()).
#pragma once

#include "libvelmora/utility/resolver_interface.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace libvelmora::utility {

// One cached lookup.
struct dns_cache_entry {
    // Steady-clock time of the lookup that filled the entry; zero for a new entry.
    std::chrono::steady_clock::time_point lookup_time{};
    // The addresses in the order the system resolver gave them.
    std::vector<boost::asio::ip::address> addresses;
};

class resolver final : public resolver_interface {
public:
    explicit resolver(boost::asio::io_context& ios);
    ~resolver();
    resolver(resolver const&) = delete;
    resolver& operator=(resolver const&) = delete;

    void async_resolve(std::string const& host, int flags, callback_t const& callback) override;
    void abort() override;

private:
    // What the pending lookups share with the resolver. They hold it weakly: a lookup
    // that completes after the resolver is gone reports operation_aborted.
    struct state {
        // Host string exactly as passed (case-sensitive, no normalisation) -> entry.
        std::unordered_map<std::string, dns_cache_entry> cache;
        // Raised by every abort(). An abortable lookup started under an older value
        // completes with operation_aborted, also when its answer had already been
        // handed to the owner's thread before the abort.
        std::uint64_t abort_generation = 0;
    };

    // A lookup handed to the lookup thread and not yet answered.
    struct pending_lookup {
        bool abortable = false;
        callback_t callback;
    };
    // What the resolver shares with the lookup thread's jobs, under `mutex`: the
    // io_context their answers go to and the lookups still waiting for one by id. A
    // lookup ended here (aborted, resolver destroyed) is no longer listed: its answer is
    // dropped, or it is not made at all; so a listed one has its resolver, and that
    // resolver's io_context, still there.
    struct pending {
        std::mutex mutex;
        boost::asio::io_context* ios = nullptr;
        std::uint64_t last_id = 0;
        std::map<std::uint64_t, pending_lookup> lookups;
    };

    static void on_lookup(std::weak_ptr<state> const& weak_state, bool abortable,
                          std::uint64_t generation, boost::system::error_code const& ec,
                          std::vector<address> const& results, std::string const& host,
                          callback_t const& callback);
    // Completes `callback` with operation_aborted on the owner's thread.
    void post_aborted(callback_t callback);

    std::shared_ptr<state> m_state;
    std::shared_ptr<pending> m_pending;
    boost::asio::io_context& m_ios;
    static constexpr std::int32_t m_max_size = 700;
    static constexpr std::chrono::nanoseconds m_timeout = std::chrono::seconds(1200);
};

}  // namespace libvelmora::utility
