// Web pages for the tests on the real browser view (Qt WebEngine): a Python stand-in of
// tests/support/python serving 127.0.0.1 and, at the same port, another site on
// 127.0.0.2 (see two_sites.py), each request logged as "<host> <path>" (with the query
// where the script prints it). The result page tests' engine unless another script is
// named.
//
// Header-only; main thread.
#pragma once

#include "support/PythonStandIn.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace brivano_test {

// As root (CI) Chromium's sandbox goes off: it refuses to run as root otherwise. Any
// other user keeps it. Call it before the browser starts.
inline void allowBrowserAsRoot() {
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

class BrowserPages {
public:
    // Starts the script (support::PythonStandIn::start throws when it reports no port).
    explicit BrowserPages(const std::string& script = "result_page_engine_standin.py") : standIn_(script) {
        standIn_.start({});
    }

    int port() const { return standIn_.port(); }
    // The engine's address, "WebSearchHost" as the application reads it.
    std::string host() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // "WebSearchMarker": the engine's pages are this host's alone (127.0.0.2 is another site).
    std::string marker() const { return "127.0.0.1:" + std::to_string(port()); }
    // `path` on the other site.
    std::string otherURL(const std::string& path) const {
        return "http://127.0.0.2:" + std::to_string(port()) + path;
    }
    // The requests logged so far (and anything else the script wrote).
    std::string log() const { return standIn_.log(); }

private:
    support::PythonStandIn standIn_;
};

}  // namespace brivano_test
