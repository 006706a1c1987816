// Fuzz target of the relay client's reading of a restored server message: the check
// (validate_msg) and, for a message it takes, the decoder its task would use (login
// answer and redirect, heartbeat answer, proxy answer) or the delivered connect
// request (decode_deliver_msg); then the client's own routing of the same message.
//
// Input: the restored message without its tail (any length; the check sees exactly
// these bytes).
// links: dransel_p2p_nat_service
#include "libvelmora/p2p_nat_service/agentd_client.hpp"
#include "libvelmora/p2p_nat_service/agentd_protocol.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace p2p = libvelmora::p2p;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static p2p::agentd_task_manager manager;
    static p2p::agentd_login_task login(&manager, 0);

    // Exactly `size` bytes on the heap: any read past them is caught.
    std::string const message(reinterpret_cast<char const*>(data), size);
    unsigned short command = 0;
    const int len = static_cast<int>(size);
    if (!p2p::agentd_protocol_adapter::validate_msg(size ? message.data() : nullptr, command, len)) return 0;
    std::string copy = message;
    switch (command) {
        case p2p::agentd_cmd_deliver: {
            p2p::kx_proxy_call call;
            if (p2p::agentd_protocol_adapter::decode_deliver_msg(copy.data(), &call) != 0) std::abort();
            std::string body(p2p::agentd_call_body_len, '\0');
            p2p::agentd_protocol_adapter::encode_cmd(&call, body.data());
            // Record -> body gives the body back, but the version (always 1).
            std::string expected = copy.substr(18, p2p::agentd_call_body_len);
            expected.replace(5, 4, std::string("\0\0\0\1", 4));
            if (body != expected) std::abort();
            break;
        }
        case p2p::agentd_cmd_login_answer:
        case p2p::agentd_cmd_redirect: {
            login.set_task_type(p2p::agentd_task_login);
            const int result = p2p::agentd_login_decoder(&login).decode(nullptr, &copy);
            if (result != 0 && result != -1) std::abort();
            if (p2p::agentd_heart_task::max_count_ != 0 &&
                (p2p::agentd_heart_task::max_count_ < 5 || p2p::agentd_heart_task::max_count_ > 10))
                std::abort();
            break;
        }
        case p2p::agentd_cmd_heart_answer:
            p2p::agentd_heart_decoder().decode(nullptr, &copy);
            break;
        case p2p::agentd_cmd_proxy_answer: {
            const int fail_type = p2p::agentd_proxy_decoder().decode(nullptr, &copy);
            if (fail_type != 0 && fail_type != 3 && fail_type != 4) std::abort();
            break;
        }
        default:
            std::abort();  // validate_msg takes these five only
    }
    manager.post_recv(message.data(), len);
    manager.finalize();
    return 0;
}
