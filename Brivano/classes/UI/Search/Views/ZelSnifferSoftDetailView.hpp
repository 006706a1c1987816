// ZelSnifferSoftDetailView: the panel under an unfolded software row of the sniffer
// panel: version and size on the first line, update time and processor bits on the
// second, the required system on the third, each on a label of its own ("版本: ",
// "大小: ", "更新: ", "位数: ", "环境: " followed by the reply's text exactly as sent).
// The labels' frames are computed once, from the panel's frame at creation; the
// right-hand column starts 61 points right of the middle, so its labels reach past
// the panel's right edge and are clipped there. The owner makes the panel
// layer-backed and white.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "Corbelle/remote/ZelSearchAppEntity.hpp"

#include "ui/View.hpp"

namespace brivano {

class ZelSnifferSoftDetailView : public platform::ui::View {
public:
    explicit ZelSnifferSoftDetailView(platform::ui::Rect frame);

    // Fills the labels from the entity; a field it lacks leaves its label as it was.
    void updateView(const corbelle::ZelSearchAppEntity& entity);

    ZelLabel* versionLabel();
    ZelLabel* sizeLabel();
    ZelLabel* updateLabel();
    ZelLabel* bitLabel();
    ZelLabel* os_versionLabel();

private:
    ZelLabel* detailLabel(ZelLabel*& slot, const char* name, double x, double y, double width);

    ZelLabel* versionLabel_ = nullptr;
    ZelLabel* sizeLabel_ = nullptr;
    ZelLabel* updateLabel_ = nullptr;
    ZelLabel* bitLabel_ = nullptr;
    ZelLabel* os_versionLabel_ = nullptr;
};

} // namespace brivano
