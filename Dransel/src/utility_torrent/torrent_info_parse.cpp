// torrent_info: reading the top-level and info dictionaries into the object, and
// giving clashing file paths new names (see torrent_info.hpp).
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/path.hpp"
#include "libvelmora/utility_torrent/merkle.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility_torrent/torrent_file.hpp"

#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace libvelmora::utility {

namespace {

// The unsigned sum wraps, so a negative offset works too. With the source section at 1000 and its
// copy at 5000, off is 4000 and a string at 1030 is found at 5030.
char const* rebase(char const* p, std::ptrdiff_t off) {
    return reinterpret_cast<char const*>(reinterpret_cast<std::uintptr_t>(p) +
                                         static_cast<std::uintptr_t>(off));
}

// Most pieces a merkle tree is built for (the first leaf must fit 24 bits).
constexpr std::int64_t max_merkle_pieces = std::int64_t(1) << 24;
// Held in 64 bits so that max_pieces + 1 can be formed as the count that is sure to be refused.
constexpr std::int64_t max_pieces = 0x7fffffff;

// Appends the web seeds of `node` ("url-list" or "httpseeds": a string or a list of
// strings) to `out`. url-list entries of a multi-file torrent end in '/'.
void add_web_seeds(bdecode_node const& node, web_seed_entry::type_t type, bool multi_file,
                   std::vector<web_seed_entry>& out) {
    // Calls url.back(), so the string must not be empty; both callers below skip empty strings
    // first.
    auto make_url = [&](bdecode_node const& s) {
        std::string url = maybe_url_encode(s.string_value());
        if (type == web_seed_entry::url_seed && multi_file && url.back() != '/') url += '/';
        return url;
    };
    if (node.type() == bdecode_node::string_t) {
        if (node.string_length() == 0) return;
        out.emplace_back(make_url(node), type);
    } else if (node.type() == bdecode_node::list_t) {
        std::set<std::string> taken;
        for (int i = 0, n = node.list_size(); i < n; ++i) {
            bdecode_node const s = node.list_at(i);
            if (s.type() != bdecode_node::string_t || s.string_length() == 0) continue;
            std::string url = make_url(s);
            if (!taken.insert(url).second) continue;
            out.emplace_back(std::move(url), type);
        }
    }
}

// The string value of key `k` of a dictionary, "" when absent or not a string.
std::string dict_string(bdecode_node const& d, char const* k) {
    bdecode_node const s = d.dict_find_string(k);
    return s ? s.string_value() : std::string();
}

}  // namespace

