// A home of the benchmark run's own for the application's screens: a folder under the
// temporary directory named after the program and the process, with its Documents
// folder, given to HOME and the XDG folders; offscreen Qt unless another platform is
// set. The folder goes when the object does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace bench {

class BrivanoBenchHome {
public:
    explicit BrivanoBenchHome(const std::string& program)
        : path_(std::filesystem::temp_directory_path() / (program + "_" + std::to_string(::getpid()))) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        std::filesystem::create_directories(path_ / "Documents");
        setenv("HOME", path_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (path_ / ".local" / "share").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (path_ / "Documents").c_str(), 1);
        setenv("XDG_CACHE_HOME", (path_ / ".cache").c_str(), 1);
    }
    ~BrivanoBenchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BrivanoBenchHome(const BrivanoBenchHome&) = delete;
    BrivanoBenchHome& operator=(const BrivanoBenchHome&) = delete;

private:
    std::filesystem::path path_;
};

} // namespace bench
