// The engine's caching name resolver: answers from a cache of earlier lookups
// while they are fresh (1200 s), answers address literals at once, and otherwise
// asks the system resolver (getaddrinfo through Boost.Asio) on the owner's
// io_context.
//
// Thread: everything runs on the thread of the io_context given at construction;
// async_resolve and abort are called there too. The system lookups themselves run
// on Asio's private resolver thread, but their completions, the cache update and
// the eviction run on the owner's thread. The cache has no lock.
// Cache ages are read from the process clock (platform::clock()).
#pragma once

#include "libvelmora/utility/resolver_interface.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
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
        // completes with operation_aborted, also when the system lookup had already
        // finished (Asio's cancel reaches only lookups not yet started).
        std::uint64_t abort_generation = 0;
    };

    static void on_lookup(std::weak_ptr<state> const& weak_state, bool abortable,
                          std::uint64_t generation, boost::system::error_code const& ec,
                          boost::asio::ip::tcp::resolver::results_type const& results,
                          std::string const& host, callback_t const& callback);

    std::shared_ptr<state> m_state;
    boost::asio::io_context& m_ios;
    boost::asio::ip::tcp::resolver m_resolver;           // cancelled by abort()
    boost::asio::ip::tcp::resolver m_critical_resolver;  // never cancelled
    static constexpr std::int32_t m_max_size = 700;
    static constexpr std::chrono::nanoseconds m_timeout = std::chrono::seconds(1200);
};

}  // namespace libvelmora::utility
