// The scheme policy of the embedded web view, shared by the real and the scripted one.
#pragma once

#include <string>

namespace platform::ui::web {

// Whether a main frame (or a caller) may load this address: http and https only, the
// scheme compared without regard to case, with a host after "//".
bool isLoadableMainFrameURL(const std::string& url);
// Whether a subframe may load it: the same, and also "about:blank".
bool isLoadableSubframeURL(const std::string& url);

}  // namespace platform::ui::web
