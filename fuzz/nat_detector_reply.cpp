// Fuzz target of the NAT detector client's reading of a reply body as network I/O hands
// it over: the check (validate_msg) and, for a body it takes, the decoder, which gives
// the answer to the analysis under the asked endpoint; then an analysis over the
// stored answers.
//
// Input: the body (any length; the check sees exactly these bytes).
// links: dransel_p2p_nat_service
#include "libvelmora/p2p_nat_service/nat_analysis.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"
#include "libvelmora/p2p_nat_service/nat_protocol.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace p2p = libvelmora::p2p;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static p2p::nat_detector_task_manager manager{p2p::nat_server_config{}};
    sockaddr_in asked{};
    asked.sin_family = AF_INET;
    asked.sin_addr.s_addr = htonl(0xC6336401);
    asked.sin_port = htons(8000);
    static p2p::nat_task* const task =
        p2p::nat_task_factory::instance()->createTask(&manager, 16, p2p::nat_task_detector, asked, 1025, 1153);

    // Exactly `size` bytes on the heap: any read past them is caught.
    std::string const body(reinterpret_cast<char const*>(data), size);
    std::uint16_t command = 0;
    const bool taken = p2p::nat_protocol_adapter::validate_msg(size ? body.data() : nullptr, command,
                                                               static_cast<int>(size));
    if (taken != (size >= 8 && (command == 1153 || command == 1154))) std::abort();
    if (!taken) return 0;
    p2p::nat_analysis* const analysis = p2p::nat_analysis::instance();
    analysis->reset_nat_analysis();
    analysis->initialize_nat_analysis(asked);
    std::string copy = body;
    if (p2p::nat_detector_decoder(task, command).decode(nullptr, &copy) != 0) std::abort();
    analysis->set_restrict(command != 1154);
    analysis->analysis();
    return 0;
}
