// Mounts for a test's scope, through mount(8) and umount(8).
#include "support/ScopedMount.hpp"

#include "support/TempDir.hpp"

namespace support {

namespace {
bool run(const std::string& command) {
    int code = -1;
    // The output, error text included, is captured and dropped; only exit status 0 counts as
    // success.
    runCommand(command + " 2>&1", &code);
    return code == 0;
}
}  // namespace

std::unique_ptr<ScopedMount> ScopedMount::tmpfs(const std::string& dir, const std::string& size) {
    if (!run("mount -t tmpfs -o size=" + size + ",mode=0755 tmpfs '" + dir + "'")) return nullptr;
    return std::unique_ptr<ScopedMount>(new ScopedMount(dir));
}

std::unique_ptr<ScopedMount> ScopedMount::readOnly(const std::string& dir) {
    // Binding the folder onto itself makes it a mount point of its own, so the remount below turns
    // just this view read-only and not the file system beneath.
    if (!run("mount --bind '" + dir + "' '" + dir + "'")) return nullptr;
    // Owned before the second step, so a failed remount undoes the bind through the destructor.
    std::unique_ptr<ScopedMount> m(new ScopedMount(dir));
    if (!run("mount -o remount,bind,ro '" + dir + "'")) return nullptr;
    return m;
}

ScopedMount::~ScopedMount() { release(); }

bool ScopedMount::resize(const std::string& size) {
    return !dir_.empty() && run("mount -o remount,size=" + size + " '" + dir_ + "'");
}

void ScopedMount::release() {
    if (!dir_.empty()) run("umount -l '" + dir_ + "'");
    // An empty dir_ marks the mount as released: a second release() does nothing and resize()
    // answers false.
    dir_.clear();
}

}  // namespace support
