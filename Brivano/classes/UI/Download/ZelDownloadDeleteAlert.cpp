// The delete confirmation's layout, remembered choice and answer.
#include "Brivano/classes/UI/Download/ZelDownloadDeleteAlert.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "base/UserDefaults.hpp"

namespace brivano {

namespace ui = platform::ui;

// The extern declaration in the header gives this constant external linkage; a namespace-level
// const would otherwise be local to its file. A changed text would leave choices stored earlier
// unread.
const char* const DOWNLOADDELETEALERT_DELETELOCALFILE = "DOWNLOADDELETEALERT_DELETELOCALFILE";

ZelDownloadDeleteAlert::ZelDownloadDeleteAlert(ui::Rect contentRect, unsigned styleMask)
    : Window(contentRect, styleMask),
      imageView_(new ui::ImageView({22, 76, 56, 56})),
      nameLabel_(new ZelLabel({92, 106, 280, 18})),
      deleteBtn_(new ui::Button({92, 82, 14, 14})),
      deleteLabel_(new ZelLabel({114, 82, 200, 16})),
      OKBtn_(new ZelPanelBtn({172, 24, 94, 28})),
      cancelBtn_(new ZelPanelBtn({278, 24, 94, 28})) {
    // The content view must be in place before loadSubViews, which adds the controls to
    // contentView(). The layer is asked for before the background colour is set.
    auto* content = new ui::View({0, 0, contentRect.width, contentRect.height});
    setContentView(content);
    content->setWantsLayer(true);
    content->setBackgroundColor(rgbColor(252, 252, 252));
    loadSubViews();
}

// The constructor calls this once; a second call would add the views and apply the stored choice
// again. Each label gets its text and font before sizeToFit, since its size depends on both.
void ZelDownloadDeleteAlert::loadSubViews() {
    ui::View* content = contentView();
    imageView_->setImage(ui::Image::named("deleteAlert_downloadTab"));
    content->addSubview(imageView_);

    nameLabel_->setStringValue("您确定要删除该文件吗");
    nameLabel_->setLineBreakMode(ui::LineBreakMode::Clipping);
    nameLabel_->setTextColor(rgbColor(51, 51, 51));
    nameLabel_->setFont(ui::Font::system(14));
    content->addSubview(nameLabel_);
    nameLabel_->sizeToFit();

    // This type flips the state by itself on a click, so the action only has to show the new
    // state.
    deleteBtn_->setButtonType(ui::ButtonType::PushOnPushOff);
    deleteBtn_->setBordered(false);
    deleteBtn_->setImage(ui::Image::named("select_false.png"));
    deleteBtn_->setAction([this](ui::View*) { deleteLocalBtnClick(); });
    content->addSubview(deleteBtn_);

    deleteLabel_->setStringValue("同时删除本地文件");
    deleteLabel_->setLineBreakMode(ui::LineBreakMode::Clipping);
    deleteLabel_->setTextColor(rgbColor(102, 102, 102));
    deleteLabel_->setFont(ui::Font::system(12));
    content->addSubview(deleteLabel_);
    deleteLabel_->sizeToFit();

    content->addSubview(OKBtn_);
    OKBtn_->loadViewWithBtnTitle("确定");
    // Both push buttons share btnClick, which tells them apart by the sender.
    OKBtn_->btn()->setAction([this](ui::View* sender) { btnClick(sender); });

    content->addSubview(cancelBtn_);
    cancelBtn_->loadViewWithBtnTitle("取消");
    cancelBtn_->setTextColor(ui::Color::white());
    cancelBtn_->setBackgroundColor(rgbColor(2, 146, 243));
    cancelBtn_->btn()->setAction([this](ui::View* sender) { btnClick(sender); });

    // Only a number counts (a Boolean number as 0 or 1); anything else leaves the box
    // unticked.
    const auto stored = platform::UserDefaults::standard().object(DOWNLOADDELETEALERT_DELETELOCALFILE);
    // The state is brought down to 0 or 1, so a stored 5 ticks the box just as true does. With
    // nothing stored the state is left as it is.
    if (stored) {
        if (auto b = stored->boolValue())
            deleteBtn_->setState(*b ? 1 : 0);
        else if (auto i = stored->intValue())
            deleteBtn_->setState(*i != 0 ? 1 : 0);
        else if (auto d = stored->doubleValue())
            deleteBtn_->setState(*d != 0 ? 1 : 0);
    }
    // Setting the state does not change the image, so the image is chosen once the state is final.
    showBoxState();
}

void ZelDownloadDeleteAlert::showBoxState() {
    deleteBtn_->setImage(ui::Image::named(deleteBtn_->state() != 0 ? "select_true.png" : "select_false.png"));
}

void ZelDownloadDeleteAlert::deleteLocalBtnClick() { showBoxState(); }

// Only the look changes, not the state: btnClick takes the disabled box as the sign that files
// must go. Disabling also keeps a click from flipping the state and redrawing the image from it.
void ZelDownloadDeleteAlert::defaultDeleteLocal() {
    deleteBtn_->setImage(ui::Image::named("select_true.png"));
    deleteBtn_->setEnabled(false);
    deleteLabel_->setTextColor(rgbColor(153, 153, 153));
}

// Any sender other than the "确定" button counts as "取消", which stores nothing and reports false for
// the files.
void ZelDownloadDeleteAlert::btnClick(ui::View* sender) {
    const bool ticked = deleteBtn_->state() > 0;
    const bool enabled = deleteBtn_->isEnabled();
    if (sender == OKBtn_->btn()) {
        // A disabled box gives true whatever its state; an enabled one gives its tick. So enabled
        // and unticked is the one case that keeps the files on disk.
        const bool deleteLocal = !enabled || ticked;
        platform::UserDefaults::standard().set(DOWNLOADDELETEALERT_DELETELOCALFILE, deleteLocal);
        // Comes last because the delegate may close the panel during the call; the choice is
        // stored by then and no member is used afterwards.
        if (deleteDelegate_) deleteDelegate_->deletePanelBtnClick(true, deleteLocal);
    } else {
        if (deleteDelegate_) deleteDelegate_->deletePanelBtnClick(false, false);
    }
}

} // namespace brivano
