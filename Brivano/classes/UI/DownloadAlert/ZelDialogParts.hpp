// Pieces the task creation dialogs share: the white, layer-backed root view that holds
// a dialog's views, their flat text buttons, and the create-task statistics report
// about its entity.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"

#include <functional>
#include <string>

namespace brivano {

// Gives `window` a new content view of the content rectangle's size holding a white
// root view of frame `rootFrame`; returns the root view.
platform::ui::View* installWhiteRootView(platform::ui::Window& window, platform::ui::Rect contentRect,
                                         platform::ui::Rect rootFrame);

// A hidden flat text button of the dialogs: object name, background (property and
// layer), centred title in the system font of `fontSize`, and its action.
ZelBlueButton* makeDialogButton(platform::ui::Rect frame, const char* name, platform::ui::Color background,
                                const std::string& title, platform::ui::Color titleColor, double fontSize,
                                std::function<void()> action);

// Sends the "addtask" report for the entity with `result` to `report`; nothing when
// `report` is null, or unless the entity has a name, an info-hash and a type.
void sendCreateTaskReport(corbelle::KXReport* report, const ZelTaskEntity* entity,
                          corbelle::KXReportCommon::CreateTask result, const std::string& siteName,
                          const std::string& mname);

} // namespace brivano
