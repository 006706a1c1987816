// KRPC message checking: the record a received message travels in, the table-driven
// checker `dht_detail::verify_message`, the node's key tables, and the builder of
// KRPC error replies.
//
// A key table is a constant array of `key_desc_t`. The checker walks it once, looking
// each name up in the current dictionary; an entry with `key_opens_dict` descends into
// its dictionary, and the entry with `key_closes_dict` returns to the enclosing one.
// Table rules (`key_table_is_valid`): every opening entry has type 1, every nested
// group ends with its closing entry, no closing entry at the top level, at most five
// dictionary levels in all.
//
// No state; any thread.
#pragma once

#include "libvelmora/utility_torrent/bdecode.hpp"

#include <boost/asio/ip/udp.hpp>

namespace libvelmora::utility {
class entry;
}

namespace libvelmora::bt {

// One received message; lives only while it is handled.
struct msg {
    msg(utility::bdecode_node const& m, boost::asio::ip::udp::endpoint const& ep) : message(m), addr(ep) {}

    // The decoded top-level dictionary, referenced.
    utility::bdecode_node const& message;
    // The sender.
    boost::asio::ip::udp::endpoint addr;
};

// One entry of a key table.
struct key_desc_t {
    // The key to look up in the current dictionary.
    char const* name;
    // Required node type: 1 dictionary, 2 list, 3 string, 4 integer; 0 any.
    int type;
    // For strings: the required length, or with key_size_multiple a divisor of it;
    // 0 no check.
    int size;
    // Sum of the bits below.
    int flags;

    // A missing or invalid value is not an error.
    static constexpr int key_optional = 1;
    // The value is a dictionary; the following entries are looked up inside it.
    static constexpr int key_opens_dict = 2;
    // The last entry inside the current nested dictionary.
    static constexpr int key_closes_dict = 4;
    // `size` divides the string length instead of being it.
    static constexpr int key_size_multiple = 8;
};

namespace dht_detail {

// Deepest nesting of dictionaries, the top level included.
inline constexpr int max_key_table_depth = 5;
// The error text buffer the node passes to the fixed-size wrappers.
inline constexpr int verify_error_size = 200;

// Whether a key table keeps the table rules above.
constexpr bool key_table_is_valid(key_desc_t const* desc, int size) {
    int depth = 1;
    for (int i = 0; i < size; ++i) {
        bool const opens = (desc[i].flags & key_desc_t::key_opens_dict) != 0;
        bool const closes = (desc[i].flags & key_desc_t::key_closes_dict) != 0;
        if (opens && closes) return false;
        if (opens) {
            if (desc[i].type != utility::bdecode_node::dict_t) return false;
            if (++depth > max_key_table_depth) return false;
        } else if (closes) {
            if (depth == 1) return false;
            --depth;
        }
    }
    return depth == 1;
}

template <int N>
constexpr bool key_table_is_valid(key_desc_t const (&desc)[N]) {
    return key_table_is_valid(desc, N);
}

// Checks `message` against the table desc[0, size). Output slot i holds the value found
// for entry i, or the empty node (missing, wrong type, failed length check, or inside
// an absent dictionary). On a fault the text goes to error (cut to error_size) and the
// result is false. The table must keep the table rules.
bool verify_message(utility::bdecode_node const& message, key_desc_t const desc[],
                    utility::bdecode_node ret[], int size, char* error, int error_size);

// The node's wrappers: tables of 2, 4 or 6 entries, a 200-byte error buffer.
template <int N>
    requires(N == 2 || N == 4 || N == 6)
bool verify_message(utility::bdecode_node const& message, key_desc_t const (&desc)[N],
                    utility::bdecode_node (&ret)[N], char (&error)[verify_error_size]) {
    return verify_message(message, desc, ret, N, error, verify_error_size);
}

// The node's key tables.
// A query: "q", optional "ro", and "a" with the sender's 20-byte "id".
inline constexpr key_desc_t query_desc[] = {
    {"q", utility::bdecode_node::string_t, 0, 0},
    {"ro", utility::bdecode_node::int_t, 0, key_desc_t::key_optional},
    {"a", utility::bdecode_node::dict_t, 0, key_desc_t::key_opens_dict},
    {"id", utility::bdecode_node::string_t, 20, key_desc_t::key_closes_dict},
};
// The arguments of "get_peers".
inline constexpr key_desc_t get_peers_desc[] = {
    {"info_hash", utility::bdecode_node::string_t, 20, 0},
    {"noseed", utility::bdecode_node::int_t, 0, key_desc_t::key_optional},
    {"scrape", utility::bdecode_node::int_t, 0, key_desc_t::key_optional},
    {"want", utility::bdecode_node::list_t, 0, key_desc_t::key_optional},
};
// The arguments of "find_node".
inline constexpr key_desc_t find_node_desc[] = {
    {"target", utility::bdecode_node::string_t, 20, 0},
    {"want", utility::bdecode_node::list_t, 0, key_desc_t::key_optional},
};
// The arguments of "announce_peer".
inline constexpr key_desc_t announce_peer_desc[] = {
    {"info_hash", utility::bdecode_node::string_t, 20, 0},
    {"port", utility::bdecode_node::int_t, 0, 0},
    {"token", utility::bdecode_node::string_t, 0, 0},
    {"n", utility::bdecode_node::string_t, 0, key_desc_t::key_optional},
    {"seed", utility::bdecode_node::int_t, 0, key_desc_t::key_optional},
    {"implied_port", utility::bdecode_node::int_t, 0, key_desc_t::key_optional},
};

// Every key table compiled into the node, for checks over all of them.
struct key_table_ref {
    char const* name;
    key_desc_t const* desc;
    int size;
};
inline constexpr key_table_ref node_key_tables[] = {
    {"query", query_desc, 4},
    {"get_peers", get_peers_desc, 4},
    {"find_node", find_node_desc, 2},
    {"announce_peer", announce_peer_desc, 6},
};

static_assert(key_table_is_valid(query_desc) && key_table_is_valid(get_peers_desc) &&
              key_table_is_valid(find_node_desc) && key_table_is_valid(announce_peer_desc));

}  // namespace dht_detail

// Makes `reply` a KRPC error: "y" = "e", and code then text appended to its "e" list.
// The node sends every error with code 203.
void incoming_error(utility::entry& reply, char const* text, int code = 203);

}  // namespace libvelmora::bt
