// The download screen of the application with the real engine (the application
// fixture with the player tests' support): the main screen, its download screen and
// the row that shows a task. Needs the player tests' folder on the include path.
#pragma once

#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include <vector>

namespace brivano_test {

class EngineScreenFixture : public PlayerScreenFixture {
public:
    ZelMainViewController& mainScreen() { return *mainWindow().mainViewController; }
    brivano::ZelDownLoadViewController& list() {
        return *dynamic_cast<brivano::ZelDownLoadViewController*>(mainScreen().downloadVC.get());
    }
    // The row of the task (built when the table has none for it), or null.
    brivano::ZelDownloadTableCellView* rowOf(const TaskPtr& task) {
        const auto at = list().indexOf(task);
        if (!at) return nullptr;
        auto* rowView = list().tableView->rowViewAtRow(*at, true);
        for (auto* v : rowView ? rowView->subviews() : std::vector<platform::ui::View*>{})
            if (auto* cell = dynamic_cast<brivano::ZelDownloadTableCellView*>(v)) return cell;
        return nullptr;
    }
};

} // namespace brivano_test
