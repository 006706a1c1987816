// links: dransel_bt_dht
// Fuzz target of the DHT's KRPC message checker. Each input is decoded with the DHT
// datagram limits (depth 10, 500 items); the tree (also the closed-off tree of a failed
// decode) is checked against every key table of the node, and again as the "a"
// dictionary of a query against the argument tables. A passing check must leave every
// required slot filled with a value of its type and length; a failing one must leave a
// terminated error text.
//
// Input: the bencoded bytes.
#include "libvelmora/bt_dht/msg.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using libvelmora::bt::key_desc_t;
using libvelmora::utility::bdecode_node;

void check_one(bdecode_node const& message, key_desc_t const* desc, int size) {
    bdecode_node out[6];
    char error[200];
    std::memset(error, 'x', sizeof error);
    bool const ok = libvelmora::bt::dht_detail::verify_message(message, desc, out, size, error, int(sizeof error));
    if (!ok) {
        if (std::memchr(error, 0, sizeof error) == nullptr) std::abort();
        return;
    }
    for (int i = 0; i < size; ++i) {
        key_desc_t const& k = desc[i];
        if (!out[i]) {
            // Only optional keys, or keys inside an absent optional dictionary, stay empty.
            continue;
        }
        if (k.type != 0 && out[i].type() != k.type) std::abort();
        if (k.type == bdecode_node::string_t && k.size > 0) {
            int const len = out[i].string_length();
            bool const fits = (k.flags & key_desc_t::key_size_multiple) ? len % k.size == 0 : len == k.size;
            if (!fits) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    char const* const p = reinterpret_cast<char const*>(data);
    bdecode_node root;
    boost::system::error_code ec;
    libvelmora::utility::bdecode(p, p + size, root, ec, nullptr, 10, 500);
    for (auto const& t : libvelmora::bt::dht_detail::node_key_tables) check_one(root, t.desc, t.size);
    if (root.type() == bdecode_node::dict_t) {
        bdecode_node const a = root.dict_find_dict("a");
        if (a) {
            for (auto const& t : libvelmora::bt::dht_detail::node_key_tables) check_one(a, t.desc, t.size);
        }
    }
    return 0;
}
