// The file code: one bounded read and its SHA-1.
#include "Brivano/classes/UI/Player/ZelPlayerCalculateFileId.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::string ZelPlayerCalculateFileId::calculateFileId() const {
    if (!filePath) return {};
    const int fd = ::open(filePath->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string data(kCodeBytes, '\0');
    std::size_t got = 0;
    bool failed = false;
    // One read asks for the whole mebibyte; a short read (a pipe, a signal) goes on.
    while (got < kCodeBytes) {
        const ssize_t n = ::read(fd, data.data() + got, kCodeBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (failed) return {}; // a folder, say: no data to hash
    data.resize(got);
    return sha1(data);
}

std::string ZelPlayerCalculateFileId::sha1(std::string_view data) {
    Poco::SHA1Engine engine;
    engine.update(data.data(), unsigned(data.size()));
    return Poco::DigestEngine::digestToHex(engine.digest());
}
