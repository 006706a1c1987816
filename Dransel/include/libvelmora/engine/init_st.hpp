// The start parameters that the engine proxy hands to initialize_velmora_service.
#pragma once

#include <cstdint>
#include <string>

namespace libvelmora {

struct init_st {
    // Platform id of the client (the desktop build passes 204).
    std::int32_t client_type = 0;
    // Local IPv4 address in host order, first octet in the most significant byte.
    std::uint32_t local_ip = 0;
    // The machine's MAC address as 12 hexadecimal digits (global_info::updata_mac).
    std::string mac_address;
    // Version text of the application.
    std::string ui_version;
    // Last path component of the user's home folder; the engine only records it.
    std::string sandbox_name;
};

}  // namespace libvelmora
