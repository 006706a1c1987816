// links: dransel_utility_torrent
// Fuzz target of reading file entries into a file list. The input is decoded with the
// torrent limits; a list is read as a "files" list under the root 'T'; a dictionary is
// read as a single-file info dictionary and, when it holds a "files" list, that list
// too. Every entry a read leaves behind (also after a refusal) must give a relative
// path of clean elements: no empty, "." or ".." element, no byte below 0x20, no '\',
// no element over 252 bytes, never a whole-path entry. Offsets must be contiguous
// (modulo 2^48), lent names must point into the input, and block mapping over ranges
// picked from the input must cover exactly the clipped range. The input bytes also go
// through the UTF-8 repair, whose output must be stable.
//
// Input: bencoded bytes.
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/torrent_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

namespace {

using namespace libvelmora::utility;

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::uint64_t mask48 = (std::uint64_t(1) << 48) - 1;

void check_path(std::string const& p) {
    check(!p.empty());
    check(p[0] != '/');
    std::size_t start = 0;
    while (true) {
        std::size_t const end = p.find('/', start);
        std::string const element = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        check(!element.empty());
        check(element != "." && element != "..");
        check(element.size() <= 252);
        for (char c : element) {
            check(static_cast<unsigned char>(c) >= 0x20);
            check(c != '\\');
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void check_list(file_storage& fs, char const* begin, char const* end, std::string const& root,
                std::uint64_t seed) {
    std::uint64_t sum = 0;   // wraps like the list's own total
    for (int i = 0; i < fs.num_files(); ++i) {
        internal_file_entry const& e = fs.internal_at(i);
        check(e.path_index != -2);
        std::string const p = fs.file_path(i, "");
        check_path(p);
        if (!root.empty()) check(p == root || p.compare(0, root.size() + 1, root + "/") == 0);
        check(fs.file_path(i, "/save") == "/save/" + p);
        if (!e.owns_name()) {
            // Lent from the input (info offset 0), and exactly the path's last element.
            check(e.name >= begin && e.name + e.name_len <= end);
            check(p.size() >= e.name_len &&
                  p.compare(p.size() - e.name_len, e.name_len, e.name, e.name_len) == 0);
        }
        check(std::uint64_t(fs.file_offset(i)) == (sum & mask48));
        sum += std::uint64_t(fs.file_size(i));
        (void)fs.symlink(i);
        (void)fs.hash(i);
        (void)fs.mtime(i);
    }
    check(fs.total_size() == std::int64_t(sum));

    std::unordered_set<std::uint32_t> hashes;
    fs.all_path_hashes(hashes);
    for (int i = 0; i < fs.num_files(); ++i) hashes.insert(fs.file_path_hash(i, ""));

    if (fs.num_files() == 0 || fs.total_size() < 0 || fs.total_size() > std::int64_t(mask48)) return;
    int const piece_length = 1 + int(seed % 65536);
    fs.set_piece_length(piece_length);
    fs.set_num_pieces(int(std::min<std::int64_t>((fs.total_size() + piece_length - 1) / piece_length,
                                                  0x7fffffff)));
    std::uint64_t x = seed | 1;
    for (int q = 0; q < 8; ++q) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::int64_t const start = std::int64_t(x % std::uint64_t(fs.total_size() + 2));
        int const piece = int(std::min<std::int64_t>(start / piece_length, 0x7fffffff));
        std::int64_t const off = start - std::int64_t(piece) * piece_length;
        int const size = int((x >> 20) % (3u * std::uint32_t(piece_length))) - 2;
        std::int64_t const want = std::max<std::int64_t>(
            0, std::min<std::int64_t>(size, fs.total_size() - (std::int64_t(piece) * piece_length + off)));
        std::int64_t got = 0;
        std::int64_t pos = std::int64_t(piece) * piece_length + off;
        for (file_slice const& s : fs.map_block(piece, off, size)) {
            check(s.file_index >= 0 && s.file_index < fs.num_files());
            check(s.size > 0 && s.offset >= 0 && s.offset + s.size <= fs.file_size(s.file_index));
            check(fs.file_offset(s.file_index) + s.offset == pos);
            pos += s.size;
            got += s.size;
        }
        check(got == want);
        int const at = fs.file_index_at_offset(start);
        check(at >= 0 && at < fs.num_files());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    char const* begin = reinterpret_cast<char const*>(data);
    char const* end = begin + size;

    std::uint64_t seed = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;

    std::string text(begin, end);
    bool const valid = verify_encoding(text);
    check(valid == (text == std::string(begin, end)));
    check(verify_encoding(text));

    bdecode_node node;
    boost::system::error_code ec;
    if (bdecode(begin, end, node, ec, nullptr, 100, 1000000) != 0) return 0;

    if (node.type() == bdecode_node::list_t) {
        file_storage fs;
        extract_files(node, fs, "T", 0, ec);
        check_list(fs, begin, end, "T", seed);
    } else if (node.type() == bdecode_node::dict_t) {
        file_storage single;
        bool const ok = extract_single_file(node, single, "", 0, true, ec);
        check(ok == (single.num_files() == 1));
        check_list(single, begin, end, "", seed);
        if (ok) check(single.name() == single.file_path(0));

        bdecode_node const files = node.dict_find_list("files");
        if (files) {
            file_storage fs;
            extract_files(files, fs, "T", 0, ec);
            check_list(fs, begin, end, "T", seed);
        }
    }
    return 0;
}
