// Bounds-checked element access for arrays: the element at an index, or none when the
// index is at or past the end (a "negative" index that wrapped to a huge unsigned value
// included), so a bad index never reads outside the array.
//
// Threads: plain functions; the caller keeps the array unchanged during the call.
#pragma once

#include <cstddef>

namespace corbelle {

// Points at array[index] when index < array.size(); nullptr otherwise. Works on any
// container with size() and operator[] (std::vector, std::array, std::deque...).
template <class Array>
auto objectAtSafeIndex(Array& array, std::size_t index) -> decltype(&array[index]) {
    if (index >= static_cast<std::size_t>(array.size())) return nullptr;
    return &array[index];
}

} // namespace corbelle