// Only a missing or bad info dictionary fails the parse; malformed entries in the optional lists
// are skipped. The info section has to come first, since it sets multi_file for the web seeds and
// fills the file list that the renaming works on.
bool torrent_info::parse_torrent_file(bdecode_node const& torrent_file,
                                      boost::system::error_code& ec, int flags) {
    if (torrent_file.type() != bdecode_node::dict_t) {
        ec = errors::torrent_is_no_dict;
        return false;
    }
    bdecode_node const info = torrent_file.dict_find_dict("info");
    if (!info) {
        ec = errors::torrent_missing_info;
        return false;
    }
    if (!parse_info_section(info, ec, flags)) return false;
    resolve_duplicate_filenames();

    if (bdecode_node const similar = torrent_file.dict_find_list("similar")) {
        for (int i = 0, n = similar.list_size(); i < n; ++i) {
            bdecode_node const s = similar.list_at(i);
            if (s.type() != bdecode_node::string_t || s.string_length() != 20) continue;
            // These entries lie outside the info dictionary, so info_bytes holds no copy of them
            // and the hash itself is stored instead of a pointer.
            similar_owned.emplace_back(s.string_ptr());
        }
    }

    if (bdecode_node const coll = torrent_file.dict_find_list("collections")) {
        for (int i = 0, n = coll.list_size(); i < n; ++i) {
            bdecode_node const s = coll.list_at(i);
            if (s.type() != bdecode_node::string_t) continue;
            collection_owned.emplace_back(s.string_ptr(), std::size_t(s.string_length()));
        }
    }

    if (bdecode_node const announce_list = torrent_file.dict_find_list("announce-list")) {
        tracker_list.reserve(std::size_t(announce_list.list_size()));
        for (int j = 0, tiers = announce_list.list_size(); j < tiers; ++j) {
            bdecode_node const tier = announce_list.list_at(j);
            if (tier.type() != bdecode_node::list_t) continue;
            for (int k = 0, n = tier.list_size(); k < n; ++k) {
                bdecode_node const u = tier.list_at(k);
                // An entry that is not a string becomes an empty URL here and is dropped by the
                // check after trim().
                announce_entry e(u.type() == bdecode_node::string_t ? u.string_value()
                                                                     : std::string());
                e.trim();
                if (e.url.empty()) continue;
                // The tier is the position in announce-list, counting tiers that gave nothing: a
                // tracker in the third list gets tier 2 even when the second list is empty.
                e.tier = std::uint8_t(j);
                e.fail_limit = 0;
                e.origin = announce_entry::source_torrent;
                tracker_list.push_back(std::move(e));
            }
        }
    }

    // The single "announce" URL counts only when announce-list yielded no usable tracker.
    if (tracker_list.empty()) {
        announce_entry e(dict_string(torrent_file, "announce"));
        e.fail_limit = 0;
        e.origin = announce_entry::source_torrent;
        e.tier = 0;
        e.trim();
        if (!e.url.empty()) tracker_list.push_back(std::move(e));
    }

    if (bdecode_node const nodes = torrent_file.dict_find_list("nodes")) {
        for (int i = 0, n = nodes.list_size(); i < n; ++i) {
            bdecode_node const pair = nodes.list_at(i);
            if (pair.type() != bdecode_node::list_t || pair.list_size() < 2) continue;
            bdecode_node const host = pair.list_at(0);
            bdecode_node const port = pair.list_at(1);
            if (host.type() != bdecode_node::string_t || port.type() != bdecode_node::int_t)
                continue;
            dht_node_list.emplace_back(host.string_value(), int(std::int32_t(port.int_value())));
        }
    }

    // The default of -1 marks an absent date and leaves created_at as it was. A date of 0 is
    // stored, but creation_date() reports it as no date.
    std::int64_t const date = torrent_file.dict_find_int_value("creation date", -1);
    if (date >= 0) created_at = date;

    add_web_seeds(torrent_file.dict_find("url-list"), web_seed_entry::url_seed, multi_file != 0,
                  web_seed_list);
    add_web_seeds(torrent_file.dict_find("httpseeds"), web_seed_entry::http_seed,
                  multi_file != 0, web_seed_list);

    // The ".utf-8" key wins; the plain key is read only when the first is absent or empty. The
    // creator text below follows the same rule.
    comment_text = dict_string(torrent_file, "comment.utf-8");
    if (comment_text.empty()) comment_text = dict_string(torrent_file, "comment");
    verify_encoding(comment_text);

    creator_text = dict_string(torrent_file, "created by.utf-8");
    if (creator_text.empty()) creator_text = dict_string(torrent_file, "created by");
    verify_encoding(creator_text);

    return true;
}

