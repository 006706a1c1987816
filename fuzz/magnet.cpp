// links: dransel_task
// Fuzz target of the magnet link parser and its helpers: parse_magnet_uri over any
// text, plus url_has_argument, unescape_string and base32decode with their bounds.
//
// Input: the whole input is the URI; its first byte (when present) also picks an
// argument name for url_has_argument.
#include "libvelmora/task/magnet_uri.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace task = libvelmora::task;
    std::string const uri(reinterpret_cast<char const*>(data), size);

    task::add_torrent_params params;
    boost::system::error_code ec;
    task::parse_magnet_uri(uri, params, ec);
    if (ec && ec.value() != 22 && ec.value() != 39) std::abort();
    // Every value is a piece of the URI, decoding only shrinks it.
    for (auto const& t : params.tracker_urls)
        if (t.size() > size) std::abort();
    for (auto const& w : params.web_seed_list)
        if (w.size() > size) std::abort();
    for (auto const& n : params.dht_node_list)
        if (n.first.size() >= size || n.second == 0) std::abort();
    if (params.display_name.size() > size) std::abort();
    if (ec && !params.info_hash.is_all_zeros()) std::abort();

    static char const* const names[] = {"dn", "tr", "ws", "xt", "dht", "", "="};
    std::string const name = names[size ? data[0] % 7 : 0];
    std::size_t pos = ~std::size_t{0};
    std::string const value = task::url_has_argument(uri, name, &pos);
    if (pos != ~std::size_t{0} && (pos > size || pos + value.size() > size)) std::abort();
    if (pos != ~std::size_t{0} && uri.compare(pos, value.size(), value) != 0) std::abort();

    boost::system::error_code unescape_ec;
    if (task::unescape_string(uri, unescape_ec).size() > size) std::abort();
    if (unescape_ec && unescape_ec.value() != 17) std::abort();

    std::string const bytes = task::base32decode(uri);
    if (bytes.size() > (size + 7) / 8 * 5) std::abort();
    return 0;
}
