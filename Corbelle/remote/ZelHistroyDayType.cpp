// Titles of the web history age groups.
#include "Corbelle/remote/ZelHistroyDayType.hpp"

namespace corbelle {

std::string_view dayType(ZelHistroyDayType type) {
    switch (type) {
    case ZelHistroyDayType::day: return "今天";
    case ZelHistroyDayType::week: return "一周内";
    case ZelHistroyDayType::oneMonth: return "一月内";
    case ZelHistroyDayType::threeMonth: return "三月内";
    case ZelHistroyDayType::none:
    case ZelHistroyDayType::outDay: break;
    }
    return "";
}

} // namespace corbelle
