// The engine's 160-bit value: info-hashes, piece hashes and DHT node ids.
//
// Twenty raw bytes in wire order and nothing else. Byte 0 is the most significant byte
// of the 160-bit big-endian number; operations that work on 32-bit units read the value
// as five big-endian words, word 0 first. The all-zero value means "no hash".
// No locking of its own: a value is guarded by whoever owns it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace libvelmora::utility {

class sha1_hash {
public:
    static constexpr int size = 20;

    // All 20 bytes zero.
    sha1_hash() noexcept;
    // Copies 20 bytes from s; a null pointer gives the all-zero value.
    explicit sha1_hash(char const* s) noexcept;
    // Copies the first min(length, 20) bytes of s; the remaining bytes stay zero.
    explicit sha1_hash(std::string const& s) noexcept;

    // Copies the first min(length, 20) bytes of s into the leading bytes; the
    // remaining bytes keep their value.
    void assign(std::string const& s) noexcept;
    // Copies 20 bytes from s, which must point to 20 readable bytes.
    void assign(char const* s) noexcept;
    void clear() noexcept;
    static sha1_hash min() noexcept;

    // The raw key: exactly 20 bytes, zero bytes included.
    std::string to_string() const;

    unsigned char* data() noexcept { return m_bytes; }
    unsigned char const* data() const noexcept { return m_bytes; }
    unsigned char* begin() noexcept { return m_bytes; }
    unsigned char const* begin() const noexcept { return m_bytes; }
    unsigned char* end() noexcept { return m_bytes + size; }
    unsigned char const* end() const noexcept { return m_bytes + size; }
    // Byte i, 0 to 19; not range-checked.
    unsigned char& operator[](int i) noexcept { return m_bytes[i]; }
    unsigned char const& operator[](int i) const noexcept { return m_bytes[i]; }

    bool is_all_zeros() const noexcept;

    bool operator==(sha1_hash const& rhs) const noexcept;
    bool operator!=(sha1_hash const& rhs) const noexcept;
    // Unsigned lexicographic order, byte 0 first: the order of the 160-bit numbers.
    bool operator<(sha1_hash const& rhs) const noexcept;

    sha1_hash operator~() const noexcept;
    sha1_hash operator&(sha1_hash const& rhs) const noexcept;
    sha1_hash operator^(sha1_hash const& rhs) const noexcept;
    sha1_hash& operator&=(sha1_hash const& rhs) noexcept;
    sha1_hash& operator|=(sha1_hash const& rhs) noexcept;
    sha1_hash& operator^=(sha1_hash const& rhs) noexcept;
    // Shifts the 160-bit number left by n bits; zero bits enter at the right, bits
    // leaving byte 0 are lost. n >= 160 gives all zero; n <= 0 changes nothing.
    sha1_hash& operator<<=(int n) noexcept;

    // Leading zero bits of the 160-bit number: 0 to 160 (160 for the zero value).
    int count_leading_zeroes() const noexcept;

private:
    unsigned char m_bytes[size];
};

// For unordered containers: the first 8 bytes as one 64-bit integer in native order.
std::size_t hash_value(sha1_hash const& h) noexcept;

// 40 lower-case hexadecimal characters, byte 0 first.
std::ostream& operator<<(std::ostream& os, sha1_hash const& h);
// Reads exactly 40 characters (no whitespace skipping) and decodes them. A character
// that is not a hexadecimal digit sets failbit; the bytes before it are already
// replaced. When fewer than 40 characters can be read the hash is left unchanged.
std::istream& operator>>(std::istream& is, sha1_hash& h);

// The raw key that stands for no info-hash: 20 zero bytes. Built during static
// initialisation of the engine library, before any task exists.
extern std::string const invalid_infohash;

} // namespace libvelmora::utility
