// The result page tests' fixture on the real browser view (the program's main installs
// Qt WebEngine's view): BrowserPages running the suite's script, started once for the
// suite (SetUpTestSuite calls startPages), the engine at its 127.0.0.1 address with
// that host as the marker, and waits for what the browser shows.
#pragma once

#include "BrowserPages.hpp"
#include "ResultPageFixture.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace brivano_test {

// Generous bound of each wait for the browser: a safety net on a loaded machine.
inline constexpr std::chrono::seconds kBrowserBound{180};

class BrowserPageFixture : public ResultPageFixture {
protected:
    static void startPages(const std::string& script) {
        allowBrowserAsRoot();
        engine_ = std::make_unique<BrowserPages>(script);
    }
    static void TearDownTestSuite() { engine_.reset(); }
    void SetUp() override {
        scriptedViews = false;
        engineHost = engine_->host();
        engineMarker = engine_->marker();
        ResultPageFixture::SetUp();
    }

    std::string engineURL(const std::string& pathAndQuery) const { return engineHost + pathAndQuery; }
    static std::string otherURL(const std::string& path) { return engine_->otherURL(path); }
    // Waits for the page to show `title` as its title with `url` as its address.
    ::testing::AssertionResult waitForPage(const std::string& url, const std::string& title) {
        if (waitFor([&] { return page->currentMainFrameURL() == url && page->currentMainFrameTitle == title; },
                    kBrowserBound))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "page shows " << page->currentMainFrameURL() << " \""
                                             << page->currentMainFrameTitle << "\"; served " << servedText();
    }
    // What the pages served, for a failed wait's message.
    virtual std::string servedText() const { return engine_->log(); }

    inline static std::unique_ptr<BrowserPages> engine_;
};

}  // namespace brivano_test
