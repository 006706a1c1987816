// Starting a Python stand-in of tests/support/python and reading its port.
#include "support/PythonStandIn.hpp"

#include <filesystem>
#include <stdexcept>

namespace support {

std::string pythonStandInScript(const std::string& name) { return std::string(VELMORA_SUPPORT_PYTHON) + "/" + name; }

PythonStandIn::PythonStandIn(std::string script) : script_(std::move(script)) {}

PythonStandIn::~PythonStandIn() { process_.reset(); }

void PythonStandIn::start(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    const std::string portFile = dir_.file("port");
    // -B: the shared module is imported without writing byte code into the source tree.
    std::vector<std::string> argv{"/usr/bin/python3", "-B", pythonStandInScript(script_), portFile};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<ChildProcess>(argv, dir_.file("standin.log"));
    if (!waitForFile(portFile, *process_, limit))
        throw std::runtime_error("stand-in " + script_ + " did not start: " + log());
    port_ = std::stoi(readFile(portFile));
}

std::string PythonStandIn::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string PythonStandIn::log() const {
    const std::string path = dir_.file("standin.log");
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}

}  // namespace support
