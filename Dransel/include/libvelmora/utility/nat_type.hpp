// The NAT type codes of the engine's NAT address records (`nataddr::type`): how the
// engine's UDP traffic is mapped on its way out, as the NAT detector classified it.
#pragma once

namespace libvelmora::utility {

enum nat_type : int {
    nt_undetected = 0,                // answers missing or disagreeing
    nt_restricted_cone = 1,           // same public port towards both detector ports
    nt_symmetric_positive = 2,        // the port towards the second detector port is higher
    nt_public = 3,                    // public address and port equal the local ones
    nt_symmetric_negative = 4,        // the port towards the second detector port is lower
    nt_upnp = 6,                      // the gateway's UPnP external address is the public one
    nt_full_cone = 9,                 // as 1, and a 1154 reply was seen
    nt_symmetric_positive_open = 10,  // as 2, and a 1154 reply was seen
    nt_symmetric_negative_open = 11,  // as 4, and a 1154 reply was seen
};

}  // namespace libvelmora::utility
