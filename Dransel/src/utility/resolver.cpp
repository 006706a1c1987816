// The caching name resolver: cache look-up, literal addresses, system lookups on the
// process's lookup thread and the eviction of the oldest entry.
#include "libvelmora/utility/resolver.hpp"

#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace libvelmora::utility {

namespace {

// The one queue of the process whose thread makes the system's name lookups, one after
// another (getaddrinfo cannot be cancelled, and a silent name server holds one for some
// ten seconds). It is made at the first lookup and never destroyed, so its thread is
// never joined: an engine that stops leaves a running lookup behind instead of waiting
// for it, and the process's exit does not wait either. Its clock is a system clock of
// its own, never the process clock: the thread outlives every clock a test puts in
// place. Null when no thread could be made.
platform::SerialQueue* lookup_queue() {
    static platform::SerialQueue* const queue = []() -> platform::SerialQueue* {
        static platform::SystemClock* const real = new platform::SystemClock();
        try {
            return new platform::SerialQueue("resolver", *real);
        } catch (std::system_error const&) {
            return nullptr;
        }
    }();
    return queue;
}

// Asio's error for a getaddrinfo result (as its own resolver reports them).
boost::system::error_code lookup_error(int rc, int saved_errno) {
    switch (rc) {
    case EAI_AGAIN: return boost::asio::error::host_not_found_try_again;
    case EAI_BADFLAGS: return boost::asio::error::invalid_argument;
    case EAI_FAIL: return boost::asio::error::no_recovery;
    case EAI_FAMILY: return boost::asio::error::address_family_not_supported;
    case EAI_MEMORY: return boost::asio::error::no_memory;
    case EAI_SERVICE: return boost::asio::error::service_not_found;
    case EAI_SOCKTYPE: return boost::asio::error::socket_type_not_supported;
    case EAI_SYSTEM: return {saved_errno, boost::asio::error::get_system_category()};
    default: return boost::asio::error::host_not_found;   // EAI_NONAME, EAI_NODATA, ...
    }
}

// The system's addresses of `host`, in its order: the families configured on this
// machine, one entry an address (the port plays no role in the result).
boost::system::error_code system_lookup(std::string const& host, std::vector<boost::asio::ip::address>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    int const rc = ::getaddrinfo(host.c_str(), "80", &hints, &list);
    int const saved_errno = errno;
    if (rc != 0) return lookup_error(rc, saved_errno);
    for (addrinfo const* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            auto const* in = reinterpret_cast<sockaddr_in const*>(a->ai_addr);
            out.emplace_back(boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (a->ai_family == AF_INET6) {
            auto const* in6 = reinterpret_cast<sockaddr_in6 const*>(a->ai_addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
            out.emplace_back(boost::asio::ip::address_v6(bytes, in6->sin6_scope_id));
        }
    }
    ::freeaddrinfo(list);
    return {};
}

}  // namespace

resolver::resolver(boost::asio::io_context& ios)
    : m_state(std::make_shared<state>()), m_pending(std::make_shared<pending>()), m_ios(ios) {
    m_pending->ios = &ios;
}

resolver::~resolver() {
    // Every lookup still pending ends now, aborted; a system lookup already running
    // finishes on the lookup thread and its answer is dropped.
    std::lock_guard lock(m_pending->mutex);
    for (auto& [id, lookup] : m_pending->lookups) post_aborted(lookup.callback);
    m_pending->lookups.clear();
}

void resolver::post_aborted(callback_t callback) {
    boost::asio::post(m_ios, [callback = std::move(callback)] {
        callback(boost::asio::error::operation_aborted, std::vector<address>());
    });
}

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

    platform::SerialQueue* const queue = lookup_queue();
    if (queue == nullptr) {
        boost::asio::post(m_ios, [callback] {
            callback(boost::asio::error::no_memory, std::vector<address>());
        });
        return;
    }
    bool const is_abortable = (flags & abortable) != 0;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_pending->mutex);
        id = ++m_pending->last_id;
        m_pending->lookups.emplace(id, pending_lookup{is_abortable, callback});
    }
    std::weak_ptr<state> weak_state = m_state;
    std::uint64_t const generation = m_state->abort_generation;
    queue->async(
        [pending = m_pending, id, host, weak_state, is_abortable, generation] {
            // A lookup that ended (aborted, its resolver gone) before its turn is not made.
            {
                std::lock_guard lock(pending->mutex);
                if (pending->lookups.count(id) == 0) return;
            }
            // An allocation that fails here loses this lookup only: the queue's thread
            // goes on with the next.
            try {
                std::vector<address> addresses;
                boost::system::error_code const error = system_lookup(host, addresses);
                std::lock_guard lock(pending->mutex);
                auto const found = pending->lookups.find(id);
                if (found == pending->lookups.end()) return;
                boost::asio::post(*pending->ios, [weak_state, is_abortable, generation, error,
                                                  addresses = std::move(addresses), host,
                                                  callback = std::move(found->second.callback)] {
                    on_lookup(weak_state, is_abortable, generation, error, addresses, host, callback);
                });
                pending->lookups.erase(found);
            } catch (std::bad_alloc const&) {
            }
        });
}

void resolver::on_lookup(std::weak_ptr<state> const& weak_state, bool is_abortable,
                         std::uint64_t generation, boost::system::error_code const& ec,
                         std::vector<address> const& results, std::string const& host,
                         callback_t const& callback) {
    std::shared_ptr<state> const s = weak_state.lock();
    if (!s || (is_abortable && generation != s->abort_generation)) {
        // Aborted, or the resolver was destroyed, after the answer was handed over.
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
    entry.addresses = results;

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
    // The abortable lookups end now; one the lookup thread is making finishes there and
    // its answer is dropped.
    std::lock_guard lock(m_pending->mutex);
    for (auto it = m_pending->lookups.begin(); it != m_pending->lookups.end();) {
        if (!it->second.abortable) {
            ++it;
            continue;
        }
        post_aborted(std::move(it->second.callback));
        it = m_pending->lookups.erase(it);
    }
}

}  // namespace libvelmora::utility
