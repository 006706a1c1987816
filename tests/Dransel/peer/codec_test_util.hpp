// Helpers of the peer codec tests: hex bytes, a node snapshot and a stream feeder that
// drives a codec the way a transport does.
#pragma once

#include "libvelmora/peer/protocol_interface.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace peer_test {

using libvelmora::peer::peer_node;
using libvelmora::peer::protocol_interface;

// "00 00 00 01 88" -> bytes; spaces ignored.
inline std::string hex(std::string const& text) {
    std::string out, digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// What a delivered node holds, comparable.
struct Event {
    int result = 0;
    int type = -1;
    std::string header;  // the 12 bytes of index, begin, length
    std::string payload;
    int payload_len = 0;

    bool operator==(Event const&) const = default;
};

inline Event snapshot(int result, peer_node const& node) {
    Event e;
    e.result = result;
    e.type = node.type;
    e.header.assign(node.header, 12);
    if (node.payload) e.payload.assign(node.payload, node.payload_len);
    e.payload_len = node.payload_len;
    return e;
}

// Feeds `chunks` one after the other into a buffer and decodes as a transport does:
// every complete message becomes an Event and leaves the buffer; -1 waits for more;
// -2 is recorded and ends the stream. A result larger than the buffered bytes (a
// media-server piece head) is delivered at once and the rest of its body skipped as
// it arrives, the way the transport streams a block.
inline std::vector<Event> feed(protocol_interface& codec, std::vector<std::string> const& chunks) {
    std::vector<Event> events;
    std::string buffer;
    std::size_t skip = 0;
    for (auto const& chunk : chunks) {
        buffer += chunk;
        if (skip) {
            std::size_t const n = std::min(skip, buffer.size());
            buffer.erase(0, n);
            skip -= n;
        }
        while (!buffer.empty()) {
            peer_node node(-1);
            std::vector<char> copy(buffer.begin(), buffer.end());  // exact size: ASan sees over-reads
            int const r = codec.decode_protocol(node, copy.data(), static_cast<unsigned>(copy.size()));
            if (r == -1) break;
            if (r == -2 || r == 0) {
                Event e;
                e.result = r;
                events.push_back(e);
                return events;
            }
            events.push_back(snapshot(r, node));
            if (static_cast<std::size_t>(r) > buffer.size()) {
                skip = r - buffer.size();
                buffer.clear();
            } else {
                buffer.erase(0, r);
            }
        }
    }
    return events;
}

// The bytes whole, one by one, and in random pieces.
inline std::vector<std::vector<std::string>> splits(std::string const& bytes, unsigned seed) {
    std::vector<std::vector<std::string>> out;
    out.push_back({bytes});
    std::vector<std::string> single;
    for (char c : bytes) single.emplace_back(1, c);
    out.push_back(single);
    std::mt19937 gen(seed);
    for (int round = 0; round < 4; ++round) {
        std::vector<std::string> parts;
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t const n = 1 + gen() % 40;
            parts.push_back(bytes.substr(at, n));
            at += n;
        }
        out.push_back(parts);
    }
    return out;
}

}  // namespace peer_test
