// A non-owning view over bytes of a tracker message, and the big-endian readers
// that walk such bytes (UDP tracker datagrams, compact peer lists).
//
// A view is a pointer and a signed int length over memory owned elsewhere; it never
// copies. Readers take the view or pointer by reference and move it past what they
// read. Callers check the length first: the readers do not.
//
// Plain values; no threads, no locks.
#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <cassert>
#include <cstdint>

namespace libvelmora::bt {

template <class T>
class array_view {
public:
    array_view() = default;
    // Precondition: len >= 0 and [p, p + len) readable.
    array_view(T* p, int len) : m_ptr(p), m_len(len) { assert(len >= 0); }

    int size() const { return m_len; }
    bool empty() const { return m_len == 0; }
    T* data() const { return m_ptr; }
    T* begin() const { return m_ptr; }
    T* end() const { return m_ptr + m_len; }

    // Precondition: 0 <= idx < size().
    T& operator[](int idx) const {
        assert(idx >= 0 && idx < m_len);
        return m_ptr[idx];
    }

    // The view without its first n elements. Precondition: 0 <= n <= size().
    array_view cut_first(int n) const {
        assert(n >= 0 && n <= m_len);
        return array_view(m_ptr + n, m_len - n);
    }

private:
    T* m_ptr = nullptr;
    int m_len = 0;
};

namespace detail {

// 2 bytes big-endian; the pointer moves on by 2.
inline std::uint16_t read_uint16(char const*& p) {
    auto const* u = reinterpret_cast<unsigned char const*>(p);
    p += 2;
    return std::uint16_t((unsigned(u[0]) << 8) | u[1]);
}

// 4 bytes big-endian; the pointer moves on by 4.
inline std::uint32_t read_uint32(char const*& p) {
    auto const* u = reinterpret_cast<unsigned char const*>(p);
    p += 4;
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
           std::uint32_t(u[3]);
}

// 4 bytes big-endian as an IPv4 address (wire order a.b.c.d); the pointer moves on by 4.
inline boost::asio::ip::address_v4 read_v4_address(char const*& p) {
    return boost::asio::ip::address_v4(read_uint32(p));
}

// 4 bytes big-endian as a signed value; the view then starts 4 bytes later.
// Precondition: view.size() >= 4.
inline std::int32_t read_int32(array_view<char const>& view) {
    char const* p = view.data();
    std::uint32_t const v = read_uint32(p);
    view = view.cut_first(4);
    return static_cast<std::int32_t>(v);
}

}  // namespace detail

}  // namespace libvelmora::bt
