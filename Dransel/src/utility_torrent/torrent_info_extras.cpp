// torrent_info: merkle tree proofs and the minor read accessors ("ssl-cert", raw
// info look-ups, "similar", "collections"); see torrent_info.hpp.
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "libvelmora/utility_torrent/merkle.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

namespace libvelmora::utility {

// Proves a piece's hash against the stored root: starting at the piece's leaf, each node is hashed
// with its sibling from the proof until node 0 is reached. With first_leaf_index 3, piece 1 starts
// at node 4. A missing leaf or sibling, or a wrong root, returns false with the tree untouched.
bool torrent_info::add_merkle_nodes(std::map<int, sha1_hash> const& subtree, int piece) {
    int n = int(first_leaf_index) + piece;
    auto it = subtree.find(n);
    if (it == subtree.end()) return false;
    sha1_hash h = it->second;

    // The nodes to store once the chain reaches the stored root.
    std::map<int, sha1_hash> to_add;
    while (n > 0) {
        int const sibling = merkle_get_sibling(n);
        auto const sib = subtree.find(sibling);
        if (sib == subtree.end()) return false;
        to_add[n] = h;
        to_add[sibling] = sib->second;
        hasher hs;
        // The node with the lower index is the left child and must be hashed first; swapping the
        // two halves gives another digest and no proof would match.
        if (sibling < n) {
            hs.update(reinterpret_cast<char const*>(sib->second.data()), 20);
            hs.update(reinterpret_cast<char const*>(h.data()), 20);
        } else {
            hs.update(reinterpret_cast<char const*>(h.data()), 20);
            hs.update(reinterpret_cast<char const*>(sib->second.data()), 20);
        }
        h = hs.final();
        n = merkle_get_parent(n);
    }
    if (h != merkle_tree_nodes[0]) return false;

    for (auto const& [index, value] : to_add) merkle_tree_nodes[std::size_t(index)] = value;
    return true;
}

// The sending side of add_merkle_nodes: the leaf, the sibling at each level and the root. The
// parents in between are left out because the receiver computes them. In a tree of one node, the
// leaf is the root and the map has one entry.
std::map<int, sha1_hash> torrent_info::build_merkle_list(int piece) const {
    std::map<int, sha1_hash> ret;
    int n = int(first_leaf_index) + piece;
    ret[n] = merkle_tree_nodes[std::size_t(n)];
    ret[0] = merkle_tree_nodes[0];
    while (n > 0) {
        int const sibling = merkle_get_sibling(n);
        ret[sibling] = merkle_tree_nodes[std::size_t(sibling)];
        n = merkle_get_parent(n);
    }
    return ret;
}

// Decodes info_bytes on first use and keeps the result for later calls, although the method is
// const. The cached nodes point into info_bytes, so whoever replaces or frees those bytes must
// rebase or clear the cache, as the copy constructor and unload() do.
bool torrent_info::decode_info_cache() const {
    if (info_dict_cache) return info_dict_cache.type() == bdecode_node::dict_t;
    if (info_bytes_size == 0 || !info_bytes) return false;
    boost::system::error_code ec;
    if (bdecode(info_bytes.get(), info_bytes.get() + info_bytes_size, info_dict_cache, ec,
                nullptr, 100, 1000000) != 0) {
        // Keep nothing of a failed decode: every later call decodes again and gives
        // the empty result.
        info_dict_cache.clear();
        return false;
    }
    return info_dict_cache.type() == bdecode_node::dict_t;
}

bdecode_node torrent_info::info(char const* key) const {
    if (!decode_info_cache()) return bdecode_node();
    return info_dict_cache.dict_find(key);
}

std::string torrent_info::ssl_cert() const {
    if (!decode_info_cache()) return std::string();
    return info_dict_cache.dict_find_string_value("ssl-cert");
}

std::vector<sha1_hash> torrent_info::similar_torrents() const {
    std::vector<sha1_hash> ret;
    ret.reserve(similar_refs.size() + similar_owned.size());
    // Each pointer leads to exactly 20 bytes in info_bytes; parse_info_section skips entries of
    // another length.
    for (char const* p : similar_refs) ret.emplace_back(p);
    for (sha1_hash const& h : similar_owned) ret.push_back(h);
    return ret;
}

std::vector<std::string> torrent_info::collections() const {
    std::vector<std::string> ret;
    ret.reserve(collection_refs.size() + collection_owned.size());
    for (auto const& [p, len] : collection_refs) ret.emplace_back(p, std::size_t(len));
    for (std::string const& s : collection_owned) ret.push_back(s);
    return ret;
}

}  // namespace libvelmora::utility
