// A download killed partway, for the tests of the clean-up of partial downloads.
#include "support/KilledDownload.hpp"

#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace support {

// Returns the bare name of the partial file that the killed program left, or an empty string when
// none of the expected size was seen within 60 s or before the program ended.
std::string leaveKilledDownload(const std::string& program, const std::string& folder, const std::string& fileName) {
    PythonStandIn server("half_body_server.py");
    constexpr std::uintmax_t body = 64 * 1024;
    writeFile(server.file("body"), std::string(body, 'x'));
    server.start({server.file("body"), server.file("half-sent"), server.file("go")});
    ChildProcess run({program, server.url("/download"), folder + "/" + fileName});
    const std::string prefix = "." + fileName + ".part-";
    std::string temporary;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temporary.empty() && std::chrono::steady_clock::now() < end && run.running()) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            const std::string name = entry.path().filename();
            // Only a file of exactly half the body matches, 32768 of 65536 bytes, so the kill
            // waits for written data and not just for the file to appear.
            if (name.rfind(prefix, 0) == 0 && std::filesystem::file_size(entry.path(), ignored) == body / 2)
                temporary = name;
        }
        if (temporary.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(run.pid(), SIGKILL);
    // Reaps the killed child, so it is gone before the name is returned.
    run.stop();
    return temporary;
}

}  // namespace support
