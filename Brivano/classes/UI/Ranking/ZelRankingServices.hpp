// ZelRankingServices: what the ranking page, its block bar and blocks and their poster
// items ask of the rest of the application. The application shell builds the record
// (AppDelegate::standardRankingServices) and hands it to the ranking page through the
// main screen; the page hands it on to each poster block it makes, the block to its
// table, the table to its rows and each row to its items. Tests hand their own where
// they make the page or one of those views. A member left empty asks nothing.
// Threads: main thread only.
#pragma once

#include <functional>

namespace corbelle {
class HttpClient;
}

namespace brivano {

struct ZelRankingServices {
    // The client the poster requests go through (the application's: the shared
    // client). Empty: no poster is fetched, the placeholder stays.
    std::function<corbelle::HttpClient&()> httpClient;
    // The client the block list and each block's entries are fetched through (the
    // application's: the shared client). Empty: no list is fetched.
    std::function<corbelle::HttpClient&()> listClient;
};

} // namespace brivano
