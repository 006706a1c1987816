// The report panel: the task's name in its field.
#include "Brivano/classes/UI/Download/ZelDownLoadReportPanel.hpp"

namespace brivano {

ZelDownLoadReportPanel::ZelDownLoadReportPanel(platform::ui::Rect contentRect, unsigned styleMask)
    : Window(contentRect, styleMask), nameTextFiled_(new platform::ui::TextField({90, contentRect.height - 50, 330, 22})) {
    auto* content = new platform::ui::View({0, 0, contentRect.width, contentRect.height});
    setContentView(content);
    nameTextFiled_->setObjectName("nameTextFiled");
    content->addSubview(nameTextFiled_);
}

} // namespace brivano