// Fills the object from the info dictionary. The hash and the byte copy are set before most checks
// and stay set when a later one fails, while the file list is built aside and swapped in only at
// the end.
bool torrent_info::parse_info_section(bdecode_node const& info, boost::system::error_code& ec,
                                      int) {
    if (info.type() != bdecode_node::dict_t) {
        ec = errors::torrent_info_no_dict;
        return false;
    }

    // The hash covers the section's bytes just as they arrived, keys unknown to this parser
    // included. Hashing a re-encoded dictionary could give another torrent identity.
    auto const [section, section_len] = info.data_section();
    info_hash_value = hasher(section, section_len).final();

    if (std::uint32_t(section_len) >= 0xffffffffu) {
        ec = errors::metadata_too_large;
        return false;
    }

    info_bytes_size = std::uint32_t(section_len);
    info_bytes = std::shared_ptr<char[]>(new char[info_bytes_size]);
    std::memcpy(info_bytes.get(), section, info_bytes_size);
    // Every pointer kept from here on must be shifted by d: the decoded nodes point into the
    // caller's buffer, which load_and_parse frees when it returns.
    std::ptrdiff_t const d = reinterpret_cast<std::intptr_t>(info_bytes.get()) -
                             reinterpret_cast<std::intptr_t>(section);

    // The low 32 bits are taken as a signed number: an absent key stays -1 and 2^31 turns
    // negative, so the test below refuses both.
    std::int32_t const piece_length =
        std::int32_t(std::uint32_t(std::uint64_t(info.dict_find_int_value("piece length", -1))));
    if (piece_length <= 0) {
        ec = errors::torrent_missing_piece_length;
        return false;
    }
    file_storage files;
    files.set_piece_length(piece_length);

    bdecode_node name_ent = info.dict_find_string("name.utf-8");
    if (!name_ent) name_ent = info.dict_find_string("name");
    if (!name_ent) {
        ec = errors::torrent_missing_name;
        return false;
    }
    std::string name;
    sanitize_append_path_element(name, name_ent.string_ptr(), name_ent.string_length());
    // When nothing of the name survives the sanitizing, the info hash in hex, 40 characters,
    // stands in for it, so the torrent still has a name.
    if (name.empty()) name = to_hex(info_hash_value.to_string());

    // The presence of a "files" list alone decides between a multi-file and a single-file torrent.
    if (bdecode_node const files_node = info.dict_find_list("files")) {
        if (!extract_files(files_node, files, name, d, ec)) return false;
        // A torrent without a file has nothing to download and no file name to save.
        if (files.num_files() == 0) {
            ec = errors::no_files_in_torrent;
            return false;
        }
        multi_file = 1;
    } else {
        if (!extract_single_file(info, files, "", d, true, ec)) return false;
        multi_file = 0;
    }

    // The piece count must fit the file list's signed 32-bit field; a total that
    // wrapped past 2^63 - 1 has no sensible count either.
    std::int64_t const total = files.total_size();
    // Rounds up so that a shorter last piece counts: 100000 bytes in pieces of 16384 are 6 full
    // pieces (98304 bytes) and a rest of 1696, hence 7. A negative total is given a count above
    // the limit and fails the next test.
    std::int64_t const num_pieces =
        total < 0 ? max_pieces + 1 : total / piece_length + (total % piece_length != 0 ? 1 : 0);
    if (num_pieces > max_pieces) {
        ec = errors::too_many_pieces_in_torrent;
        return false;
    }
    files.set_num_pieces(int(num_pieces));

    bdecode_node const pieces = info.dict_find_string("pieces");
    bdecode_node const root_hash = info.dict_find_string("root hash");
    if (!pieces && !root_hash) {
        ec = errors::torrent_missing_pieces;
        return false;
    }

    // When both keys are present, "pieces" wins and no merkle tree is built.
    if (pieces) {
        // One 20-byte hash for each piece, so 7 pieces need 140 bytes. hash_for_piece_ptr
        // multiplies the index by 20 without a length check and relies on this.
        if (std::int64_t(pieces.string_length()) != num_pieces * 20) {
            ec = errors::torrent_invalid_hashes;
            return false;
        }
        // A view into info_bytes, not a copy; unload() sets it to null together with the bytes.
        piece_hash_bytes = rebase(pieces.string_ptr(), d);
    } else {
        if (root_hash.string_length() != 20) {
            ec = errors::torrent_invalid_hashes;
            return false;
        }
        if (num_pieces > max_merkle_pieces) {
            ec = errors::too_many_pieces_in_torrent;
            return false;
        }
        int const leafs = merkle_num_leafs(int(num_pieces));
        int const nodes = merkle_num_nodes(leafs);
        // The leaves are the last nodes of the array: with 8 leaves and 15 nodes the first leaf is
        // node 7, and piece 2 is node 9.
        first_leaf_index = std::uint32_t(nodes - leafs);
        merkle_tree_nodes.assign(std::size_t(nodes), sha1_hash());
        // Only the root is known from the torrent; add_merkle_nodes fills in the others as proofs
        // arrive.
        merkle_tree_nodes[0] = sha1_hash(root_hash.string_ptr());
    }

    private_flag = info.dict_find_int_value("private", 0) != 0 ? 1 : 0;

    if (bdecode_node const similar = info.dict_find_list("similar")) {
        for (int i = 0, n = similar.list_size(); i < n; ++i) {
            bdecode_node const s = similar.list_at(i);
            if (s.type() != bdecode_node::string_t || s.string_length() != 20) continue;
            // Kept as a pointer into info_bytes, which holds this entry, unlike the top-level list
            // that is copied.
            similar_refs.push_back(rebase(s.string_ptr(), d));
        }
    }

    if (bdecode_node const coll = info.dict_find_list("collections")) {
        for (int i = 0, n = coll.list_size(); i < n; ++i) {
            bdecode_node const s = coll.list_at(i);
            if (s.type() != bdecode_node::string_t) continue;
            // The length goes with the pointer because a bencoded string has no terminating zero.
            collection_refs.emplace_back(rebase(s.string_ptr(), d), s.string_length());
        }
    }

    // A list that is already loaded may hold renamed or re-mapped files, which unload() preserves.
    // It stays in use, and the list just parsed is kept beside it as the torrent's own.
    if (file_list.is_loaded()) {
        auto* parsed = new file_storage;
        parsed->swap(files);
        parsed_file_list.reset(parsed);
    } else {
        file_list.swap(files);
    }
    return true;
}

