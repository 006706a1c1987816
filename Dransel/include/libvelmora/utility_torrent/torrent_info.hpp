// `torrent_info`: the metainfo of one BitTorrent download, read from a .torrent file
// (at most 8,000,000 bytes) or from fetched metadata: the info-hash, the file list with
// piece length and count, the piece hashes, the trackers, web seeds and DHT nodes, and
// the descriptive keys (BEP 3, 5, 12, 17, 19, 27, 30, 38).
//
// Metainfo keys read (top level / info dictionary):
//   top:  "info" dict, "announce-list" list of lists of strings, "announce" string,
//         "nodes" list of [host string, port int], "creation date" int,
//         "url-list" string or list, "httpseeds" string or list,
//         "comment(.utf-8)", "created by(.utf-8)" strings, "similar" list of 20-byte
//         strings, "collections" list of strings
//   info: "piece length" int, "name(.utf-8)" string, "files" list or the single-file
//         keys, "pieces" string (20 bytes per piece) or "root hash" 20-byte string,
//         "private" int, "similar", "collections", "ssl-cert" string
// The info-hash is the SHA-1 of the info dictionary's bytes exactly as they stand in
// the input.
//
// The object keeps a private copy of the info dictionary's bytes (`metadata()`); the
// piece hashes (`get_sha()`), the file names the file list borrows, the info-level
// "similar" and "collections" entries and the decoded info dictionary are views into
// that copy. A copy of the object gets its own bytes and moves every view onto them.
//
// Nothing throws: a failed load, decode or parse leaves an invalid object
// (`is_valid()` false) and, where the constructor takes one, an error code.
//
// No lock: one object is used by one thread at a time (the task that owns it). The
// bytes are reference-counted, so a handle from `metadata()` may outlive the object.
#pragma once

#include "libvelmora/utility/sha1_hash.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/copy_ptr.hpp"
#include "libvelmora/utility_torrent/file_storage.hpp"
#include "libvelmora/utility_torrent/web_seed.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::utility {

class torrent_info {
public:
    // Largest .torrent file the path constructors read.
    static constexpr int max_torrent_file_size = 8000000;

    // The path converted from UTF-32 to UTF-8. Failures are not reported: test
    // is_valid().
    explicit torrent_info(std::wstring const& path, int flags = 0);
    torrent_info(std::wstring const& path, boost::system::error_code& ec, int flags = 0);
    // A UTF-8 path.
    torrent_info(std::string const& path, boost::system::error_code& ec, int flags = 0);
    // A decoded metainfo dictionary; the node and its buffer may go right after.
    torrent_info(bdecode_node const& torrent_file, boost::system::error_code& ec, int flags = 0);
    // Bencoded bytes of any size (decoder limits: depth 100, 1,000,000 tokens).
    torrent_info(char const* buffer, int size, boost::system::error_code& ec, int flags = 0);
    // Only the info-hash, with the current time as creation date; invalid.
    explicit torrent_info(sha1_hash const& info_hash, int flags = 0);
    // Deep copy: own bytes, every view moved onto them. The top-level "similar" and
    // "collections" lists are not copied.
    torrent_info(torrent_info const& t);
    ~torrent_info();
    torrent_info& operator=(torrent_info const&) = delete;

    // ---- Accessors ----

    bool is_valid() const { return file_list.is_valid(); }
    sha1_hash const& info_hash() const { return info_hash_value; }
    file_storage const& files() const { return file_list; }
    // The file list as the info dictionary gave it, when the file list was changed
    // since (duplicate names, remap_files); null otherwise.
    file_storage const* orig_files() const { return parsed_file_list.get(); }
    std::vector<announce_entry> const& trackers() const { return tracker_list; }
    std::vector<web_seed_entry> const& web_seeds() const { return web_seed_list; }
    std::vector<std::pair<std::string, int>> const& nodes() const { return dht_node_list; }
    int piece_length() const { return file_list.piece_length(); }
    int num_pieces() const { return file_list.num_pieces(); }
    std::int64_t total_size() const { return file_list.total_size(); }
    std::string const& name() const { return file_list.name(); }
    std::string const& comment() const { return comment_text; }
    std::string const& creator() const { return creator_text; }
    bool priv() const { return private_flag != 0; }
    bool is_multi_file() const { return multi_file != 0; }
    // Absent when the metainfo gave no (or a zero) creation date.
    std::optional<std::int64_t> creation_date() const;
    // Another handle on the info dictionary's bytes (no copy); null when unloaded.
    std::shared_ptr<char[]> metadata() const { return info_bytes; }
    int metadata_size() const { return int(info_bytes_size); }
    // The piece count x 20 bytes of "pieces"; null for a merkle or unloaded torrent.
    char const* get_sha() const { return piece_hash_bytes; }
    // The 20 bytes of piece `index` (0 .. num_pieces() - 1; not checked): the merkle
    // leaf of the piece, or its place in "pieces"; null when unloaded.
    char const* hash_for_piece_ptr(int index) const;
    sha1_hash hash_for_piece(int index) const;

