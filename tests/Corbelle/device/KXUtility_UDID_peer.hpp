// The identifier tests' hand on the identifier's holders: each case puts a user
// defaults file and a private store of its own in place of the standard ones, and
// forgets the identifier the process cached, so it starts from the holders alone.
// Neither call may run while another thread asks for the identifier.
#pragma once

#include "Corbelle/device/KXUtility_UDID.hpp"

namespace corbelle {

struct KXUtility_UDID_peer {
    // nullptr: the standard user defaults and the general private store.
    static void useStores(platform::UserDefaults* defaults, platform::PrivateStore* pasteboard) {
        KXUtility_UDID::useStores(defaults, pasteboard);
    }
    static void resetSessionCache() { KXUtility_UDID::resetSessionCache(); }
};

} // namespace corbelle
