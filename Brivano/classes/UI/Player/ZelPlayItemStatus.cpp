// The play status of a play-list entry.
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include <sys/stat.h>

namespace brivano {

std::optional<std::string> diskPathOf(const std::optional<std::string>& fullPath) {
    if (!fullPath) return std::nullopt;
    std::string_view text = *fullPath;
    if (text.substr(0, 7) == "file://") text.remove_prefix(7);
    return platform::ui::player::percentDecoded(text);
}

int playItemStatus(const std::optional<std::string>& fullPath, const std::optional<std::string>& playUrl) {
    // An entry without a path cannot be named to the player or the play list.
    if (!fullPath) return 2;
    struct stat st {};
    if (const auto path = diskPathOf(fullPath); path && !path->empty() && ::stat(path->c_str(), &st) == 0) return 1;
    return playUrl && !playUrl->empty() ? 3 : 2;
}

platform::ui::player::BaseItemRef playItemOf(const corbelle::ZelPlayListModel& entry) {
    auto item = std::make_shared<platform::ui::player::BaseItem>();
    item->full_path = entry.full_path;
    item->save_path = entry.save_path;
    item->file_name = entry.file_name;
    item->file_Id = entry.file_Id;
    item->play_url = entry.playUrl;
    item->size = entry.size;
    item->infoHash = entry.infoHash;
    item->status = playItemStatus(item->full_path, item->play_url);
    return item;
}

platform::ui::player::BaseItemRef localPlayItem(const std::string& location) {
    auto item = std::make_shared<platform::ui::player::BaseItem>();
    item->status = 0;
    item->full_path = location;
    const auto slash = location.rfind('/');
    const std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
    item->file_name = name;
    // The text up to the character just before the last occurrence of the name.
    const auto at = location.rfind(name);
    item->save_path = at == std::string::npos || at == 0 ? std::string() : location.substr(0, at - 1);
    item->file_Id = "";
    item->play_url = "";
    item->size = "";
    item->infoHash = "";
    return item;
}

} // namespace brivano
