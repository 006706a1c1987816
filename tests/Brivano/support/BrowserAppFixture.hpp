// The application fixture for the application with its engine and the real browser
// view: BrowserPages (the result page tests' engine) started for each case once the
// application fixture is set up, and the application launched with its web searches
// pointed at them ("WebSearchHost" and "WebSearchMarker"). Chromium's sandbox goes off
// as root (allowBrowserAsRoot).
//
// Header-only; main thread.
#pragma once

#include "AppFixture.hpp"
#include "BrowserPages.hpp"

#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"

#include <memory>

namespace brivano_test {

class BrowserAppFixture : public AppFixture {
protected:
    void SetUp() override {
        allowBrowserAsRoot();
        AppFixture::SetUp();
        if (IsSkipped()) return;
        engine_ = std::make_unique<BrowserPages>();
    }
    void TearDown() override {
        AppFixture::TearDown();
        engine_.reset();
    }

    // Launches the application with `options` and the engine as its web search's.
    void launchWithEngine(LaunchOptions options) {
        options.defaults[brivano::kWebSearchHostKey] = platform::JsonValue(engine_->host());
        options.defaults[brivano::kWebSearchMarkerKey] = platform::JsonValue(engine_->marker());
        launch(options);
    }

    std::unique_ptr<BrowserPages> engine_;
};

}  // namespace brivano_test
