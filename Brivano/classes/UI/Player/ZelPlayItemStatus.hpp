// Whether a play-list entry can play, and its play item: as the player's play list and the watch-history
// rows both show it: 1 something is on disk at its path, 2 it is missing and has no
// play address (shown "失效", never handed to the player), 3 it is missing but the
// download engine streams it through its play address. The path on disk is the full
// path with a leading "file://" dropped and its percent-escapes decoded whole; a path
// that does not decode counts as missing. An entry without a path is 2 (nothing can
// name it to the player). The path is only looked at with stat(); nothing is opened.
// Also the play item of a local file the user opens.
// Threads: any thread (pure functions and one stat()).
#pragma once

#include "Corbelle/store/ZelPlayListModel.hpp"

#include "ui/player/BaseItem.hpp"

#include <optional>
#include <string>

namespace brivano {

// The disk path of a full path; none when there is no path or it does not decode.
std::optional<std::string> diskPathOf(const std::optional<std::string>& fullPath);
// 1, 2 or 3 as above.
int playItemStatus(const std::optional<std::string>& fullPath, const std::optional<std::string>& playUrl);
// The play item of a play-list entry: its path, folder, name, file id, size, info-hash
// and play URL copied, its status computed; the insert date and time left unset.
platform::ui::player::BaseItemRef playItemOf(const corbelle::ZelPlayListModel& entry);
// The play item for a local file opened by the user: a plain path or a file URL's text,
// kept as given as its full path; its name after the last "/", its folder the text
// before that name; status 0, no file id, play address, size or info-hash.
platform::ui::player::BaseItemRef localPlayItem(const std::string& location);

} // namespace brivano
