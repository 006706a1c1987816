// The windowing layer's tests' hand on what screens never reach: the Qt combo box behind
// a pop-up button (the tests open it and pick items as a user would) and the file that
// holds the recent-documents list (a list of the test's own in place of the application's).
#pragma once

#include "ui/PopUpButton.hpp"
#include "ui/RecentDocuments.hpp"

#include <string>
#include <utility>

class QComboBox;

namespace platform::ui {

struct platform_ui_peer {
    static QComboBox* comboBox(const PopUpButton& button) { return button.combo_; }
    // A list kept in `file` instead of the application's data folder.
    static RecentDocuments keptIn(std::string file) { return RecentDocuments(std::move(file)); }
    static const std::string& file(const RecentDocuments& recent) { return recent.file_; }
};

} // namespace platform::ui
