// ZelSearchResultServices: what the search result page asks of the rest of the
// application. The application shell builds the record
// (AppDelegate::standardSearchResultServices) and the main screen hands it to each result
// page it opens; tests hand their own where they make a page. A member left empty asks
// nothing.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Search/ZelSnifferServices.hpp"

#include <functional>
#include <string>

namespace corbelle {
class KXReport;
}

namespace brivano {

struct ZelSearchResultServices {
    // Why the web view cannot run in this process, "" when it can: the installed web
    // view's check (platform::ui::web::webViewUnavailableReason). Empty: it can.
    std::function<std::string()> webViewUnavailable;
    // Where the page's click reports go (its back button's and its web tool bar's rows';
    // the shell's: the shared reporter).
    // Empty: none is sent. What it names outlives the page.
    std::function<corbelle::KXReport&()> reporter;
    // What the page's sniffer panel is handed (AppDelegate::standardSnifferServices).
    ZelSnifferServices sniffer;
};

}  // namespace brivano
