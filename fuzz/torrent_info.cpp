// links: dransel_utility_torrent
// Fuzz target of loading a torrent's metainfo from a buffer (fetched metadata and
// .torrent files alike). Whatever the input, nothing may crash or throw; a valid
// result must hold piece count x 20 hash bytes inside its info bytes (or a merkle
// tree), contiguous file offsets adding up to the total size, clean relative file
// paths under the torrent's name, and every piece hash and file name must stay
// readable in a copy after the original is gone, and after unload and load.
//
// Input: bencoded bytes.
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace libvelmora::utility;

void check(bool ok) {
    if (!ok) std::abort();
}

void check_path(std::string const& p) {
    check(!p.empty());
    check(p[0] != '/');
    std::size_t start = 0;
    while (true) {
        std::size_t const end = p.find('/', start);
        std::string const element = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        check(!element.empty());
        check(element != "." && element != "..");
        for (char c : element) {
            check(static_cast<unsigned char>(c) >= 0x20);
            check(c != '\\');
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void check_valid(torrent_info const& ti) {
    check(ti.piece_length() > 0);
    check(ti.num_pieces() >= 0);
    if (ti.is_merkle_torrent()) {
        check(ti.get_sha() == nullptr);
    } else {
        char const* sha = ti.get_sha();
        check(sha != nullptr);
        std::shared_ptr<char[]> const bytes = ti.metadata();
        check(sha >= bytes.get() &&
              sha + std::int64_t(ti.num_pieces()) * 20 <= bytes.get() + ti.metadata_size());
    }
    std::uint32_t sum = 0;
    for (int p = 0; p < ti.num_pieces() && p < 64; ++p) sum += ti.hash_for_piece(p)[0];
    (void)sum;

    file_storage const& files = ti.files();
    std::int64_t offset = 0;
    for (int i = 0; i < files.num_files(); ++i) {
        check(files.file_offset(i) == (offset & ((std::int64_t(1) << 48) - 1)));
        offset = std::int64_t(std::uint64_t(offset) + std::uint64_t(files.file_size(i)));
        std::string const p = files.file_path(i);
        check_path(p);
        if (ti.is_multi_file())
            check(p == ti.name() || p.compare(0, ti.name().size() + 1, ti.name() + "/") == 0);
    }
    check(offset == ti.total_size());
    std::int64_t const pl = ti.piece_length();
    check(ti.num_pieces() == ti.total_size() / pl + (ti.total_size() % pl != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > 8000000) return 0;
    char const* begin = reinterpret_cast<char const*>(data);
    boost::system::error_code ec;
    auto ti = std::make_unique<torrent_info>(begin, int(size), ec, 0);
    check(ti->is_valid() == !ec);
    if (!ti->is_valid()) return 0;
    check_valid(*ti);
    (void)ti->ssl_cert();
    (void)ti->info("name");
    (void)ti->similar_torrents();
    (void)ti->collections();
    for (auto const& t : ti->trackers()) check(!t.url.empty());

    // A copy outlives its source.
    torrent_info copy(*ti);
    ti.reset();
    check_valid(copy);
    (void)copy.similar_torrents();
    (void)copy.collections();
    (void)copy.ssl_cert();

    // Unloading keeps a changed list readable; loading gives the same files back.
    int const files_before = copy.files().num_files();
    copy.unload();
    for (int i = 0; i < copy.files().num_files(); ++i) (void)copy.files().file_path(i);
    copy.load(begin, int(size), ec);
    check(!ec);
    check_valid(copy);
    check(copy.files().num_files() == files_before);
    return 0;
}