    // ---- Loading and changing ----

    // Decodes and parses a whole metainfo (for an object that was unloaded).
    void load(char const* buffer, int size, boost::system::error_code& ec);
    // Releases the info bytes and what points into them; the piece length stays, so
    // is_valid() stays true. A changed file list is kept with its own copies of its
    // names (its per-file SHA-1 pointers, which lived in the bytes, are dropped).
    void unload();
    // Exchanges two objects; the top-level "similar" and "collections" lists stay.
    void swap(torrent_info& ti);
    // Replaces the file list by another layout of the same total size (otherwise does
    // nothing), keeping the parsed piece count and piece length. The names of f must
    // be owned by it or outlive this object.
    void remap_files(file_storage const& f);
    // Keeps the as-parsed file list before the first change.
    void copy_on_write();

    // ---- Parsing ----

    // Reads a top-level metainfo dictionary. False with ec set (codes 3, 4 and those
    // of parse_info_section); success leaves ec untouched.
    bool parse_torrent_file(bdecode_node const& torrent_file, boost::system::error_code& ec,
                            int flags);
    // Reads the info dictionary; the info-hash is set before any check. False with ec
    // set: 5, 100, 6, 7, 9, 10, 11, 12, 13 (more than 2^31 - 1 pieces, or a merkle
    // torrent of more than 2^24).
    bool parse_info_section(bdecode_node const& info, boost::system::error_code& ec, int flags);
    // Gives every file a path that no other file or directory of the torrent has,
    // letter case ignored ("a/x.txt" and "a/X.TXT" -> "a/X.1.TXT").
    void resolve_duplicate_filenames();
    void resolve_duplicate_filenames_slow();

    // ---- Merkle trees and extras ----

    bool is_merkle_torrent() const { return !merkle_tree_nodes.empty(); }
    // Checks the proof for piece `piece` (its leaf and every sibling up the path)
    // against the root and stores it; false (nothing stored) when it does not fit.
    bool add_merkle_nodes(std::map<int, sha1_hash> const& subtree, int piece);
    // The leaf of piece `piece`, the sibling of every node on its path, and the root.
    std::map<int, sha1_hash> build_merkle_list(int piece) const;
    // The info dictionary's "ssl-cert" string; empty when absent or undecodable.
    std::string ssl_cert() const;
    // A member of the info dictionary; the empty node when absent or undecodable.
    // Decodes the info bytes on first use: concurrent first calls need the caller's
    // serialisation.
    bdecode_node info(char const* key) const;
    // The info dictionary's "similar" hashes, then the top-level ones.
    std::vector<sha1_hash> similar_torrents() const;
    // The info dictionary's "collections" names, then the top-level ones.
    std::vector<std::string> collections() const;

private:
    // Reads the file at path (UTF-8), then decodes and parses it.
    void load_and_parse(std::string const& path, boost::system::error_code& ec, int flags);
    // Decodes [buffer, buffer + size) and parses the result.
    void decode_and_parse(char const* buffer, int size, boost::system::error_code& ec, int flags);
    // Fills info_dict_cache from the info bytes when it is empty; false when they do
    // not decode to a dictionary.
    bool decode_info_cache() const;

    file_storage file_list;
    copy_ptr<file_storage const> parsed_file_list;
    std::vector<announce_entry> tracker_list;
    std::vector<web_seed_entry> web_seed_list;
    std::vector<std::pair<std::string, int>> dht_node_list;
    // 20-byte info-hashes of the info dictionary's "similar" list, inside info_bytes.
    std::vector<char const*> similar_refs;
    std::vector<sha1_hash> similar_owned;
    // Names of the info dictionary's "collections" list, inside info_bytes.
    std::vector<std::pair<char const*, int>> collection_refs;
    std::vector<std::string> collection_owned;
    // Breadth first, node 0 the root; leaves from first_leaf_index.
    std::vector<sha1_hash> merkle_tree_nodes;
    std::shared_ptr<char[]> info_bytes;
    char const* piece_hash_bytes = nullptr;
    std::string comment_text;
    std::string creator_text;
    mutable bdecode_node info_dict_cache;
    std::int64_t created_at = 0;
    sha1_hash info_hash_value;
    std::uint32_t info_bytes_size = 0;
    std::uint32_t first_leaf_index : 24;
    std::uint32_t multi_file : 1;
    std::uint32_t private_flag : 1;
};

}  // namespace libvelmora::utility