// A cheap first pass over 32-bit path hashes. Most torrents have no clash and never build a set of
// full path strings; one repeated hash is enough to hand over to the slow pass.
void torrent_info::resolve_duplicate_filenames() {
    std::unordered_set<std::uint32_t> files(11);
    file_list.all_path_hashes(files);
    for (int i = 0; i < file_list.num_files(); ++i) {
        if (!files.insert(file_list.file_path_hash(i, std::string())).second) {
            // A clash (or only a hash collision): the exact pass decides.
            resolve_duplicate_filenames_slow();
            return;
        }
    }
}

// Compares whole paths, ignoring letter case, and renames each file whose path is already taken by
// a directory or an earlier file. A mere hash collision therefore renames nothing.
void torrent_info::resolve_duplicate_filenames_slow() {
    using path_set = std::unordered_set<std::string, string_hash_no_case, string_eq_no_case>;
    path_set files(11);
    files.reserve(file_list.paths().size() + std::size_t(file_list.num_files()));

    // Every directory and each of its ancestors, before any file.
    for (std::string const& p : file_list.paths()) {
        std::string q = combine_path(file_list.name(), p);
        files.insert(q);
        while (has_parent_path(q)) {
            std::string parent = parent_path(q);
            // File paths carry no trailing separator, so it is removed before the directory can be
            // compared with them.
            if (!parent.empty() && (parent.back() == '/' || parent.back() == '\\'))
                parent.pop_back();
            // A parent that is not shorter than its child would keep this loop going forever.
            if (parent.size() >= q.size()) break;
            q = std::move(parent);
            files.insert(q);
        }
    }

    // For each clashing path, the last number its search ended at. Candidates are only
    // ever added to the set, so a later file with the same path (case ignored) would
    // find every number up to that one taken: it starts after it, with the same result
    // as counting from 1, and a torrent of many equal names costs linear time.
    std::unordered_map<std::string, int, string_hash_no_case, string_eq_no_case> last_number;

    for (int i = 0; i < file_list.num_files(); ++i) {
        std::string filename = file_list.file_path(i);
        // The first file with a path keeps its name; only later ones are renamed.
        if (files.insert(filename).second) continue;

        std::string const base = remove_extension(filename);
        std::string const ext = extension(filename);
        // The reference is taken before filename changes, so the count stays with the clashing
        // path and not with the new name.
        int& cnt = last_number[filename];
        do {
            ++cnt;
            char new_ext[50];
            // For a second "t/a.txt" this makes "t/a.1.txt", and for a third "t/a.2.txt". A number
            // whose name is taken as well is passed over. The buffer keeps at most 49 characters,
            // so a very long extension is cut.
            std::snprintf(new_ext, sizeof(new_ext), ".%d%s", cnt, ext.c_str());
            filename = base + new_ext;
        } while (!files.insert(filename).second);

        // Has to come before the rename: it saves the unchanged list in parsed_file_list, so the
        // torrent's own names stay available. After the first rename it does nothing.
        copy_on_write();
        file_list.rename_file(i, filename);
    }
}

}  // namespace libvelmora::utility
