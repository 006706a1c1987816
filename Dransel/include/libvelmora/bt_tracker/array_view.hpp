// A non-owning view over bytes of a tracker message, and the big-endian readers
// and writers that walk such bytes (UDP tracker datagrams, compact peer lists).
//
// A view is a pointer and a signed int length over memory owned elsewhere; it never
// copies. Readers and writers take the view or pointer by reference and move it past
// what they handled, so consecutive calls fill or read a message field by field.
// Integers are built and taken byte by byte, most significant first, whatever the
// host's byte order. Callers check the length first: the readers and writers do not.
//
// Plain values; no threads, no locks.
#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace libvelmora::bt {

template <class T>
class array_view {
public:
    array_view() = default;
    // Precondition: len >= 0 and [p, p + len) readable.
    array_view(T* p, int len) : m_ptr(p), m_len(len) { assert(len >= 0); }
    // The whole of a fixed buffer (the UDP tracker's 16, 36 and 800-byte datagrams).
    template <std::size_t N>
    array_view(T (&arr)[N]) : m_ptr(arr), m_len(int(N)) {}
    // A writable view read through a read-only one.
    template <class U>
    array_view(array_view<U> const& v) : m_ptr(v.data()), m_len(v.size()) {}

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

// 2 bytes big-endian; the view then starts 2 bytes later. Precondition: size() >= 2.
inline std::uint16_t read_uint16(array_view<char const>& view) {
    char const* p = view.data();
    std::uint16_t const v = read_uint16(p);
    view = view.cut_first(2);
    return v;
}

// 8 bytes big-endian as a signed value (two's complement); the view then starts 8
// bytes later. Precondition: size() >= 8.
inline std::int64_t read_int64(array_view<char const>& view) {
    char const* p = view.data();
    std::uint64_t const hi = read_uint32(p);
    std::uint64_t const lo = read_uint32(p);
    view = view.cut_first(8);
    return static_cast<std::int64_t>((hi << 32) | lo);
}

// The writers: each puts its bytes at the front of the view and then cuts them off.
// Precondition: the view has room for them.
inline void write_uint8(std::uint8_t v, array_view<char>& view) {
    view[0] = char(v);
    view = view.cut_first(1);
}

inline void write_uint16(std::uint16_t v, array_view<char>& view) {
    view[0] = char(v >> 8);
    view[1] = char(v);
    view = view.cut_first(2);
}

inline void write_uint32(std::uint32_t v, array_view<char>& view) {
    for (int i = 0; i < 4; ++i) view[i] = char(v >> (24 - 8 * i));
    view = view.cut_first(4);
}

inline void write_int32(std::int32_t v, array_view<char>& view) { write_uint32(std::uint32_t(v), view); }

inline void write_int64(std::int64_t v, array_view<char>& view) {
    auto const u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) view[i] = char(u >> (56 - 8 * i));
    view = view.cut_first(8);
}

// Copies the text's bytes (no length prefix, no terminator); returns how many.
// Precondition: the view has room for all of them.
inline int write_string(std::string const& str, array_view<char>& view) {
    int const n = int(str.size());
    assert(n <= view.size());
    if (n > 0) std::memcpy(view.data(), str.data(), std::size_t(n));
    view = view.cut_first(n);
    return n;
}

}  // namespace detail

}  // namespace libvelmora::bt
