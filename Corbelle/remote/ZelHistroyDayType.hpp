// The age groups of the web history list and the title shown above each group.
#pragma once

#include <cstddef>
#include <string_view>

namespace corbelle {

enum class ZelHistroyDayType {
    none,       // not the first entry of its group: no title
    day,        // visited today
    week,       // 1 to 6 days ago
    oneMonth,   // 7 to 29 days ago
    threeMonth, // 30 to 89 days ago
    outDay,     // 90 days ago or more (its title is empty too)
};

// The group's title: "今天", "一周内", "一月内", "三月内"; empty for none and outDay.
std::string_view dayType(ZelHistroyDayType type);

// The hash value of a case is its ordinal (none 0 ... outDay 5).
constexpr std::size_t hashValue(ZelHistroyDayType type) { return static_cast<std::size_t>(type); }

} // namespace corbelle
