// The bookmark-limit alert: its views, its two buttons and the end of its modal run.
#include "Brivano/classes/UI/Search/ZelCollectAlert.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "base/Clock.hpp"
#include "ui/Application.hpp"
#include "ui/FontFamily.hpp"

#include <chrono>
#include <memory>

namespace brivano {

namespace ui = platform::ui;

// The container must exist before the four parts join it; their getters build them on this first
// call. Being its own delegate lets the panel end its modal run from windowWillClose even when no
// button was clicked.
ZelCollectAlert::ZelCollectAlert(ui::Rect contentRect, unsigned styleMask) : Window(contentRect, styleMask) {
    container_ = new ui::View(contentRect);
    container_->setObjectName(QStringLiteral("collectAlertContainer"));
    container_->setWantsLayer(true);
    container_->setBackgroundColor(ui::Color::white());
    contentView()->addSubview(container_);
    setDelegate(this);
    container_->addSubview(failImgView());
    container_->addSubview(titleLabel());
    container_->addSubview(cancelButton());
    container_->addSubview(sureButton());
}

ZelCollectAlert::~ZelCollectAlert() {
    // The base class outlives this part of the object during destruction, so a delegate pointer to
    // the panel is cleared first. An owner that took the role keeps it.
    if (delegate() == this) setDelegate(nullptr);
}

// Built once and then returned as it is; the other three getters work the same way, so a repeated
// call resets nothing.
ui::ImageView* ZelCollectAlert::failImgView() {
    if (!failImgView_) {
        failImgView_ = new ui::ImageView({20, 79, 58, 58});
        failImgView_->setObjectName(QStringLiteral("failImgView"));
        failImgView_->setImage(ui::Image::named("deleteAlert_downloadTab"));
    }
    return failImgView_;
}

ZelLabel* ZelCollectAlert::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = new ZelLabel({91, 102, 300, 18});
        titleLabel_->setObjectName(QStringLiteral("titleLabel"));
        titleLabel_->setBezeled(false);
        titleLabel_->setBordered(false);
        titleLabel_->setDrawsBackground(false);
        titleLabel_->setBackgroundColor(ui::Color::clear());
        titleLabel_->setEnabled(false);
        titleLabel_->setSelectable(false);
        titleLabel_->setFont(ui::fontWithFamily("STHeiti", ui::FontUnboldTrait, 5, 14));
        titleLabel_->setAlignment(ui::TextAlignment::Left);
        titleLabel_->setTextColor(rgbColor(51, 51, 51));
        titleLabel_->setStringValue("收藏已超过300条,是否覆盖最早收藏记录?");
    }
    return titleLabel_;
}

ZelBlueButton* ZelCollectAlert::cancelButton() {
    if (!cancelButton_) {
        cancelButton_ = new ZelBlueButton({216, 24, 95, 29});
        cancelButton_->setObjectName(QStringLiteral("cancelButton"));
        cancelButton_->setBackgroundColor(ui::Color::white());
        cancelButton_->setBorder(0.5, rgbColor(219, 219, 219));
        // Holds the panel by plain pointer, so the button must not be clicked once the panel is
        // gone.
        cancelButton_->setAction([this](ui::View*) { cancelButtonClicked(); });
        cancelButton_->setButtonTitle("取消", rgbColor51(), ui::Font::system(15));
    }
    return cancelButton_;
}

ZelBlueButton* ZelCollectAlert::sureButton() {
    if (!sureButton_) {
        sureButton_ = new ZelBlueButton({320, 24, 95, 29});
        sureButton_->setObjectName(QStringLiteral("sureButton"));
        sureButton_->setBackgroundColor(rgbColor(0, 153, 255));
        sureButton_->setAction([this](ui::View*) { sureButtonClicked(); });
        sureButton_->setButtonTitle("确定", ui::Color::white(), ui::Font::system(15));
    }
    return sureButton_;
}

void ZelCollectAlert::cancelButtonClicked() {
    close();
    stopModalRun();
    // Set before cancelAction runs, so the callback can read the outcome.
    isCancel = true;
    if (cancelAction) cancelAction();
}

void ZelCollectAlert::sureButtonClicked() {
    // Set before close, so code that reacts to the closing already sees the choice.
    isCancel = false;
    ZelWebNoteManager& store = ZelWebNoteManager::shareInstance();
    // The list is newest first: its last entry is the oldest bookmark.
    const WebEntityList bookmarks = store.collectArray();
    // With C, B, A from newest to oldest this picks A. It is read before the insertion is queued,
    // so the new bookmark cannot be picked; an empty list gives null.
    const WebEntity oldest = bookmarks.empty() ? nullptr : bookmarks.back();
    auto entity = std::make_shared<corbelle::ZelWebHistoryEntity>();
    entity->keyword = keyword;
    entity->webURL = webURL;
    entity->rtype = rtype;
    entity->code = code;
    // Seconds with their fraction: 1500 ms after the epoch is stored as 1.5.
    entity->time = std::chrono::duration<double>(platform::clock().wallNow().time_since_epoch()).count();
    entity->webTitle = webTitle;
    // Captures the two entities, not the panel, so the step can run after the panel has gone. The
    // insertion comes first; without an oldest entry the step ends there.
    store.dispatch_currentQueue().async([&store, entity, oldest] {
        store.insertWebEntity(entity, false);
        if (!oldest) return;
        store.removeFromCollectArray(oldest);
        store.removeCollectRecord(oldest);
    });
    close();
    stopModalRun();
}

// runStopped_ is never set back, so one panel serves one modal run. It is set before stopModal, so
// a nested call returns at once.
void ZelCollectAlert::stopModalRun() {
    if (runStopped_ || ui::Application::modalWindow() != this) return;
    runStopped_ = true;
    ui::Application::stopModal();
}

// The closing of another window leaves this panel's run alone.
void ZelCollectAlert::windowWillClose(ui::Window& window) {
    if (&window == this) stopModalRun();
}

} // namespace brivano
