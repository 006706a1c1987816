// The windowing layer's tests' hand on what screens never reach: the Qt combo box behind
// a pop-up button (the tests open it and pick items as a user would), the file that
// holds the recent-documents list (a list of the test's own in place of the
// application's), the Qt menu a menu last popped up and the Qt file dialog behind an
// open or save panel (the tests read them and choose in them as a user would). The
// application's tests reach the same through it.
#pragma once

#include "ui/Menu.hpp"
#include "ui/Panels.hpp"
#include "ui/PopUpButton.hpp"
#include "ui/RecentDocuments.hpp"

#include <string>
#include <utility>

class QComboBox;
class QFileDialog;
class QMenu;

namespace platform::ui {

struct platform_ui_peer {
    static QComboBox* comboBox(const PopUpButton& button) { return button.combo_; }
    // A list kept in `file` instead of the application's data folder.
    static RecentDocuments keptIn(std::string file) { return RecentDocuments(std::move(file)); }
    static const std::string& file(const RecentDocuments& recent) { return recent.file_; }
    // The Qt menu `menu` last popped up; null before any.
    static QMenu* shownMenu(const Menu& menu) { return menu.shown_; }
    // The Qt dialog behind `panel`.
    static QFileDialog* dialog(const FilePanel& panel) { return panel.dialog_.get(); }
};

} // namespace platform::ui
