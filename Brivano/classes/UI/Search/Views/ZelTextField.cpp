#include "Brivano/classes/UI/Search/Views/ZelTextField.hpp"

#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "ui/Style.hpp"
#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelTextField::ZelTextField(ui::Rect frame) : ZelBaseTextField(frame) {
    setEditable(true);
    setDrawsBackground(false);
    setBezeled(false);
    setBordered(false);
    setFont(ui::Font::system(14));
    setPlaceholderString("搜索你喜欢的");
    setRefusesFirstResponder(true);
}

void ZelTextField::requestMindData() {
    const std::string text = stringValue();
    // Callers may replace the closure from inside it, so a copy is called.
    if ((text.empty() || text == " ") && dataSourceCallBack) {
        const auto report = dataSourceCallBack;
        report(nullptr, true, "");
    }
    corbelle::ZelSearchRequest::shareInstance().requestSearchMind(
        text,
        ui::weakly(this, [text](ZelTextField& self, const corbelle::ZelSearchMindResultEntity& dataSource) {
            if (!self.dataSourceCallBack) return;
            // Only the answer for the text shown now is current; an older one is dropped.
            if (self.stringValue() != text) return;
            const auto report = self.dataSourceCallBack;
            report(&dataSource, false, text);
        }),
        [](const std::string&) {});
}

void ZelTextField::textDidChange() {
    ZelBaseTextField::textDidChange();
    requestMindData();
}

bool ZelTextField::becomeFirstResponder() {
    requestMindData();
    return ZelBaseTextField::becomeFirstResponder();
}

}  // namespace brivano
