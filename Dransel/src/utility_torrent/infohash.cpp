// SHA-1 (FIPS 180-1): the engine's own block routines and `hasher`, the wrapper
// `SHA1` over Poco's engine, and the test for a missing info-hash.
#include "libvelmora/utility_torrent/sha1.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <cstring>

namespace libvelmora::utility {

namespace {

// One 64-byte block seen as bytes or as 16 words.
union CHAR64LONG16 {
    // Both views share the same 64 bytes: the block is filled by copying bytes in and is then
    // worked on as words.
    std::uint8_t c[64];
    std::uint32_t l[16];
};

// Block-word loaders: word i of the block in big-endian order.
struct big_endian_blk0 {
    static std::uint32_t load(CHAR64LONG16& block, int i) { return block.l[i]; }
};

// Swaps each word and also stores it back, because the schedule from step 16 on reads the block's
// words directly and needs them already swapped. Input bytes 01 02 03 04 read as 0x04030201 and
// become 0x01020304.
struct little_endian_blk0 {
    static std::uint32_t load(CHAR64LONG16& block, int i) {
        return block.l[i] = __builtin_bswap32(block.l[i]);
    }
};

// The lowest-addressed byte of the value 1 is 0 only where the high byte is stored first.
bool is_big_endian() {
    std::uint32_t const one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

// bits must lie between 1 and 31, since a shift by 32 is undefined; the steps here use 1, 5 and
// 30.
inline std::uint32_t rol(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// The compression function on one block, 80 steps written out. The block is copied
// into a local work area, so the caller's bytes are never modified.
template <class BlkFun>
void SHA1transform(std::uint32_t state[5], std::uint8_t const* buffer) {
    CHAR64LONG16 block;
    // Copying also lifts any alignment demand on buffer, which may point anywhere into the
    // caller's data.
    std::memcpy(block.l, buffer, 64);

    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    std::uint32_t e = state[4];

#define VELMORA_BLK0(i) BlkFun::load(block, i)
// The 80-word schedule lives in a ring of 16 words. Modulo 16, the offsets +13, +8, +2 and 0 mean
// 3, 8, 14 and 16 words back, so step 16 combines words 13, 8, 2 and 0 and overwrites word 0,
// which no later step needs in its old form.
#define VELMORA_BLK(i)                                                                   \
    (block.l[(i)&15] = rol(block.l[((i) + 13) & 15] ^ block.l[((i) + 8) & 15] ^          \
                               block.l[((i) + 2) & 15] ^ block.l[(i)&15],                \
                           1))
// The expression takes a bit from x where w has a 1 and from y where it has a 0. Only z and w
// change; the other variables keep their values.
#define VELMORA_R0(v, w, x, y, z, i)                                                     \
    z += ((w & (x ^ y)) ^ y) + VELMORA_BLK0(i) + 0x5A827999 + rol(v, 5);                \
    w = rol(w, 30);
#define VELMORA_R1(v, w, x, y, z, i)                                                     \
    z += ((w & (x ^ y)) ^ y) + VELMORA_BLK(i) + 0x5A827999 + rol(v, 5);                 \
    w = rol(w, 30);
#define VELMORA_R2(v, w, x, y, z, i)                                                     \
    z += (w ^ x ^ y) + VELMORA_BLK(i) + 0x6ED9EBA1 + rol(v, 5);                         \
    w = rol(w, 30);
// Bitwise majority: a result bit is 1 when at least two of w, x and y have it set.
#define VELMORA_R3(v, w, x, y, z, i)                                                     \
    z += (((w | x) & y) | (w & x)) + VELMORA_BLK(i) + 0x8F1BBCDC + rol(v, 5);           \
    w = rol(w, 30);
#define VELMORA_R4(v, w, x, y, z, i)                                                     \
    z += (w ^ x ^ y) + VELMORA_BLK(i) + 0xCA62C1D6 + rol(v, 5);                         \
    w = rol(w, 30);

    // Instead of moving five values after each step, the calls rotate the argument names: step 0
    // leaves its result in e, so step 1 takes e first. The steps must stay in this order, as each
    // one reads words and variables left by those before it. Since 80 is a multiple of 5, the
    // names line up with state again at the end.
    VELMORA_R0(a, b, c, d, e, 0)  VELMORA_R0(e, a, b, c, d, 1)  VELMORA_R0(d, e, a, b, c, 2)
    VELMORA_R0(c, d, e, a, b, 3)  VELMORA_R0(b, c, d, e, a, 4)  VELMORA_R0(a, b, c, d, e, 5)
    VELMORA_R0(e, a, b, c, d, 6)  VELMORA_R0(d, e, a, b, c, 7)  VELMORA_R0(c, d, e, a, b, 8)
    VELMORA_R0(b, c, d, e, a, 9)  VELMORA_R0(a, b, c, d, e, 10) VELMORA_R0(e, a, b, c, d, 11)
    VELMORA_R0(d, e, a, b, c, 12) VELMORA_R0(c, d, e, a, b, 13) VELMORA_R0(b, c, d, e, a, 14)
    VELMORA_R0(a, b, c, d, e, 15) VELMORA_R1(e, a, b, c, d, 16) VELMORA_R1(d, e, a, b, c, 17)
    VELMORA_R1(c, d, e, a, b, 18) VELMORA_R1(b, c, d, e, a, 19)

    VELMORA_R2(a, b, c, d, e, 20) VELMORA_R2(e, a, b, c, d, 21) VELMORA_R2(d, e, a, b, c, 22)
    VELMORA_R2(c, d, e, a, b, 23) VELMORA_R2(b, c, d, e, a, 24) VELMORA_R2(a, b, c, d, e, 25)
    VELMORA_R2(e, a, b, c, d, 26) VELMORA_R2(d, e, a, b, c, 27) VELMORA_R2(c, d, e, a, b, 28)
    VELMORA_R2(b, c, d, e, a, 29) VELMORA_R2(a, b, c, d, e, 30) VELMORA_R2(e, a, b, c, d, 31)
    VELMORA_R2(d, e, a, b, c, 32) VELMORA_R2(c, d, e, a, b, 33) VELMORA_R2(b, c, d, e, a, 34)
    VELMORA_R2(a, b, c, d, e, 35) VELMORA_R2(e, a, b, c, d, 36) VELMORA_R2(d, e, a, b, c, 37)
    VELMORA_R2(c, d, e, a, b, 38) VELMORA_R2(b, c, d, e, a, 39)

    VELMORA_R3(a, b, c, d, e, 40) VELMORA_R3(e, a, b, c, d, 41) VELMORA_R3(d, e, a, b, c, 42)
    VELMORA_R3(c, d, e, a, b, 43) VELMORA_R3(b, c, d, e, a, 44) VELMORA_R3(a, b, c, d, e, 45)
    VELMORA_R3(e, a, b, c, d, 46) VELMORA_R3(d, e, a, b, c, 47) VELMORA_R3(c, d, e, a, b, 48)
    VELMORA_R3(b, c, d, e, a, 49) VELMORA_R3(a, b, c, d, e, 50) VELMORA_R3(e, a, b, c, d, 51)
    VELMORA_R3(d, e, a, b, c, 52) VELMORA_R3(c, d, e, a, b, 53) VELMORA_R3(b, c, d, e, a, 54)
    VELMORA_R3(a, b, c, d, e, 55) VELMORA_R3(e, a, b, c, d, 56) VELMORA_R3(d, e, a, b, c, 57)
    VELMORA_R3(c, d, e, a, b, 58) VELMORA_R3(b, c, d, e, a, 59)

    VELMORA_R4(a, b, c, d, e, 60) VELMORA_R4(e, a, b, c, d, 61) VELMORA_R4(d, e, a, b, c, 62)
    VELMORA_R4(c, d, e, a, b, 63) VELMORA_R4(b, c, d, e, a, 64) VELMORA_R4(a, b, c, d, e, 65)
    VELMORA_R4(e, a, b, c, d, 66) VELMORA_R4(d, e, a, b, c, 67) VELMORA_R4(c, d, e, a, b, 68)
    VELMORA_R4(b, c, d, e, a, 69) VELMORA_R4(a, b, c, d, e, 70) VELMORA_R4(e, a, b, c, d, 71)
    VELMORA_R4(d, e, a, b, c, 72) VELMORA_R4(c, d, e, a, b, 73) VELMORA_R4(b, c, d, e, a, 74)
    VELMORA_R4(a, b, c, d, e, 75) VELMORA_R4(e, a, b, c, d, 76) VELMORA_R4(d, e, a, b, c, 77)
    VELMORA_R4(c, d, e, a, b, 78) VELMORA_R4(b, c, d, e, a, 79)

#undef VELMORA_BLK0
#undef VELMORA_BLK
#undef VELMORA_R0
#undef VELMORA_R1
#undef VELMORA_R2
#undef VELMORA_R3
#undef VELMORA_R4

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// Bytes that don't fill a block wait in context.buffer, and their number is derived from the bit
// count, so no separate fill level has to be kept in step.
template <class BlkFun>
void internal_update(sha_ctx& context, std::uint8_t const* data, std::uint32_t len) {
    // The count before this call is needed twice: to detect the carry and to find where the
    // buffered bytes end.
    std::uint32_t const a = context.count[0];
    context.count[0] += len << 3;
    // An unsigned sum smaller than its old value has wrapped, so a carry goes into the high word.
    if (context.count[0] < a) ++context.count[1];
    // These are the three bits that len << 3 pushed out. A len of 0x20000000 adds 0 to the low
    // word and 1 here.
    context.count[1] += len >> 29;

    // 64-bit positions: p + len must not wrap for lengths close to 4 GiB.
    std::uint64_t j = (a >> 3) & 63;
    std::uint64_t i = 0;
    // With j = 60 and len = 100, 4 bytes complete the buffered block, one block is hashed straight
    // from data at offset 4, and the last 32 bytes are left for the buffer.
    if (j + len >= 64) {
        i = 64 - j;
        std::memcpy(&context.buffer[j], data, std::size_t(i));
        SHA1transform<BlkFun>(context.state, context.buffer);
        for (; i + 63 < len; i += 64) SHA1transform<BlkFun>(context.state, &data[i]);
        j = 0;
    }
    // If no block was completed, i is still 0 and all of data goes behind the bytes already
    // waiting.
    std::memcpy(&context.buffer[j], &data[i], std::size_t(len - i));
}

}  // namespace

// The buffer needs no clearing: a zero count puts the next byte at position 0, and a block is
// hashed only once all 64 bytes are written.
void SHA1_init(sha_ctx& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xEFCDAB89;
    context.state[2] = 0x98BADCFE;
    context.state[3] = 0x10325476;
    context.state[4] = 0xC3D2E1F0;
    context.count[0] = 0;
    context.count[1] = 0;
}

void SHA1_update(sha_ctx& context, std::uint8_t const* data, std::uint32_t len) {
    if (len == 0) return;  // nothing to add (and data may be null)
    if (is_big_endian())
        internal_update<big_endian_blk0>(context, data, len);
    else
        internal_update<little_endian_blk0>(context, data, len);
}

void SHA1_final(std::uint8_t* digest, sha_ctx& context) {
    // The message length in bits, big-endian, high word first.
    std::uint8_t finalcount[8];
    // The length is captured before padding, because the padding calls below advance the count
    // too.
    for (int i = 0; i < 8; ++i) {
        finalcount[i] =
            std::uint8_t(context.count[i >= 4 ? 0 : 1] >> ((3 - (i & 3)) * 8));
    }
    std::uint8_t const one_bit = 0x80;
    std::uint8_t const zero = 0;
    // Padding is 0x80, then zeros up to byte 56 of a block (0x1c0 is 448 bits), leaving room for
    // the 8 length bytes. A 3-byte message gets 52 zeros; a 60-byte one gets 59 and spills into a
    // second block.
    SHA1_update(context, &one_bit, 1);
    while ((context.count[0] & 0x1f8) != 0x1c0) SHA1_update(context, &zero, 1);
    // These bytes complete the block, so the last transform runs inside this call and state is
    // final only afterwards.
    SHA1_update(context, finalcount, 8);
    for (int i = 0; i < 20; ++i) {
        digest[i] = std::uint8_t(context.state[i >> 2] >> ((3 - (i & 3)) * 8));
    }
}

// ---- hasher -----------------------------------------------------------------------

hasher::hasher() { SHA1_init(m_context); }

hasher::hasher(char const* data, int len) {
    SHA1_init(m_context);
    SHA1_update(m_context, reinterpret_cast<std::uint8_t const*>(data), std::uint32_t(len));
}

// Data may arrive in pieces of any size with the same result; len must not be negative, as the
// cast would make it a huge length.
hasher& hasher::update(char const* data, int len) {
    SHA1_update(m_context, reinterpret_cast<std::uint8_t const*>(data), std::uint32_t(len));
    return *this;
}

// The context stays padded afterwards, so call reset() before hashing another message.
sha1_hash hasher::final() {
    sha1_hash digest;
    SHA1_final(digest.data(), m_context);
    return digest;
}

void hasher::reset() { SHA1_init(m_context); }

// ---- SHA1 over Poco -------------------------------------------------------------

SHA1::SHA1() { m_engine.reset(); }

void SHA1::reset() { m_engine.reset(); }

void SHA1::add(void const* data, std::uint32_t len) {
    if (len == 0) return;
    m_engine.update(data, len);
}

void SHA1::get_hash(char* out, std::uint32_t len) {
    // Poco's digest() finishes the computation and resets the engine, so the hash can be fetched
    // once per message, even if the length check below then rejects the call.
    Poco::DigestEngine::Digest const& digest = m_engine.digest();
    if (out != nullptr && len == digest.size()) std::memcpy(out, digest.data(), digest.size());
}

std::string SHA1::get_hash_string() {
    return Poco::DigestEngine::digestToHex(m_engine.digest());
}

std::wstring SHA1::get_hash_wstring() { return string2wstring(get_hash_string()); }

// ---- Missing info-hash -----------------------------------------------------------

bool is_invalid_infohash(std::string const& s) {
    // Built on the first call and kept, so later calls only compare strings.
    static std::string const invalid_hex = id2string(invalid_infohash);
    if (s.empty()) return true;
    if (s == invalid_infohash) return true;
    return s == invalid_hex;
}

}  // namespace libvelmora::utility
