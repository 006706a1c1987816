// The 160-bit value type: construction, comparison, bit arithmetic and hex streaming.
#include "libvelmora/utility/sha1_hash.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

namespace libvelmora::utility {

// Keeps the hash as 20 raw bytes, most significant first, and does most of its work on them
// directly with memcpy, memcmp or byte loops. Only the shift and the leading-zero count need
// numbers, so both unpack the bytes with load_words, and the shift packs its result back with
// store_words. The & and ^ operators copy the left side and reuse their assigning forms. The raw
// copies rely on the size asserted here.
static_assert(sizeof(sha1_hash) == sha1_hash::size, "a hash is its 20 bytes and nothing else");

std::string const invalid_infohash(sha1_hash::size, '\0');

namespace {

constexpr int word_count = sha1_hash::size / 4;

// Five big-endian words as numbers, word 0 first.
void load_words(unsigned char const* bytes, std::uint32_t (&words)[word_count]) {
    for (int i = 0; i < word_count; ++i) {
        unsigned char const* b = bytes + 4 * i;
        // Built by shifts, so the result does not depend on the host's byte order: bytes 01 02 03
        // 04 give 0x01020304.
        words[i] = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                   (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    }
}

void store_words(std::uint32_t const (&words)[word_count], unsigned char* bytes) {
    for (int i = 0; i < word_count; ++i) {
        unsigned char* b = bytes + 4 * i;
        b[0] = static_cast<unsigned char>(words[i] >> 24);
        b[1] = static_cast<unsigned char>(words[i] >> 16);
        b[2] = static_cast<unsigned char>(words[i] >> 8);
        b[3] = static_cast<unsigned char>(words[i]);
    }
}

} // namespace

sha1_hash::sha1_hash() noexcept { clear(); }

sha1_hash::sha1_hash(char const* s) noexcept {
    if (s) assign(s);
    else clear();
}

sha1_hash::sha1_hash(std::string const& s) noexcept {
    // Needed because assign() copies only what the string holds: a 5-byte string leaves the other
    // 15 bytes zero.
    clear();
    assign(s);
}

// Input beyond 20 bytes is cut; after shorter input the remaining bytes keep their old values.
void sha1_hash::assign(std::string const& s) noexcept {
    std::memcpy(m_bytes, s.data(), std::min<std::size_t>(s.size(), size));
}

// Takes raw bytes, not a C string: exactly 20 must be readable at s, and a NUL does not end the
// copy.
void sha1_hash::assign(char const* s) noexcept { std::memcpy(m_bytes, s, size); }

void sha1_hash::clear() noexcept { std::memset(m_bytes, 0, size); }

sha1_hash sha1_hash::min() noexcept { return sha1_hash(); }

std::string sha1_hash::to_string() const {
    return std::string(reinterpret_cast<char const*>(m_bytes), size);
}

bool sha1_hash::is_all_zeros() const noexcept {
    return std::all_of(m_bytes, m_bytes + size, [](unsigned char b) { return b == 0; });
}

bool sha1_hash::operator==(sha1_hash const& rhs) const noexcept {
    return std::memcmp(m_bytes, rhs.m_bytes, size) == 0;
}

bool sha1_hash::operator!=(sha1_hash const& rhs) const noexcept { return !(*this == rhs); }

bool sha1_hash::operator<(sha1_hash const& rhs) const noexcept {
    // memcmp compares as unsigned char, which is the numeric order we want.
    return std::memcmp(m_bytes, rhs.m_bytes, size) < 0;
}

sha1_hash sha1_hash::operator~() const noexcept {
    sha1_hash r;
    // ~ works on a promoted int, so the cast cuts the result back to one byte: 0x0F becomes 0xF0.
    for (int i = 0; i < size; ++i) r.m_bytes[i] = static_cast<unsigned char>(~m_bytes[i]);
    return r;
}

sha1_hash sha1_hash::operator&(sha1_hash const& rhs) const noexcept {
    sha1_hash r(*this);
    return r &= rhs;
}

sha1_hash sha1_hash::operator^(sha1_hash const& rhs) const noexcept {
    sha1_hash r(*this);
    return r ^= rhs;
}

sha1_hash& sha1_hash::operator&=(sha1_hash const& rhs) noexcept {
    for (int i = 0; i < size; ++i) m_bytes[i] &= rhs.m_bytes[i];
    return *this;
}

sha1_hash& sha1_hash::operator|=(sha1_hash const& rhs) noexcept {
    for (int i = 0; i < size; ++i) m_bytes[i] |= rhs.m_bytes[i];
    return *this;
}

sha1_hash& sha1_hash::operator^=(sha1_hash const& rhs) noexcept {
    for (int i = 0; i < size; ++i) m_bytes[i] ^= rhs.m_bytes[i];
    return *this;
}

sha1_hash& sha1_hash::operator<<=(int n) noexcept {
    if (n <= 0) return *this;
    std::uint32_t w[word_count];
    load_words(m_bytes, w);

    int const k = n / 32;
    // A shift of 160 bits or more leaves nothing, and the loops below need k below word_count.
    if (k >= word_count) {
        clear();
        return *this;
    }
    if (k > 0) {
        // Moves whole words first. A shift by 40 gives k = 1 and 8 bits left over; going upwards
        // reads each source word before it is overwritten.
        for (int i = 0; i + k < word_count; ++i) w[i] = w[i + k];
        for (int i = word_count - k; i < word_count; ++i) w[i] = 0;
        n %= 32;
    }
    // The guard matters: with n at 0 the shift by 32 - n would be undefined.
    if (n > 0) {
        for (int i = 0; i < word_count - 1; ++i) w[i] = (w[i] << n) | (w[i + 1] >> (32 - n));
        w[word_count - 1] <<= n;
    }
    store_words(w, m_bytes);
    return *this;
}

int sha1_hash::count_leading_zeroes() const noexcept {
    std::uint32_t w[word_count];
    load_words(m_bytes, w);
    int zeroes = 0;
    for (std::uint32_t word : w) {
        // The first nonzero word decides: a zero word followed by 0x00010000 gives 32 + 15 = 47.
        if (word != 0) return zeroes + std::countl_zero(word);
        zeroes += 32;
    }
    return zeroes;
}

std::size_t hash_value(sha1_hash const& h) noexcept {
    std::uint64_t v;
    // Takes the first eight bytes as they lie in memory; memcpy avoids any alignment demand. Equal
    // hashes give equal values.
    std::memcpy(&v, h.data(), sizeof v);
    return static_cast<std::size_t>(v);
}

std::ostream& operator<<(std::ostream& os, sha1_hash const& h) {
    char text[sha1_hash::size * 2 + 1];
    to_hex(reinterpret_cast<char const*>(h.data()), sha1_hash::size, text);
    return os.write(text, sha1_hash::size * 2);
}

std::istream& operator>>(std::istream& is, sha1_hash& h) {
    char text[sha1_hash::size * 2];
    // An unformatted read, so leading whitespace counts as input. Fewer than 40 characters set
    // failbit and leave h untouched.
    if (!is.read(text, sizeof text)) return is;
    if (!from_hex(text, sizeof text, reinterpret_cast<char*>(h.data())))
        is.setstate(std::ios_base::failbit);
    return is;
}

} // namespace libvelmora::utility
