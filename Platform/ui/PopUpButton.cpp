// The pop-up button over QComboBox: items with icons and tool tips, the selection,
// and the action on the user's choice only.
#include "ui/PopUpButton.hpp"

#include <QComboBox>
#include <QIcon>
#include <QPixmap>

namespace platform::ui {

// Puts a QComboBox over the whole view and keeps the items, their icons, their tool tips and the
// selection in it. A user's choice arrives through the combo's activated signal at
// chooseItemAtIndex, which selects the item and then calls the action. Selection from code goes
// through selectItemAtIndex alone and so sends nothing. The combo is a Qt child of the view, which
// deletes it.
PopUpButton::PopUpButton(Rect frame) : View(frame), combo_(new QComboBox(this)) {
    // Called by hand because the View constructor cannot reach this class's override, and `combo_`
    // did not exist then.
    frameDidChange();
    combo_->setEditable(false);
    combo_->setFocusPolicy(Qt::NoFocus);
    // Qt emits activated only for the user's choice, not for setCurrentIndex, so selecting in the
    // handler does not loop.
    QObject::connect(combo_, &QComboBox::activated, combo_, [this](int index) { chooseItemAtIndex(index); });
    applyLook();
}

// Fractions are cut off: a width of 120.8 gives 120.
void PopUpButton::frameDidChange() { combo_->setGeometry(0, 0, int(frame().width), int(frame().height)); }

void PopUpButton::applyLook() {
    const int radius = bezel_ == BezelStyle::Rounded ? 5 : 0;
    combo_->setStyleSheet(QStringLiteral("QComboBox { border: 1px solid #c8c8c8; border-radius: %1px;"
                                         " background: white; padding-left: 6px; }")
                              .arg(radius));
}

// Qt makes the first item added to an empty combo the current one, without sending activated.
void PopUpButton::addItemWithTitle(const std::string& title) {
    combo_->addItem(QString::fromStdString(title));
}
void PopUpButton::removeAllItems() { combo_->clear(); }
int PopUpButton::numberOfItems() const { return combo_->count(); }

std::vector<std::string> PopUpButton::itemTitles() const {
    std::vector<std::string> titles;
    for (int i = 0; i < combo_->count(); ++i) titles.push_back(combo_->itemText(i).toStdString());
    return titles;
}

void PopUpButton::setItemTitle(int index, const std::string& title) {
    if (index >= 0 && index < combo_->count()) combo_->setItemText(index, QString::fromStdString(title));
}

void PopUpButton::setItemImage(int index, const Image& image) {
    if (index < 0 || index >= combo_->count()) return;
    combo_->setItemIcon(index, image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image.pixels())));
    // The icon size belongs to the whole combo, so the last image set decides it for every item.
    if (!image.isNull()) combo_->setIconSize(QSize(int(image.width()), int(image.height())));
}

void PopUpButton::setItemToolTip(int index, const std::string& toolTip) {
    if (index < 0 || index >= combo_->count()) return;
    combo_->setItemData(index, QString::fromStdString(toolTip), Qt::ToolTipRole);
    // The closed button shows the selected item's tool tip, so a change to that item must be
    // copied to the combo too.
    if (index == combo_->currentIndex()) combo_->setToolTip(QString::fromStdString(toolTip));
}

std::string PopUpButton::itemToolTip(int index) const {
    if (index < 0 || index >= combo_->count()) return {};
    return combo_->itemData(index, Qt::ToolTipRole).toString().toStdString();
}

int PopUpButton::indexOfSelectedItem() const { return combo_->currentIndex(); }
std::string PopUpButton::titleOfSelectedItem() const { return combo_->currentText().toStdString(); }

// Works on a disabled button as well; only chooseItemAtIndex checks for that.
void PopUpButton::selectItemAtIndex(int index) {
    if (index < 0 || index >= combo_->count()) return;
    combo_->setCurrentIndex(index);
    combo_->setToolTip(combo_->itemData(index, Qt::ToolTipRole).toString());
}

void PopUpButton::setBezelStyle(BezelStyle style) {
    bezel_ = style;
    applyLook();
}

// The combo box always draws an item's icon left of its text.
void PopUpButton::setImagePosition(ImagePosition position) { imagePosition_ = position; }

void PopUpButton::setEnabled(bool on) { combo_->setEnabled(on); }
bool PopUpButton::isEnabled() const { return combo_->isEnabled(); }

void PopUpButton::chooseItemAtIndex(int index) {
    if (!isEnabled() || index < 0 || index >= combo_->count()) return;
    // Selected first, so the action reads the new index and title from its sender.
    selectItemAtIndex(index);
    if (action_) action_(this);
}

} // namespace platform::ui
