// The handshake records sent raw as the payload of a type-10 peer message:
// `bt_handshake` (BitTorrent, 68 bytes) and `zel_handshake` (own peer protocol, 88
// bytes; media servers carry only its info-hash and peer id).
//
// bt_handshake:
//   0       19
//   1-19    "BitTorrent protocol"
//   20-27   reserved; byte 25 bit 0x10 = extension protocol, byte 27 bit 0x01 = DHT
//   28-47   info-hash
//   48-67   peer id
//
// zel_handshake (sent as it lies in memory; 32-bit words little-endian):
//   0-19    SHA-1 of bytes 28-47 followed by bytes 76-83
//   20-23   clock word: run_time ms * 8 + `zel_clock_addend`, modulo 2^32
//   24      low nibble: protocol version; high nibble zero
//   25      current download speed, 8 KiB units     26  current upload speed
//   27      maximum upload speed                     28-47  info-hash
//   48-67   peer id of the sender
//   68      tasks   69  connected peers / 16   70  second peer count   71  running tasks
//   72      maximum download speed
//   73      bit 4 (flag-word bit 12): peer tracking enabled
//   74      bit 0 (flag-word bit 16): bt message alternative; bit 1 (bit 17): request2
//   75      zero
//   76-79   the remote's IPv4 address as this side sees it, octets in dotted order, or
//           FF FF FF FF
//   80-81   the remote's UDP port as this side's link record holds it (network order),
//           or FF FF
//   82-83   zero
//   84-87   random 32-bit value
// Speeds are bytes per second >> 13 and counts are capped, each saturating at 255.
// The digest is unkeyed: it shows only that the sender hashed the same info-hash and
// address fields, and proves nothing about who sent it.
//
// Plain values: no shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libvelmora::peer {

// The fixed addend of the clock word; nothing on either side compares it.
inline constexpr std::uint32_t zel_clock_addend = 0x5A31C0DEu;

class bt_handshake {
public:
    static constexpr std::size_t size = 68;

    // Copies the first 68 bytes of `data` (all of it when shorter; the rest zero).
    bt_handshake(void const* data, std::size_t len);
    // Zero-filled record with the protocol string, the info-hash at 28, the peer id at
    // 48 (each at most 20 bytes taken) and both the DHT and extension bits set.
    bt_handshake(char const* info_hash, std::size_t ih_len, char const* peer_id, std::size_t id_len);

    bt_handshake& set_enable_dht(bool on);
    bt_handshake& set_enable_LTEP(bool on);
    bool is_enable_dht() const;
    bool is_enable_LTEP() const;
    // Bytes 0-19 are 19 followed by "BitTorrent protocol".
    bool is_bt_protocol() const;

    char const* data() const { return m_data; }
    char const* info_hash() const { return m_data + 28; }
    char const* peer_id() const { return m_data + 48; }

private:
    char m_data[size];
};

class zel_handshake {
public:
    static constexpr std::size_t size = 88;

    // Copies the first 88 bytes of `data` (the rest zero).
    zel_handshake(void const* data, std::size_t len);
    // Builds a record: version nibble, clock word, flags (peer tracking = peer_track & 1,
    // bit 16 set, bit 17 clear), remote address (host-order number, first octet most
    // significant; written in dotted order), remote UDP port (stored as it lies in
    // memory), random word, info-hash and peer id (at most 20 bytes each), then the
    // digest.
    zel_handshake(char const* info_hash, std::size_t ih_len, char const* peer_id, std::size_t id_len,
                  std::uint32_t peer_track, std::uint32_t remote_ip, std::uint16_t remote_port,
                  std::uint32_t random, std::uint32_t version);

    // SHA-1 of bytes 28-47 then 76-83 into `out`. Fails (false, nothing written) unless
    // `out` is non-null and `out_len` is exactly 20.
    bool hash(std::uint8_t* out, std::size_t out_len) const;
    // The version nibble; with `check`, -1 when the digest in bytes 0-19 does not match
    // the record. The second flag is not used.
    int version(bool check = false, bool unused = false) const;
    static constexpr int handshake_length() { return static_cast<int>(size); }

    zel_handshake& max_speeds(std::uint32_t max_download, std::uint32_t max_upload);
    zel_handshake& current_speeds(std::uint32_t download, std::uint32_t upload);
    zel_handshake& tasks(std::uint32_t tasks, std::uint32_t running_tasks);
    zel_handshake& peers(std::uint32_t peers, std::uint32_t second_count);
    void enable_bt_msg_alternative(std::uint32_t on);
    void enable_request2(std::uint32_t on);
    void reset_version(std::uint16_t v);

    char const* data() const { return m_data; }
    char const* info_hash() const { return m_data + 28; }
    char const* peer_id() const { return m_data + 48; }

private:
    char m_data[size];
};

}  // namespace libvelmora::peer
