// Pieces the task creation dialogs share: the white, layer-backed root view that holds
// a dialog's views, and the create-task statistics report about its entity.
// Threads: main thread only.
#pragma once

#include "Corbelle/remote/KXReport.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"

#include <string>

namespace brivano {

// Gives `window` a new content view of the content rectangle's size holding a white
// root view of frame `rootFrame`; returns the root view.
platform::ui::View* installWhiteRootView(platform::ui::Window& window, platform::ui::Rect contentRect,
                                         platform::ui::Rect rootFrame);

// Sends the "addtask" report for the entity with `result` (to the shared reporter when
// `report` is null); nothing unless the entity has a name, an info-hash and a type.
void sendCreateTaskReport(corbelle::KXReport* report, const ZelTaskEntity* entity,
                          corbelle::KXReportCommon::CreateTask result, const std::string& siteName,
                          const std::string& mname);

} // namespace brivano
