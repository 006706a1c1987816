// The engine's growable bit array: have maps, to-download maps and peers' piece maps.
//
// Storage is one heap block: a 32-bit size word (in bits) followed directly by the bit
// words. Bit words are big-endian and bit i is the bit 0x80000000 >> (i % 32) of word
// i / 32 read as a number, so the byte image is exactly the BitTorrent "bitfield"
// payload: bit i is byte i / 8, mask 0x80 >> (i % 8). The bits past the size in the
// last word are always 0, and the number of set bits is cached and kept exact.
//
// When memory for a resize, assign or copy cannot be obtained, nothing changes: the
// array keeps its old block, size and count (a copy-constructed array stays empty).
// Callers see this through size().
//
// No locking of its own: an array is guarded by whoever owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace libvelmora::utility {

class bitfield {
public:
    // Walks bits 0 to size - 1 in order; holds the current word and the bit mask
    // (host-order value) inside it.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = bool;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = bool;

        const_iterator() noexcept = default;

        bool operator*() const noexcept;
        const_iterator& operator++() noexcept;
        const_iterator operator++(int) noexcept {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const_iterator const& rhs) const noexcept {
            return m_word == rhs.m_word && m_mask == rhs.m_mask;
        }
        bool operator!=(const_iterator const& rhs) const noexcept { return !(*this == rhs); }

    private:
        friend class bitfield;
        const_iterator(std::uint32_t const* word, std::uint32_t mask) noexcept
            : m_word(word), m_mask(mask) {}

        std::uint32_t const* m_word = nullptr;
        std::uint32_t m_mask = 0x80000000u;
    };

    // Empty array: no block, size 0, count 0.
    bitfield() noexcept = default;
    // n bits, all clear; n <= 0 gives the empty array.
    explicit bitfield(int bits);
    // n bits copied from a byte image, as assign().
    bitfield(char const* bytes, int bits);
    bitfield(bitfield const& rhs);
    bitfield(bitfield&& rhs) noexcept;
    // Assigning an array to itself leaves it unchanged.
    bitfield& operator=(bitfield const& rhs);
    bitfield& operator=(bitfield&& rhs) noexcept;
    ~bitfield();

    // Releases the block: size 0, count 0.
    void dealloc() noexcept;
    // Resizes to n bits and copies the first (n + 7) / 8 bytes of the image; n < 1
    // leaves the array empty. Trailing bits are cleared and the bits recounted.
    void assign(char const* bytes, int bits);
    // Keeps the first min(old size, n) bits; bits added by growing are clear; n <= 0
    // releases the block. Same n: no change.
    void resize(int bits);
    // Every bit 0, size kept.
    void clear_all() noexcept;

    // Bit i, 0 <= i < size(); the caller checks the range.
    bool get_bit(int index) const noexcept;
    bool operator[](int index) const noexcept { return get_bit(index); }
    // Set / clear bit i; the count changes only when the bit does.
    void set_bit(int index) noexcept;
    void clear_bit(int index) noexcept;

    int size() const noexcept { return m_buf ? static_cast<int>(m_buf[-1]) : 0; }
    int count() const noexcept { return m_count; }
    bool empty() const noexcept { return size() == 0; }
    int num_words() const noexcept { return (size() + 31) / 32; }
    int num_bytes() const noexcept { return (size() + 7) / 8; }

    // The byte image (num_bytes() bytes), null for the empty array. Whoever writes
    // through the mutable pointer calls clear_trailing_bits() and update_count().
    char* data() noexcept { return reinterpret_cast<char*>(m_buf); }
    char const* data() const noexcept { return reinterpret_cast<char const*>(m_buf); }

    // Keeps only the first size % 32 bits of the last word (when size % 32 != 0).
    void clear_trailing_bits() noexcept;
    // Recounts the set bits, stores and returns the count.
    int update_count() noexcept;

    const_iterator begin() const noexcept { return const_iterator(m_buf, 0x80000000u); }
    // The position of bit size().
    const_iterator end() const noexcept;

private:
    // Points to the first bit word; the size word is m_buf[-1]. Null: no block.
    std::uint32_t* m_buf = nullptr;
    std::int32_t m_count = 0;
};

} // namespace libvelmora::utility
