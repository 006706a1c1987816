// The priority blob codec (`downloader_load_pri`): the compact binary form of a
// priority key table and its five energy thresholds. The download manager takes the
// blob as hexadecimal text from setting 67 `str_param` (which the remote settings merge
// may change) and hands its bytes to the task priority's reload_energy_keys, which
// decodes them here. The reader checks every length before it reads; the writer
// (encode) makes blobs the reader accepts; the priority blob fuzz target checks the
// reader against it (the tests and a benchmark make their blobs with it too).
//
// Byte layout (all multi-byte fields big-endian):
//
//   header (23 bytes, offset 0)
//     0   2  length          ignored by the reader; the writer puts 0
//     2   1  record type     8
//     3   2  version         1
//     5   2  body length     blob length - 23, read as a signed 16-bit value
//     7  16  digest          MD5 of the body's bytes before its first zero byte
//   energy record (13 bytes, offset 23)
//     0   2  length          10 (what follows the 3-byte prefix)
//     2   1  record type     5
//     3  10  thresholds      five unsigned 16-bit values, for levels 6, 5, 4, 3, 2
//   key list head (3 bytes, offset 36)
//     0   2  length          5 x number of keys
//     2   1  record type     6
//   keys (5 bytes each, offset 39, nothing after the last)
//     0   1  app             signed 8-bit
//     1   1  energy          signed 8-bit
//     2   1  age             signed 8-bit
//     3   1  pri             signed 8-bit count of 1024s
//     4   1  flags           bit 0 pause_dld, bit 1 pause_seed, bit 2 hold_upload
//
// A valid body always starts with a zero byte (the high byte of the energy record's
// length), so the digest is in effect the MD5 of empty input: it covers nothing. The
// format is kept as its producer writes it (whether a remote settings file may carry
// setting 67 is the settings merge's allow-list); what is hardened is the reading: a
// blob that fails leaves the table in use, and no blob can stop the engine.
// A blob needs at least two keys (a one-key blob, 44 bytes, is refused).
//
// Threads: no state; any thread (the task priority calls it on the thread-pool worker).
#pragma once

#include "libvelmora/downloader/downloader_task_pri_key.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace libvelmora::downloader {

// A decoded key table (owned by the caller) and the five thresholds.
using pri_key_array = std::unique_ptr<downloader_task_pri_key[]>;
using pri_energy_array = std::unique_ptr<downloader_task_energy[]>;

class downloader_load_pri {
public:
    static constexpr std::size_t head_len = 23;
    static constexpr std::size_t energy_len = 13;
    static constexpr std::size_t key_head_len = 3;
    static constexpr std::size_t key_len = 5;
    static constexpr int energy_count = 5;

    virtual ~downloader_load_pri() = default;

    // Decodes a whole blob: on success the key table with its count and the five
    // thresholds (levels 6 down to 2), and the result is the blob's length - 3; on
    // failure -1 and the three outputs are left as they were.
    int decode(std::string const& blob, pri_key_array& keys, std::int32_t& key_count, pri_energy_array& energys);

    // Whether the first 23 bytes are a valid header for a blob of `length` bytes
    // (record type 8, version 1, body length, digest of the body).
    bool is_vaild_head(unsigned char const* data, std::size_t length);
    // The energy record at `data` with `left` bytes available: 13 and the thresholds, or -1.
    int decode_energy(unsigned char const* data, std::size_t left, pri_energy_array& energys);
    // The key list head and keys at `data` with `left` bytes available: the key list's
    // length without its head and the keys, or -1.
    int decode_key(unsigned char const* data, std::size_t left, pri_key_array& keys, std::int32_t& key_count);

    // The 16 raw bytes of the MD5 of `text` up to its first zero byte.
    static std::string md5_encrypt(std::string const& text);

    // ---- writer ----
    // A whole blob of `count` keys and five thresholds (levels 6 down to 2). Keys keep
    // app, energy and age in 8 bits, pri / 1024 in 8 bits (rounded towards zero) and the
    // three flags; thresholds are kept in 16 bits. Nothing checks the count: a blob of
    // fewer than two keys is written as such (and refused by the reader).
    static std::string encode(downloader_task_pri_key const* keys, std::int32_t count,
                              downloader_task_energy const* energys);
    // The 23-byte header for that body.
    static std::string encode_header(std::string const& body);
    // The 13-byte energy record of five thresholds.
    static std::string encode_energy(downloader_task_energy const* energys);
};

}  // namespace libvelmora::downloader
