// Bounds-checked element access.
#include "Corbelle/common/Safe.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

using corbelle::objectAtSafeIndex;

TEST(Safe, ObjectAtSafeIndexGivesNoneOutsideTheArray) {
    const std::vector<std::string> three = {"a", "b", "c"};
    struct Case {
        std::size_t index;
        const char* expected;
    };
    // Index 3 is the first one past the end. The two huge values catch a check that does
    // arithmetic on the index: SIZE_MAX + 1 wraps to 0 and would seem to be in range.
    const std::vector<Case> cases = {
        {0, "a"}, {2, "c"}, {3, nullptr}, {4, nullptr}, {SIZE_MAX, nullptr}, {static_cast<std::size_t>(-2), nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const std::string* got = objectAtSafeIndex(three, c.index);
        if (c.expected) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(*got, c.expected);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
    const std::vector<int> empty;
    // SIZE_MAX is also what size() - 1 gives on an empty array.
    for (std::size_t i : {std::size_t(0), std::size_t(1), SIZE_MAX}) EXPECT_EQ(objectAtSafeIndex(empty, i), nullptr);
}

TEST(Safe, MutableArraysGiveAWritableElement) {
    std::deque<int> numbers = {1, 2};
    int* last = objectAtSafeIndex(numbers, numbers.size() - 1);
    ASSERT_NE(last, nullptr);
    *last = 20;
    // Writing through the pointer changed the container, so it points at the element itself, not
    // at a copy.
    EXPECT_EQ(numbers.back(), 20);
    std::array<int, 0> none {};
    EXPECT_EQ(objectAtSafeIndex(none, 0), nullptr);
    // Checked at compile time: a const container gives only a pointer to const.
    static_assert(std::is_same_v<decltype(objectAtSafeIndex(std::as_const(numbers), 0)), const int*>);
}
