// The player window: its controller, the close with its delayed close action, and its
// window controller.
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"

#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"

#include "base/MainQueue.hpp"

#include <chrono>
#include <utility>

using namespace platform::ui;

ZelPlayerWindow::ZelPlayerWindow(Rect contentRect, unsigned styleMask, const platform::ui::player::BaseItemRef& playItem,
                                 const std::string& subtitleName, ZelPlayerServices services)
    : Window(contentRect, styleMask), services_(std::move(services)) {
    playerViewController = std::make_shared<ZelPlayerViewController>(services_);
    playerViewController->playerWindow = this;
    playerViewController->fileName = playItem;
    playerViewController->subtitleName = subtitleName;
    View* content = playerViewController->view(); // builds the view and starts playback
    content->setWantsLayer(true);
    setContentView(content);
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    if (history->playHistoryArray().empty()) history->loadAllPlayHistory();
    auto playList = corbelle::ZelPlayListManager::shareInstance();
    if (playList->playListArray().empty()) playList->loadAllPlayList();
    setCollectionBehavior(128);
}

ZelPlayerWindow::~ZelPlayerWindow() {
    // The video window's content view lives in this window's content: the controller
    // (and its video window) go while both still exist.
    if (playerViewController) playerViewController->playerWindow = nullptr;
    playerViewController.reset();
    // The window controller may be gone first (the shell's fields go in any order).
    setDelegate(nullptr);
}

void ZelPlayerWindow::close() {
    Window::close();
    // Its playback ends with the close action; nothing of it goes on meanwhile.
    if (playerViewController) playerViewController->windowClosed();
    // Kept alive until the close action, which no later item may reach: the shell
    // forgets this window now and opens a new one for the next item.
    std::shared_ptr<ZelPlayerWindow> self = weak_from_this().lock();
    std::shared_ptr<ZelPlayerWindowController> controller;
    if (services_.forgetPlayerWindow) controller = services_.forgetPlayerWindow(*this);
    if (!self) return; // only windows owned by a shared pointer run the close action
    platform::mainQueue().after(std::chrono::milliseconds(200), [self, controller] {
        self->closeAction();
        self->setDelegate(nullptr);
    });
}

void ZelPlayerWindow::closeAction() {
    const auto keep = weak_from_this().lock(); // the shell's reference may be the last
    if (playerViewController) playerViewController->closePlayback();
    if (services_.forgetPlayerWindow) services_.forgetPlayerWindow(*this);
}

void ZelPlayerWindowController::showWindow() {
    if (window_) window_->makeKeyAndOrderFront();
}
