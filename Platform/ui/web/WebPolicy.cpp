/*
 * Decides from the URL's text alone what a main frame or a subframe may load, the subframe rule
 * widening the main-frame one.
 */
#include "ui/web/WebPolicy.hpp"

#include <algorithm>
#include <cctype>

namespace platform::ui::web {

namespace {

// Without a colon the result is empty, which matches no accepted scheme.
std::string lowerScheme(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

}  // namespace

bool isLoadableMainFrameURL(const std::string& url) {
    const std::string scheme = lowerScheme(url);
    if (scheme != "http" && scheme != "https") return false;
    const size_t rest = scheme.size() + 1;
    // "http://host...": a host must follow the two slashes.
    return url.compare(rest, 2, "//") == 0 && url.size() > rest + 2 && url[rest + 2] != '/';
}

// The blank page must match exactly, case included, so "about:blank#x" is refused.
bool isLoadableSubframeURL(const std::string& url) {
    return url == "about:blank" || isLoadableMainFrameURL(url);
}

}  // namespace platform::ui::web
