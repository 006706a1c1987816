// UPnP port mapping as the engine's start and teardown call it: `start_upnp` (start
// step 5, only when setting 209 `enable_upnp` is 1) and `stop_upnp` (teardown, after
// the file thread, in the reverse of the start order; the engine's stop leaves UPnP
// running). Both reach one replaceable implementation, a seam
// (utility/replaceable.hpp) of the UPnP subsystem. UPnP port mapping is not built yet:
// the default starts and stops nothing, and the engine's install table names UPnP as
// a subsystem that keeps its default.
//
// Threads: start_upnp and stop_upnp on the thread that starts and stops the engine;
// set_upnp_service from any thread (install before the engine starts).
#pragma once

namespace libvelmora::upnp {

class upnp_service {
public:
    virtual ~upnp_service() = default;
    // Starts port mapping (discovery, then the mappings); the result is ignored.
    virtual void start_upnp() = 0;
    // Ends what start_upnp started and joins its threads; nothing when not started.
    virtual void stop_upnp() = 0;
};

void start_upnp();
void stop_upnp();

// Installs the implementation (null puts the default back) and returns the previous one.
upnp_service* set_upnp_service(upnp_service* service);

}  // namespace libvelmora::upnp
