// The caching name resolver: cache look-up, literal addresses, system lookups and
// the eviction of the oldest entry.
#include "libvelmora/utility/resolver.hpp"

#include "base/Clock.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace libvelmora::utility {

resolver::resolver(boost::asio::io_context& ios)
    : m_state(std::make_shared<state>()), m_ios(ios), m_resolver(ios), m_critical_resolver(ios) {}

resolver::~resolver() = default;

void resolver::async_resolve(std::string const& host, int flags, callback_t const& callback) {
    auto const now = platform::clock().now();

    auto it = m_state->cache.find(host);
    if (it != m_state->cache.end()) {
        // An entry exactly m_timeout old still answers.
        if ((flags & cache_any_age) || it->second.lookup_time + m_timeout >= now) {
            boost::asio::post(m_ios, [callback, addresses = it->second.addresses] {
                callback(boost::system::error_code(), addresses);
            });
            return;
        }
        // A stale entry stays until a new lookup of the same host succeeds.
    }

    boost::system::error_code ec;
    boost::asio::ip::address literal = boost::asio::ip::make_address(host, ec);
    if (!ec) {
        boost::asio::post(m_ios, [callback, literal] {
            callback(boost::system::error_code(), std::vector<address>{literal});
        });
        return;
    }

    // The port plays no role in the result; only the families configured on this
    // machine are asked for.
    bool const is_abortable = (flags & abortable) != 0;
    auto& system_resolver = is_abortable ? m_resolver : m_critical_resolver;
    std::weak_ptr<state> weak_state = m_state;
    std::uint64_t const generation = m_state->abort_generation;
    system_resolver.async_resolve(
        host, "80", boost::asio::ip::tcp::resolver::address_configured,
        [weak_state, is_abortable, generation, host, callback](
            boost::system::error_code const& error,
            boost::asio::ip::tcp::resolver::results_type results) {
            on_lookup(weak_state, is_abortable, generation, error, results, host, callback);
        });
}

void resolver::on_lookup(std::weak_ptr<state> const& weak_state, bool is_abortable,
                         std::uint64_t generation, boost::system::error_code const& ec,
                         boost::asio::ip::tcp::resolver::results_type const& results,
                         std::string const& host, callback_t const& callback) {
    std::shared_ptr<state> const s = weak_state.lock();
    if (!s || (is_abortable && generation != s->abort_generation)) {
        // Aborted, or the resolver was destroyed while the lookup ran.
        callback(boost::asio::error::operation_aborted, std::vector<address>());
        return;
    }
    if (ec) {
        // A failed lookup neither removes nor refreshes a cached entry.
        callback(ec, std::vector<address>());
        return;
    }

    dns_cache_entry& entry = s->cache[host];
    entry.lookup_time = platform::clock().now();
    entry.addresses.clear();
    for (auto const& result : results) entry.addresses.push_back(result.endpoint().address());

    // The entry stays in place during the call (nothing but this function erases, and
    // `s` keeps the map alive even if the callback destroys the resolver).
    callback(boost::system::error_code(), entry.addresses);

    // At most one eviction per completed lookup: the entry with the oldest lookup time
    // (the first one met among equals).
    if (s->cache.size() > static_cast<std::size_t>(m_max_size)) {
        auto oldest = s->cache.begin();
        for (auto i = s->cache.begin(); i != s->cache.end(); ++i) {
            if (i->second.lookup_time < oldest->second.lookup_time) oldest = i;
        }
        s->cache.erase(oldest);
    }
}

void resolver::abort() {
    ++m_state->abort_generation;
    m_resolver.cancel();
}

}  // namespace libvelmora::utility
