// links: dransel_utility_torrent
// Fuzz target of the recursive bencode reader that decodes straight into an entry (the
// metadata extension's reader) and of the writer: whatever the reader accepts is
// re-encoded in both output forms, and the encoding must read back to the same value
// and decode cleanly with the flat decoder too.
//
// Input: the bencoded bytes.
#include "libvelmora/utility_torrent/bencode.hpp"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

using namespace libvelmora::utility;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    char const* const begin = reinterpret_cast<char const*>(data);
    int len = -1;
    entry const e = bdecode(begin, begin + size, len);
    check(len >= 0 && std::size_t(len) <= size);
    e.to_string();
    if (e.type() == entry::undefined_data) return 0;

    std::vector<char> out;
    int const n = bencode(std::back_inserter(out), e);
    check(n == int(out.size()));
    std::vector<char> raw(out.size());
    check(bencode(raw.data(), e) == n);
    check(raw == out);

    int consumed = -1;
    entry const back = bdecode(out.data(), out.data() + out.size(), consumed);
    check(consumed == n);
    check(back == e);

    // The reader nests at most 100 values; the flat decoder needs a depth limit one
    // above that.
    bdecode_node node;
    boost::system::error_code ec;
    int const ret = bdecode(out.data(), out.data() + out.size(), node, ec, nullptr, 101, 10000000);
    if (out.size() == 2 && out[1] == ':') {
        check(ret == -1);  // a lone empty string ends at its colon
    } else {
        check(ret == 0);
        check(node.data_section().second == n);
    }
    return 0;
}
