// Set-up shared by the fuzz targets that touch files: one private temporary folder for
// the whole run, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace fuzz_support {

// The folder "<base>/velmora-fuzz-<name>-XXXXXX", made on the first call; base is
// TMPDIR when set (the test command gives the fuzz runs one of their own, on /dev/shm
// where it can, and checks that they leave it empty), else /dev/shm when writable (no
// disk traffic: some targets save with fsync on every input), else /tmp. With as_home,
// HOME names it, so nothing the code under test keeps under HOME (key file, settings)
// reaches the user's own. Aborts when no folder can be made. Call from
// LLVMFuzzerInitialize or the first run; later calls return the same path.
inline std::string const& temp_folder(char const* name, bool as_home = false) {
    struct owner {
        std::string path;
        ~owner() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    };
    static owner folder;
    if (folder.path.empty()) {
        char const* tmpdir = std::getenv("TMPDIR");
        std::string const base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir
                                 : ::access("/dev/shm", W_OK) == 0  ? "/dev/shm"
                                                                    : "/tmp";
        std::string pattern = base + "/velmora-fuzz-" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder.path = pattern;
        if (as_home) ::setenv("HOME", folder.path.c_str(), 1);
    }
    return folder.path;
}

}  // namespace fuzz_support
