// ZelHotPosterServices: what a hot-word poster asks of the rest of the application. The
// application shell builds the record (AppDelegate::standardHotPosterServices) and the
// main screen hands it to the search home, which hands it on to its hot-word list, the
// list to its row and the row to each poster it makes; tests hand their own where they
// make the list. The search home takes the reporter of its web tool bar's clicks from the
// same record. A member left empty asks nothing.
// Threads: main thread only.
#pragma once

#include <functional>

namespace corbelle {
class HttpClient;
class KXReport;
} // namespace corbelle

namespace brivano {

struct ZelHotPosterServices {
    // The client the poster requests go through (the application's: the shared
    // client). Empty: no poster is fetched, the placeholder stays.
    std::function<corbelle::HttpClient&()> httpClient;
    // Where the search home's web tool bar sends its click reports (the shared reporter).
    // Empty: none is sent. What it names outlives the home.
    std::function<corbelle::KXReport&()> reporter;
};

}  // namespace brivano
