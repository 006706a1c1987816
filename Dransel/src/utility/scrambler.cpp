// The packet scrambler and the per-user key file behind it.
//
// Packet layout (L = packet length in bytes, header included, at most 255):
//
//   offset  size   content                                             scrambled
//   0       2      random word (low 16 bits of random()), host order    no
//   2       1      low nibble: version, always 1                        no
//                  high nibble: key index k (0-15); the writer uses 1
//   3       1      L XOR key byte 8k (the first byte of key row k)       yes
//   4       L - 4  body                                                 yes
//
// Body transform, for the body byte at offset j (0 .. L-5) from byte 4:
//   - XOR key byte (8k + j) mod 128 (the key runs on from row k, wrapping 127 -> 0);
//   - when j lies in a whole 4-byte group (j < 4 * floor((L - 4) / 4)), also XOR
//     header byte 0 for even j and header byte 1 for odd j;
//   - the last (L - 4) mod 4 bytes get the key byte only.
// The transform is its own inverse.
//
// Key file: "$HOME/Documents/.kxkernel_token_key", exactly 128 raw bytes (the table,
// row k at byte 8k), mode 0600, owned by the user. Written once, atomically: a temp
// file in the same folder, fsync, then a rename that does not replace, so that clients
// starting together end with the one table that won.
#include "libvelmora/utility/scrambler.hpp"

#include "libvelmora/utility/random.hpp"

#include "base/LogLine.hpp"
#include "base/StandardFolders.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace libvelmora::utility {

namespace {

constexpr int key_size = scrambler_keys::size;
constexpr char key_file_name[] = ".kxkernel_token_key";

// Reads a usable key file: a regular file owned by this user, exactly key_size bytes.
// A key file that others may read is narrowed to 0600 before it is used.
bool read_key_file(std::string const& path, unsigned char* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == key_size &&
              st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) ::fchmod(fd, S_IRUSR | S_IWUSR);
    int got = 0;
    while (ok && got < key_size) {
        ssize_t n = ::read(fd, out + got, std::size_t(key_size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else got += int(n);
    }
    ::close(fd);
    return ok;
}

bool write_all(int fd, unsigned char const* data, int len) {
    int done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, data + done, std::size_t(len - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += int(n);
    }
    return true;
}

void sync_folder(std::string const& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Makes `key` the table of this process, sharing it through the key file in `dir`.
// Ends with the key file's table when another client published one first.
// True when the key file now holds `key`.
bool publish_or_adopt(std::string const& dir, std::string const& path, unsigned char* key) {
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) return false;
    bool written = write_all(fd, key, key_size) && ::fsync(fd) == 0;
    written = (::close(fd) == 0) && written;
    if (!written) {
        ::unlink(name.data());
        return false;
    }

    if (::renameat2(AT_FDCWD, name.data(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        sync_folder(dir);
        return true;
    }
    if (errno == EEXIST) {
        // Another client got there first: its table wins if the file is usable.
        unsigned char theirs[key_size];
        if (read_key_file(path, theirs)) {
            ::unlink(name.data());
            std::memcpy(key, theirs, key_size);
            return true;
        }
    }
    // An unusable file is in the way, or the file system cannot refuse to replace.
    if (::rename(name.data(), path.c_str()) == 0) {
        sync_folder(dir);
        return true;
    }
    ::unlink(name.data());
    return false;
}

// The body transform over bytes 4 .. len-1 (see the layout above).
void transform(unsigned char const* key, unsigned char* p, int len) {
    if (len < 4) return;
    int const k = p[2] >> 4;
    int const body = len - 4;
    int const whole = body / 4 * 4;
    for (int j = 0; j < body; ++j) {
        unsigned char mask = key[(8 * k + j) % key_size];
        if (j < whole) mask ^= p[j & 1];
        p[4 + j] ^= mask;
    }
}

} // namespace

// The table and its fill flag; the lock serialises the first filling.
unsigned char scrambler_keys::bytes_[scrambler_keys::size];
std::atomic<bool> scrambler_keys::created_{false};
// Whether the table is the one in the key file (read from it or stored in it), so that
// other processes of this user share it.
std::atomic<bool> scrambler_keys::shared_{false};
std::mutex scrambler_keys::lock_;

void scrambler_keys::fill() {
    unsigned char key[key_size];
    try {
        std::string const dir = platform::StandardFolders::documents();
        std::string const path = dir + "/" + key_file_name;
        if (read_key_file(path, key)) {
            std::memcpy(bytes_, key, key_size);
            shared_.store(true);
            return;
        }
        secure_random_bytes(key, key_size);
        shared_.store(publish_or_adopt(dir, path, key));
    } catch (std::exception const& e) {
        // Out of memory while building a path: keep a table for this process alone.
        platform::logFailure("utility", "scrambler", "the shared key is not read", e);
        secure_random_bytes(key, key_size);
    }
    std::memcpy(bytes_, key, key_size);
}

unsigned char const* scrambler_keys::ready() {
    if (created_.load(std::memory_order_acquire)) return bytes_;
    std::lock_guard<std::mutex> hold(lock_);
    if (!created_.load(std::memory_order_relaxed)) {
        fill();
        created_.store(true, std::memory_order_release);
    }
    return bytes_;
}

int create_keys() {
    scrambler_keys::ready();
    return 0;
}

bool keys_shared() {
    scrambler_keys::ready();
    return scrambler_keys::shared();
}

int xxcrypt(char* p, int len) {
    transform(scrambler_keys::ready(), reinterpret_cast<unsigned char*>(p), len);
    return len & 0xFF;
}

int encrypt(char* packet, int buf_len) {
    if (packet == nullptr || buf_len < 4) return 0;
    unsigned char const* key = scrambler_keys::ready();
    auto* p = reinterpret_cast<unsigned char*>(packet);
    int const len = p[3];
    if (len > buf_len) return 0;

    std::uint16_t const word = static_cast<std::uint16_t>(random() & 0xFFFF);
    std::memcpy(p, &word, sizeof word);
    p[2] = static_cast<unsigned char>(0x10 | 0x01);  // key index 1, version 1
    p[3] = static_cast<unsigned char>(len ^ key[8]);
    transform(key, p, len);
    return len;
}

int decrypt(char* packet, int buf_len) {
    if (packet == nullptr || buf_len < 4) return 0;
    unsigned char const* key = scrambler_keys::ready();
    auto* p = reinterpret_cast<unsigned char*>(packet);
    if ((p[2] & 0x0F) != 1) return 0;
    int const k = p[2] >> 4;
    int const len = p[3] ^ key[8 * k];
    p[3] = static_cast<unsigned char>(len);
    if (len > buf_len) return 0;
    transform(key, p, len);
    return len;
}

std::uint32_t get_len(char const* packet, int buf_len) {
    if (packet == nullptr || buf_len < 8) return 0;
    unsigned char const* key = scrambler_keys::ready();
    unsigned char copy[8];
    std::memcpy(copy, packet, sizeof copy);
    transform(key, copy, 8);
    return (std::uint32_t(copy[4]) << 24) | (std::uint32_t(copy[5]) << 16) |
           (std::uint32_t(copy[6]) << 8) | std::uint32_t(copy[7]);
}

} // namespace libvelmora::utility
