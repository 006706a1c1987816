// The growable bit array: one block holding the size word and the big-endian bit words.
#include "libvelmora/utility/bitfield.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace libvelmora::utility {

namespace {

// Bit words are stored big-endian; these convert to and from the numeric value.
std::uint32_t to_host(std::uint32_t w) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(w);
    else return w;
}

std::uint32_t to_network(std::uint32_t w) noexcept { return to_host(w); }

int words_for(int bits) noexcept { return bits / 32 + (bits % 32 != 0 ? 1 : 0); }

} // namespace

bool bitfield::const_iterator::operator*() const noexcept {
    return (to_host(*m_word) & m_mask) != 0;
}

bitfield::const_iterator& bitfield::const_iterator::operator++() noexcept {
    if (m_mask == 1) {
        ++m_word;
        m_mask = 0x80000000u;
    } else {
        m_mask >>= 1;
    }
    return *this;
}

bitfield::bitfield(int bits) { resize(bits); }

bitfield::bitfield(char const* bytes, int bits) { assign(bytes, bits); }

bitfield::bitfield(bitfield const& rhs) { assign(rhs.data(), rhs.size()); }

bitfield::bitfield(bitfield&& rhs) noexcept : m_buf(rhs.m_buf), m_count(rhs.m_count) {
    rhs.m_buf = nullptr;
    rhs.m_count = 0;
}

bitfield& bitfield::operator=(bitfield const& rhs) {
    if (this != &rhs) assign(rhs.data(), rhs.size());
    return *this;
}

bitfield& bitfield::operator=(bitfield&& rhs) noexcept {
    if (this != &rhs) {
        dealloc();
        m_buf = rhs.m_buf;
        m_count = rhs.m_count;
        rhs.m_buf = nullptr;
        rhs.m_count = 0;
    }
    return *this;
}

bitfield::~bitfield() { dealloc(); }

void bitfield::dealloc() noexcept {
    if (m_buf) std::free(m_buf - 1);
    m_buf = nullptr;
    m_count = 0;
}

void bitfield::resize(int bits) {
    int const old_size = size();
    if (bits == old_size) return;
    if (bits <= 0) {
        dealloc();
        return;
    }

    int const old_words = num_words();
    int const new_words = words_for(bits);
    std::size_t const block_bytes = sizeof(std::uint32_t) * (1 + std::size_t(new_words));
    // realloc moves the size word and the bits together, so the old bits stay in place;
    // when it fails the old block is untouched and the array keeps its state.
    void* block = std::realloc(m_buf ? m_buf - 1 : nullptr, block_bytes);
    if (!block) return;

    m_buf = static_cast<std::uint32_t*>(block) + 1;
    m_buf[-1] = static_cast<std::uint32_t>(bits);
    // The old trailing bits are already 0, so only whole new words need clearing.
    if (new_words > old_words)
        std::memset(m_buf + old_words, 0, sizeof(std::uint32_t) * std::size_t(new_words - old_words));
    clear_trailing_bits();
    update_count();
}

void bitfield::assign(char const* bytes, int bits) {
    resize(bits);
    if (bits < 1 || size() != bits) return;  // emptied, or the allocation failed
    // memmove: assign(data(), size()) on itself is allowed.
    std::memmove(m_buf, bytes, std::size_t(num_bytes()));
    clear_trailing_bits();
    update_count();
}

void bitfield::clear_all() noexcept {
    if (m_buf) std::memset(m_buf, 0, sizeof(std::uint32_t) * std::size_t(num_words()));
    m_count = 0;
}

bool bitfield::get_bit(int index) const noexcept {
    auto const* bytes = reinterpret_cast<unsigned char const*>(m_buf);
    return (bytes[index / 8] & (0x80 >> (index % 8))) != 0;
}

void bitfield::set_bit(int index) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(m_buf);
    unsigned char const mask = static_cast<unsigned char>(0x80 >> (index % 8));
    if (bytes[index / 8] & mask) return;
    bytes[index / 8] |= mask;
    ++m_count;
}

void bitfield::clear_bit(int index) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(m_buf);
    unsigned char const mask = static_cast<unsigned char>(0x80 >> (index % 8));
    if (!(bytes[index / 8] & mask)) return;
    bytes[index / 8] &= static_cast<unsigned char>(~mask);
    --m_count;
}

void bitfield::clear_trailing_bits() noexcept {
    int const rest = size() % 32;
    if (rest == 0) return;
    std::uint32_t const keep = 0xFFFFFFFFu << (32 - rest);
    std::uint32_t& last = m_buf[num_words() - 1];
    last = to_network(to_host(last) & keep);
}

int bitfield::update_count() noexcept {
    int total = 0;
    int const words = num_words();
    for (int i = 0; i < words; ++i) total += std::popcount(m_buf[i]);
    m_count = total;
    return total;
}

bitfield::const_iterator bitfield::end() const noexcept {
    int const bits = size();
    int const rest = bits % 32;
    if (rest == 0) return const_iterator(m_buf + num_words(), 0x80000000u);
    return const_iterator(m_buf + num_words() - 1, 0x80000000u >> rest);
}

} // namespace libvelmora::utility
