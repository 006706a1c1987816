// A mount made by a test for its scope, with mount(8) (the test runs as root; without
// the right to mount the makers give nothing and the test skips); detached lazily at
// the end, so a file still open below it does not keep it.
//
//   auto disk = support::ScopedMount::tmpfs(dir, "512k");
//   if (!disk) GTEST_SKIP() << "cannot mount here (needs root)";
//   disk->resize("32m");
//
// Calls from the test's thread only.
#pragma once

#include <memory>
#include <string>

namespace support {

class ScopedMount {
public:
    // A tmpfs of `size` (mount's size option: "512k", "32m") at the folder `dir`.
    static std::unique_ptr<ScopedMount> tmpfs(const std::string& dir, const std::string& size);
    // `dir` bound onto itself read-only (root ignores mode bits, not a read-only mount).
    static std::unique_ptr<ScopedMount> readOnly(const std::string& dir);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    // A tmpfs's new size; false when mount refused it (a tmpfs cannot shrink below
    // what it holds).
    bool resize(const std::string& size);
    // Detaches the mount now.
    void release();

private:
    explicit ScopedMount(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
};

}  // namespace support
