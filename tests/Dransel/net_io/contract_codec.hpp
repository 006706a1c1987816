// A media-server codec for the transmit tests, written from the codec contract the
// transport relies on (not the real media-server framing):
//
//   handshake: 54 bytes starting "MSHS"; is_handshake needs all 54
//   frame:     [u32 BE n = bytes after this field][u8 type][body]
//   piece (7): body = 9 bytes of padding, u32 BE index, u32 BE begin, then the block;
//              its 22-byte head is enough: decode returns the whole frame length and
//              fills type, index, begin and the block length, never a payload
//   other:     body = the payload
//   n above 64 MiB is refused (-2)
//
// Installed through set_codec_factory for protocol type 1; other types get the real
// codecs.
#pragma once

#include "libvelmora/net_io/codec_factory.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace net_io_test {

class contract_media_codec : public libvelmora::peer::protocol_interface {
public:
    static constexpr unsigned handshake_len = 54;

    static std::string handshake() { return "MSHS" + std::string(handshake_len - 4, 'h'); }
    static std::string frame(int type, std::string const& body) {
        const std::uint32_t n = htonl(static_cast<std::uint32_t>(1 + body.size()));
        std::string f(reinterpret_cast<char const*>(&n), 4);
        f.push_back(static_cast<char>(type));
        return f + body;
    }
    static std::string piece(std::uint32_t index, std::uint32_t begin, std::string const& block) {
        const std::uint32_t i = htonl(index), b = htonl(begin);
        return frame(7, std::string(9, '\0') + std::string(reinterpret_cast<char const*>(&i), 4) +
                            std::string(reinterpret_cast<char const*>(&b), 4) + block);
    }

    int encode_protocol(libvelmora::peer::peer_node const& node, char* dst, int& len) override {
        const std::string f = frame(node.type, std::string(node.payload ? node.payload : "",
                                                           node.payload ? node.payload_len : 0));
        if (dst == nullptr || len < static_cast<int>(f.size())) {
            len = static_cast<int>(f.size());
            return -1;
        }
        std::memcpy(dst, f.data(), f.size());
        len = static_cast<int>(f.size());
        return len;
    }
    int decode_protocol(libvelmora::peer::peer_node& node, char* src, unsigned len) override {
        if (len == handshake_len && is_handshake(src, len) == 0) {
            node.type = 10;
            char* p = new char[len];
            std::memcpy(p, src, len);
            node.attach_payload(p, static_cast<int>(len));
            return static_cast<int>(len);
        }
        if (len < 5) return -1;
        std::uint32_t n;
        std::memcpy(&n, src, 4);
        n = ntohl(n);
        if (n == 0 || n > (64u << 20)) return -2;
        const int type = static_cast<unsigned char>(src[4]);
        if (type == 7) {
            if (len < 22) return -1;
            if (n < 18) return -2;
            std::uint32_t index, begin;
            std::memcpy(&index, src + 14, 4);
            std::memcpy(&begin, src + 18, 4);
            node.type = 7;
            node.set_index(ntohl(index));
            node.set_begin(ntohl(begin));
            node.payload_len = static_cast<int>(n + 4 - 22);
            return static_cast<int>(n + 4);
        }
        if (len < n + 4) return -1;
        node.type = type;
        if (n > 1) {
            char* p = new char[n - 1];
            std::memcpy(p, src + 5, n - 1);
            node.attach_payload(p, static_cast<int>(n - 1));
        }
        return static_cast<int>(n + 4);
    }
    int is_handshake(char* data, unsigned len) override {
        return len >= handshake_len && std::memcmp(data, "MSHS", 4) == 0 ? 0 : -1;
    }
    int get_protocol_type() const override { return 1; }
    int get_handshake_len() override { return static_cast<int>(handshake_len); }
};

inline libvelmora::peer::protocol_interface* contract_factory(int type) {
    if (type == 1) return new contract_media_codec;
    if (type < 0 || type > 2) return nullptr;
    return libvelmora::peer::create_protocol(static_cast<libvelmora::peer::protocol_type>(type));
}

// Installs the contract codec for one scope.
struct scoped_contract_codec {
    scoped_contract_codec() { previous = libvelmora::net_io::set_codec_factory(&contract_factory); }
    ~scoped_contract_codec() { libvelmora::net_io::set_codec_factory(previous); }
    libvelmora::net_io::codec_factory previous;
};

}  // namespace net_io_test
