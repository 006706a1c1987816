// links: dransel_utility_torrent
// Fuzz target of the flat bencode decoder. Each input is decoded with the torrent
// limits (depth 100, 1,000,000 items) and the DHT datagram limits (10, 500); the tree
// (also the closed-off tree of a failed decode) is walked with typed lookups only,
// printed with print_entry, converted to an entry and re-encoded, and the encoding must
// read back to the same value.
//
// Input: the bencoded bytes.
#include "libvelmora/utility_torrent/bencode.hpp"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::utility;

void check(bool ok) {
    if (!ok) std::abort();
}

bool inside(char const* p, int len, char const* begin, char const* end) {
    return len >= 0 && p >= begin && p + len <= end;
}

// Visits every node through the kind-checked interface and checks that every view
// lies inside the input.
void walk(bdecode_node const& n, char const* begin, char const* end, int depth) {
    check(depth < 128);
    std::pair<char const*, int> const section = n.data_section();
    if (n.type() != bdecode_node::none_t) check(inside(section.first, section.second, begin, end));
    switch (n.type()) {
    case bdecode_node::dict_t: {
        int const size = n.dict_size();
        check(size >= 0 && size <= section.second);
        // Backwards first, so the position cache restarts, then forwards.
        for (int i = size - 1; i >= 0; --i) walk(n.dict_at(i).second, begin, end, depth + 1);
        for (int i = 0; i < size; ++i) {
            std::pair<std::string, bdecode_node> const m = n.dict_at(i);
            // The first entry with this key is found, never a later one.
            bdecode_node const found = n.dict_find(m.first);
            check(bool(found));
            check(found.data_section().first <= m.second.data_section().first);
            n.dict_find_dict(m.first);
            n.dict_find_list(m.first.c_str());
            n.dict_find_string(m.first.c_str());
            n.dict_find_int(m.first.c_str());
            n.dict_find_string_value(m.first.c_str(), "d");
            n.dict_find_int_value(m.first.c_str(), 1);
        }
        check(n.dict_size() == size);
        break;
    }
    case bdecode_node::list_t: {
        int const size = n.list_size();
        check(size >= 0 && size <= section.second);
        for (int i = 0; i < size; ++i) {
            walk(n.list_at(i), begin, end, depth + 1);
            n.list_string_value_at(i, "d");
            n.list_int_value_at(i, 2);
        }
        for (int i = size - 1; i >= 0; --i) n.list_at(i);
        check(n.list_size() == size);
        break;
    }
    case bdecode_node::string_t:
        check(inside(n.string_ptr(), n.string_length(), begin, end));
        check(n.string_value().size() == std::size_t(n.string_length()));
        break;
    case bdecode_node::int_t:
        n.int_value();
        break;
    default:
        break;
    }
}

std::vector<char> encode(entry const& e) {
    std::vector<char> out;
    int const n = bencode(std::back_inserter(out), e);
    check(n == int(out.size()));
    std::vector<char> raw(out.size());
    check(bencode(raw.data(), e) == n);
    check(raw == out);
    return out;
}

void run(char const* begin, char const* end, int depth_limit, int item_limit) {
    bdecode_node node;
    boost::system::error_code ec;
    int pos = -1;
    int const ret = bdecode(begin, end, node, ec, &pos, depth_limit, item_limit);
    check(ret == 0 || ret == -1);
    check((ret == 0) == !ec);
    if (ret == -1) {
        check(ec.category() == get_bdecode_category());
        check(ec.value() >= 1 && ec.value() <= 7);
        check(pos >= 0 && pos <= end - begin);
    } else {
        check(pos == -1);
        check(node.data_section().second <= end - begin);
    }

    walk(node, begin, end, 0);
    walk(node.non_owning(), begin, end, 0);
    print_entry(node, false, 0);
    print_entry(node, true, 4);
    line_longer_than(node, 200);

    entry e;
    try {
        e = node;
    } catch (entry_type_error const&) {
        // A key repeated with values of different kinds: the conversion refuses to
        // merge them.
        return;
    }
    if (e.type() == entry::undefined_data) return;  // nothing was decoded

    // The canonical encoding reads back to the same value in both readers.
    std::vector<char> const bytes = encode(e);
    int consumed = -1;
    entry const back = bdecode(bytes.data(), bytes.data() + bytes.size(), consumed);
    check(consumed == int(bytes.size()));
    check(back == e);

    bdecode_node again;
    int const ret2 = bdecode(bytes.data(), bytes.data() + bytes.size(), again, ec, nullptr, 1000,
                             10000000);
    if (bytes.size() == 2 && bytes[1] == ':') {
        check(ret2 == -1);  // a lone empty string ends at its colon
    } else {
        check(ret2 == 0);
        check(again.data_section().second == int(bytes.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    char const* const begin = reinterpret_cast<char const*>(data);
    run(begin, begin + size, 100, 1000000);
    run(begin, begin + size, 10, 500);
    return 0;
}
