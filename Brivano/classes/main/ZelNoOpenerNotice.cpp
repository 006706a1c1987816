// The no-opener notice and the opening that shows it (see ZelNoOpenerNotice.hpp).
#include "Brivano/classes/main/ZelNoOpenerNotice.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/Application.hpp"
#include "ui/Workspace.hpp"

#include <memory>

using namespace platform::ui;

namespace brivano {

namespace {
// Ends the notice's modal run when its close box closes it.
class EndRunOnClose : public WindowDelegate {
public:
    void windowWillClose(Window& window) override {
        // Only a close during this window's own run stops it; without the test, closing it while
        // another window is modal would end that window's run.
        if (Application::modalWindow() == &window) Application::stopModal();
    }
};
} // namespace

ZelNoOpenerNotice::ZelNoOpenerNotice() : Window({0, 0, 420, 110}, WindowStyleTitled | WindowStyleClosable) {
    setTitle("提示");
    contentView()->setWantsLayer(true);
    contentView()->setBackgroundColor(Color::white());
    label = new ZelLabel({24, 62, 372, 20});
    label->setFont(Font::system(13));
    label->setTextColor(rgbColor(51, 51, 51));
    label->setStringValue(kText);
    label->sizeToFit();
    contentView()->addSubview(label);
    // x is 420 - 18 - 96 = 306, which leaves 18 points free to the right, the same as below.
    btn = new ZelBlueButton({420 - 18 - 96, 18, 96, 29});
    btn->setWantsLayer(true);
    btn->setBackgroundColor(rgbColor(32, 191, 240));
    btn->setButtonTitle("确定", Color::white(), Font::system(13));
    // Stops the run but leaves the window open; openWithDesktop closes it after modelPanel
    // returns.
    btn->setAction([](View*) { Application::stopModal(); });
    contentView()->addSubview(btn);
}

void ZelNoOpenerNotice::modelPanel() {
    center();
    Application::runModal(*this);
}

bool openWithDesktop(const std::string& path) {
    Workspace& workspace = Workspace::shared();
    // With an opener present its own result is passed on, so false can also mean a failed open
    // that showed no notice.
    if (workspace.hasOpener()) return workspace.openFile(path);
    static EndRunOnClose endRun;
    auto notice = std::make_unique<ZelNoOpenerNotice>();
    notice->setDelegate(&endRun);
    notice->modelPanel();
    // Detached first, so the close below does not reach endRun.
    notice->setDelegate(nullptr);
    notice->close();
    return false;
}

} // namespace brivano
