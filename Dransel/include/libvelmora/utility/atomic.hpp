// Indivisible operations on plain 32-bit and 64-bit words, the engine's only
// lock-free counters. Every operation uses full (sequentially consistent) ordering
// and may be called from any thread. A word touched by these operations must only
// be touched by these operations while other threads use it.
#pragma once

#include <atomic>
#include <cstdint>

namespace libvelmora::utility {

// Stores value; returns the value now held (value itself, not the previous one).
inline std::uint32_t atomic_exchange(std::uint32_t* word, std::uint32_t value) noexcept {
    std::atomic_ref<std::uint32_t>(*word).store(value);
    return value;
}

// Adds n modulo 2^32; returns the new value. With n = 0 it is an atomic read.
inline std::uint32_t atomic_exchange_add(std::uint32_t* word, std::uint32_t n) noexcept {
    return std::atomic_ref<std::uint32_t>(*word).fetch_add(n) + n;
}

// Subtracts n modulo 2^32; returns the new value.
inline std::uint32_t atomic_exchange_sub(std::uint32_t* word, std::uint32_t n) noexcept {
    return std::atomic_ref<std::uint32_t>(*word).fetch_sub(n) - n;
}

// Stores value only when the word equals comparand; returns the value held afterwards
// (value on success, the unchanged word otherwise).
inline std::uint32_t atomic_compare_swap(std::uint32_t* word, std::uint32_t comparand,
                                         std::uint32_t value) noexcept {
    std::uint32_t expected = comparand;
    if (std::atomic_ref<std::uint32_t>(*word).compare_exchange_strong(expected, value))
        return value;
    return expected;
}

// Stores value; returns the previous value. With 0 it takes a pointer-sized slot's
// content out exactly once.
inline std::int64_t atomic_exchange_pointer(std::int64_t* word, std::int64_t value) noexcept {
    return std::atomic_ref<std::int64_t>(*word).exchange(value);
}

}  // namespace libvelmora::utility
