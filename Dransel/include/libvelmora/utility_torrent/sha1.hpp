// SHA-1 digests (FIPS 180-1) two ways, and the test for a missing info-hash.
//
// - `sha_ctx` with SHA1_init/SHA1_update/SHA1_final, and `hasher` over them: the
//   engine's own allocation-free routines, yielding a `sha1_hash` (info-hashes, merkle
//   nodes, DHT ids and tokens, tracker keys);
// - `SHA1`, a thin wrapper over Poco's SHA1Engine, yielding raw bytes or hex text
//   (piece verification, header hashes, the handshake of the engine's peer protocol).
//
// No shared state: each object belongs to the thread that uses it.
#pragma once

#include "libvelmora/utility/sha1_hash.hpp"

#include <Poco/SHA1Engine.h>

#include <cstdint>
#include <string>

namespace libvelmora::utility {

// The digest state. Message length in bits: count[0] low word, count[1] high word;
// the position in the current block is (count[0] / 8) mod 64.
struct sha_ctx {
    std::uint32_t state[5];
    std::uint32_t count[2];
    std::uint8_t buffer[64];
};

void SHA1_init(sha_ctx& context);
void SHA1_update(sha_ctx& context, std::uint8_t const* data, std::uint32_t len);
// Pads and writes the 20-byte digest; the context keeps its padded state.
void SHA1_final(std::uint8_t* digest, sha_ctx& context);

// Incremental digest over sha_ctx: one per message (construct, update, final once).
// A plain record, copyable; no allocation.
class hasher {
public:
    hasher();
    hasher(char const* data, int len);
    hasher& update(char const* data, int len);
    // The digest. The hasher is not reset: call `reset` before reusing it.
    sha1_hash final();
    void reset();

private:
    sha_ctx m_context;
};

// SHA-1 over Poco's engine. Reading the digest (get_hash, get_hash_string,
// get_hash_wstring) finishes it and leaves the object empty for the next message.
class SHA1 {
public:
    SHA1();
    void reset();
    void add(void const* data, std::uint32_t len);
    // Copies the 20 digest bytes to out only when out is not null and len is 20;
    // the digest is consumed either way.
    void get_hash(char* out, std::uint32_t len);
    // 40 lower-case hex characters.
    std::string get_hash_string();
    std::wstring get_hash_wstring();

private:
    Poco::SHA1Engine m_engine;
};

// True for the empty string, for 20 zero bytes (`invalid_infohash`) and for its hex
// text, forty "0" characters.
bool is_invalid_infohash(std::string const& s);

}  // namespace libvelmora::utility
