// The abstract name resolver that the engine's network clients hold, so that a
// connection can be given any resolver (the caching one of resolver.hpp, or a
// stand-in). Implementations deliver every result through the io_context of
// their owner; the calls themselves are made on that io_context's thread.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <string>
#include <vector>

namespace libvelmora::utility {

class resolver_interface {
public:
    using address = boost::asio::ip::address;
    // Called exactly once per lookup, on the owner's io_context thread, with either no
    // error and the addresses or an error and an empty list. The list is valid only
    // during the call; the callee copies what it keeps.
    using callback_t =
        std::function<void(boost::system::error_code const&, std::vector<address> const&)>;

    // Flag bits of async_resolve; no other bits are defined.
    enum flags_t {
        // A cached entry answers the lookup whatever its age.
        cache_any_age = 1,
        // The lookup can be cancelled by abort(); without it nothing cancels it.
        abortable = 2,
    };

    // Starts a lookup of `host` (a DNS name or an address literal). The callback is
    // never called inside this function.
    virtual void async_resolve(std::string const& host, int flags, callback_t const& callback) = 0;
    // Ends the pending lookups that were started with `abortable`; each completes
    // with boost::asio::error::operation_aborted and an empty list.
    virtual void abort() = 0;

protected:
    // Owners destroy the concrete resolver; deleting through this base is not allowed.
    ~resolver_interface() = default;
};

}  // namespace libvelmora::utility
