// ZelTextField: the editable one-line field of the search box. It asks the search
// service for keyword suggestions ("cueword") on every edit by the user and whenever it
// takes the keyboard, and hands the answers to dataSourceCallBack; it keeps no list.
//
// A text with no characters, or of exactly one space, is also reported at once as the
// empty report (no entity, isEmpty true, keyword ""); its request is still sent. An
// answer is reported (isEmpty false, keyword = the field's text) only when the text it
// was asked for is still the field's text when it arrives, so a late answer for an
// older text never replaces the current suggestions. Failures and answers without
// suggestions report nothing. Answers arriving after the field is gone are dropped.
//
// Look: no background, no bezel or border, system font 14, placeholder "搜索你喜欢的",
// refuses first responder (Tab skips it; a click focuses it).
//
// Threads: main thread only; the search client answers on the main queue.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"

#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include <functional>
#include <string>

namespace brivano {

class ZelTextField : public ZelBaseTextField {
public:
    using DataSourceCallBack =
        std::function<void(const corbelle::ZelSearchMindResultEntity* dataSource, bool isEmpty, const std::string& keyword)>;

    explicit ZelTextField(platform::ui::Rect frame);

    // Setting none stops the reports, not the requests.
    DataSourceCallBack dataSourceCallBack;

    // Sends the suggestion request for the current text (see above).
    void requestMindData();

    void textDidChange() override;
    // Sends a request, then answers as the platform field does.
    bool becomeFirstResponder() override;
};

}  // namespace brivano
