// links: dransel_bt_dht
// Fuzz target of the DHT state file's reader: any bytes as the file's contents. A read
// state gives a 20-byte id and only 6-byte endpoints, and writing them back and reading
// that again gives the same.
//
// Input: the file's bytes.
#include "libvelmora/bt_dht/dht_tracker.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace libvelmora::bt;
    std::string const bytes(reinterpret_cast<char const*>(data), size);
    node_id id;
    std::vector<boost::asio::ip::udp::endpoint> nodes;
    if (!dht_detail::decode_state(bytes, id, nodes)) return 0;
    node_id again;
    std::vector<boost::asio::ip::udp::endpoint> nodes_again;
    if (!dht_detail::decode_state(dht_detail::encode_state(id, nodes), again, nodes_again)) std::abort();
    if (again != id || nodes_again != nodes) std::abort();
    for (auto const& ep : nodes)
        if (!ep.address().is_v4()) std::abort();
    return 0;
}
