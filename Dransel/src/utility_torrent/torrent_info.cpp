// torrent_info: construction and loading, accessors, copying with pointer rebasing,
// unloading and re-mapping (see torrent_info.hpp).
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/file.hpp"

#include "base/Clock.hpp"

#include <chrono>
#include <cstring>
#include <new>

namespace libvelmora::utility {

namespace {

// Moves p by off bytes onto another buffer (integer arithmetic: the two buffers are
// separate allocations).
char const* rebase(char const* p, std::ptrdiff_t off) {
    return reinterpret_cast<char const*>(reinterpret_cast<std::uintptr_t>(p) +
                                         static_cast<std::uintptr_t>(off));
}

// Reads the whole file at `path` into v. 0 read (possibly nothing), -1 the file did
// not open or its size could not be read, -2 larger than limit (code 100), -3 a short
// or failed read. The size is checked before anything is allocated.
int load_file(std::string const& path, std::vector<char>& v, boost::system::error_code& ec,
              int limit) {
    ec.clear();
    file f;
    if (!f.open(path, file::read_only, ec)) return -1;
    std::int64_t const s = f.get_size(ec);
    if (s < 0) return -1;
    if (s > limit) {
        ec = errors::metadata_too_large;
        return -2;
    }
    v.resize(std::size_t(s));
    if (s == 0) return 0;
    iovec b = {v.data(), std::size_t(s)};
    std::int64_t const read = f.readv(0, &b, 1, ec);
    if (read != s || ec) return -3;
    return 0;
}

// The path as UTF-8 (the engine's own conversion, which passes ASCII through as it is:
// the loader opens every task's torrent copy by a wide path at each start).
std::string utf8_path(std::wstring const& path) { return wstring2string(path); }

}  // namespace

// ---- Construction -------------------------------------------------------------------

torrent_info::torrent_info(std::wstring const& path, int flags)
    : first_leaf_index(0), multi_file(0), private_flag(0) {
    boost::system::error_code ec;
    load_and_parse(utf8_path(path), ec, flags);
}

torrent_info::torrent_info(std::wstring const& path, boost::system::error_code& ec, int flags)
    : first_leaf_index(0), multi_file(0), private_flag(0) {
    load_and_parse(utf8_path(path), ec, flags);
}

torrent_info::torrent_info(std::string const& path, boost::system::error_code& ec, int flags)
    : first_leaf_index(0), multi_file(0), private_flag(0) {
    load_and_parse(path, ec, flags);
}

torrent_info::torrent_info(bdecode_node const& torrent_file, boost::system::error_code& ec,
                           int flags)
    : first_leaf_index(0), multi_file(0), private_flag(0) {
    try {
        parse_torrent_file(torrent_file, ec, flags);
    } catch (std::bad_alloc const&) {
        ec = errors::no_memory;
    }
}

torrent_info::torrent_info(char const* buffer, int size, boost::system::error_code& ec, int flags)
    : first_leaf_index(0), multi_file(0), private_flag(0) {
    decode_and_parse(buffer, size, ec, flags);
}

torrent_info::torrent_info(sha1_hash const& info_hash, int)
    : first_leaf_index(0), multi_file(0), private_flag(0) {
    created_at = std::chrono::duration_cast<std::chrono::seconds>(
                     platform::clock().wallNow().time_since_epoch())
                     .count();
    info_hash_value = info_hash;
}

torrent_info::torrent_info(torrent_info const& t)
    : file_list(t.file_list),
      parsed_file_list(t.parsed_file_list),
      tracker_list(t.tracker_list),
      web_seed_list(t.web_seed_list),
      dht_node_list(t.dht_node_list),
      similar_refs(t.similar_refs),
      collection_refs(t.collection_refs),
      merkle_tree_nodes(t.merkle_tree_nodes),
      piece_hash_bytes(t.piece_hash_bytes),
      comment_text(t.comment_text),
      creator_text(t.creator_text),
      info_dict_cache(t.info_dict_cache),
      created_at(t.created_at),
      info_hash_value(t.info_hash_value),
      info_bytes_size(t.info_bytes_size),
      first_leaf_index(t.first_leaf_index),
      multi_file(t.multi_file),
      private_flag(t.private_flag) {
    if (info_bytes_size == 0) return;

    info_bytes = std::shared_ptr<char[]>(new char[info_bytes_size]);
    std::memcpy(info_bytes.get(), t.info_bytes.get(), info_bytes_size);
    std::ptrdiff_t const d = reinterpret_cast<std::intptr_t>(info_bytes.get()) -
                             reinterpret_cast<std::intptr_t>(t.info_bytes.get());

    file_list.apply_pointer_offset(d);
    if (parsed_file_list) {
        auto* rebased = new file_storage(*parsed_file_list);
        rebased->apply_pointer_offset(d);
        parsed_file_list.reset(rebased);
    }
    for (auto& c : collection_refs) c.first = rebase(c.first, d);
    for (auto& s : similar_refs) s = rebase(s, d);
    if (info_dict_cache) info_dict_cache.switch_underlying_buffer(info_bytes.get());
    if (piece_hash_bytes) piece_hash_bytes = rebase(piece_hash_bytes, d);
}

torrent_info::~torrent_info() = default;

void torrent_info::load_and_parse(std::string const& path, boost::system::error_code& ec,
                                  int flags) {
    try {
        std::vector<char> buf;
        if (load_file(path, buf, ec, max_torrent_file_size) < 0 || buf.empty()) return;
        bdecode_node e;
        if (bdecode(buf.data(), buf.data() + buf.size(), e, ec, nullptr, 100, 1000000) != 0) return;
        parse_torrent_file(e, ec, flags);
    } catch (std::bad_alloc const&) {
        ec = errors::no_memory;
    }
}

void torrent_info::decode_and_parse(char const* buffer, int size, boost::system::error_code& ec,
                                    int flags) {
    try {
        bdecode_node e;
        if (bdecode(buffer, buffer + (size > 0 ? size : 0), e, ec, nullptr, 100, 1000000) != 0)
            return;
        parse_torrent_file(e, ec, flags);
    } catch (std::bad_alloc const&) {
        ec = errors::no_memory;
    }
}

// ---- Accessors ---------------------------------------------------------------------

std::optional<std::int64_t> torrent_info::creation_date() const {
    if (created_at == 0) return std::nullopt;
    return created_at;
}

char const* torrent_info::hash_for_piece_ptr(int index) const {
    if (is_merkle_torrent())
        return reinterpret_cast<char const*>(
            merkle_tree_nodes[std::size_t(first_leaf_index) + std::size_t(index)].data());
    // An unloaded object has no hashes: null (a zero hash_for_piece), not an offset
    // from null.
    if (piece_hash_bytes == nullptr) return nullptr;
    return piece_hash_bytes + std::ptrdiff_t(index) * 20;
}

sha1_hash torrent_info::hash_for_piece(int index) const {
    return sha1_hash(hash_for_piece_ptr(index));
}

// ---- Loading and changing ----------------------------------------------------------

void torrent_info::load(char const* buffer, int size, boost::system::error_code& ec) {
    decode_and_parse(buffer, size, ec, 0);
}

void torrent_info::unload() {
    if (parsed_file_list) {
        // The changed list stays, but its unchanged entries borrow their names from the
        // bytes about to go: rebuild it with owned names. The offsets follow from the
        // sizes, as the list is contiguous.
        file_storage owned;
        owned.set_piece_length(file_list.piece_length());
        owned.set_num_pieces(file_list.num_pieces());
        owned.reserve(file_list.num_files());
        for (int i = 0; i < file_list.num_files(); ++i) {
            owned.add_file(file_list.file_path(i), file_list.file_size(i),
                           int(file_list.file_flags(i)), file_list.mtime(i),
                           file_list.internal_at(i).symlink_index !=
                                   internal_file_entry::not_a_symlink
                               ? file_list.symlink(i)
                               : std::string());
        }
        file_list.swap(owned);
        parsed_file_list.reset();
    } else {
        file_list.unload();
    }

    info_bytes.reset();
    info_bytes_size = 0;
    piece_hash_bytes = nullptr;
    // The other views into the bytes go with them; a later load() takes them again.
    similar_refs.clear();
    similar_refs.shrink_to_fit();
    collection_refs.clear();
    collection_refs.shrink_to_fit();
    info_dict_cache.clear();
    std::vector<web_seed_entry>().swap(web_seed_list);
}

void torrent_info::swap(torrent_info& ti) {
    using std::swap;
    swap(tracker_list, ti.tracker_list);
    swap(web_seed_list, ti.web_seed_list);
    file_list.swap(ti.file_list);
    parsed_file_list.swap(ti.parsed_file_list);
    swap(dht_node_list, ti.dht_node_list);
    swap(info_hash_value, ti.info_hash_value);
    swap(created_at, ti.created_at);
    swap(comment_text, ti.comment_text);
    swap(creator_text, ti.creator_text);
    swap(info_bytes, ti.info_bytes);
    swap(piece_hash_bytes, ti.piece_hash_bytes);
    info_dict_cache.swap(ti.info_dict_cache);
    swap(merkle_tree_nodes, ti.merkle_tree_nodes);
    swap(info_bytes_size, ti.info_bytes_size);
    // The info-level similar and collection entries point into the bytes: they go
    // with them. The top-level lists stay with their object.
    swap(similar_refs, ti.similar_refs);
    swap(collection_refs, ti.collection_refs);

    std::uint32_t const leaf = first_leaf_index;
    first_leaf_index = ti.first_leaf_index;
    ti.first_leaf_index = leaf;
    std::uint32_t const priv = private_flag;
    private_flag = ti.private_flag;
    ti.private_flag = priv;
    std::uint32_t const multi = multi_file;
    multi_file = ti.multi_file;
    ti.multi_file = multi;
}

void torrent_info::copy_on_write() {
    if (parsed_file_list) return;
    parsed_file_list.reset(new file_storage(file_list));
}

void torrent_info::remap_files(file_storage const& f) {
    if (f.total_size() != file_list.total_size()) return;
    copy_on_write();
    file_list = f;
    file_list.set_num_pieces(parsed_file_list->num_pieces());
    file_list.set_piece_length(parsed_file_list->piece_length());
}

}  // namespace libvelmora::utility
