// The software detail panel: five grey labels and their texts.
#include "Brivano/classes/UI/Search/Views/ZelSnifferSoftDetailView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <QString>

namespace brivano {

namespace ui = platform::ui;

namespace {

// One detail line: system font 11, grey 102, left aligned, no background.
ZelLabel* makeSoftDetailLabel(ui::Rect frame, const char* name) {
    auto* label = new ZelLabel(frame);
    label->setObjectName(QString::fromLatin1(name));
    label->setBackgroundColor(ui::Color::clear());
    label->setFont(ui::Font::system(11));
    label->setTextColor(rgbColor(102, 102, 102));
    label->setAlignment(ui::TextAlignment::Left);
    return label;
}

// A present but empty value still counts and shows the prefix alone; only an absent one skips the
// call, which also keeps the optional from being read while it is empty.
void showSoftDetail(ZelLabel* label, const char* prefix, const std::optional<std::string>& value) {
    if (value) label->setStringValue(prefix + *value);
}

} // namespace

// Calling the getters here makes all five labels while the panel still has its creation frame and
// attaches them, so updateView later only has to change their texts.
ZelSnifferSoftDetailView::ZelSnifferSoftDetailView(ui::Rect frame) : View(frame) {
    addSubview(versionLabel());
    addSubview(sizeLabel());
    addSubview(updateLabel());
    addSubview(bitLabel());
    addSubview(os_versionLabel());
}

// Each label is made on first use, its frame from the panel's size at that moment.
ZelLabel* ZelSnifferSoftDetailView::detailLabel(ZelLabel*& slot, const char* name, double x, double y,
                                                double width) {
    // The slot refers to the caller's member, so the new label is stored there; on later calls the
    // frame worked out by the getter is ignored.
    if (!slot) slot = makeSoftDetailLabel({x, y, width, 12}, name);
    return slot;
}

ZelLabel* ZelSnifferSoftDetailView::versionLabel() {
    const ui::Rect f = frame();
    // y counts up from the bottom: in a 300 x 62 panel this line lies at 38, the update line at 19
    // and the system line at 0, each 12 high.
    return detailLabel(versionLabel_, "versionLabel", 12, f.height - 24, f.width / 2 - 12);
}

ZelLabel* ZelSnifferSoftDetailView::sizeLabel() {
    const ui::Rect f = frame();
    // With a width of 300 the label starts at 150 + 61 = 211 and is 138 wide, so it ends at 349;
    // the overhang is 49 at any width.
    return detailLabel(sizeLabel_, "sizeLabel", f.width / 2 + 61, f.height - 24, f.width / 2 - 12);
}

ZelLabel* ZelSnifferSoftDetailView::updateLabel() {
    const ui::Rect f = frame();
    return detailLabel(updateLabel_, "updateLabel", 12, f.height - 43, f.width / 2 - 12);
}

ZelLabel* ZelSnifferSoftDetailView::bitLabel() {
    const ui::Rect f = frame();
    return detailLabel(bitLabel_, "bitLabel", f.width / 2 + 61, f.height - 43, f.width - 64);
}

ZelLabel* ZelSnifferSoftDetailView::os_versionLabel() {
    const ui::Rect f = frame();
    return detailLabel(os_versionLabel_, "os_versionLabel", 12, 0, f.width - 64);
}

void ZelSnifferSoftDetailView::updateView(const corbelle::ZelSearchAppEntity& entity) {
    showSoftDetail(versionLabel(), "版本: ", entity.version);
    showSoftDetail(sizeLabel(), "大小: ", entity.size);
    showSoftDetail(updateLabel(), "更新: ", entity.update_time);
    showSoftDetail(bitLabel(), "位数: ", entity.os_bit);
    showSoftDetail(os_versionLabel(), "环境: ", entity.os_version);
}

} // namespace brivano
