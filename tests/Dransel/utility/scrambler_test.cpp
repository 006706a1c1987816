// Tests of the packet scrambler: layout and round trips against an independent model of
// the transform, bounds on short buffers, and the per-user key file under a temp HOME.
#include "libvelmora/utility/scrambler.hpp"

#include "support/TempDir.hpp"
#include "support/scrambler_peer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace u = libvelmora::utility;
using Table = std::array<unsigned char, 128>;
using Bytes = std::vector<unsigned char>;

char* chars(Bytes& b) { return reinterpret_cast<char*>(b.data()); }

// The process's key table, read back through the transform: with a zero random word and
// key index 0, a zero body of 128 bytes comes out as the table itself.
Table table() {
    Bytes p(132, 0);
    p[2] = 0x01;
    EXPECT_EQ(u::xxcrypt(chars(p), 132), 132);
    Table t;
    std::memcpy(t.data(), p.data() + 4, t.size());
    return t;
}

// The transform as documented, written independently of the engine's code.
Bytes model_scramble(Bytes p, Table const& key) {
    int const len = p[3];
    int const k = p[2] >> 4;
    int const body = len - 4;
    for (int j = 0; j < body; ++j) {
        unsigned char m = key[std::size_t((8 * k + j) % 128)];
        if (j < body / 4 * 4) m ^= p[std::size_t(j % 2)];
        p[std::size_t(4 + j)] ^= m;
    }
    return p;
}

class Scrambler : public ::testing::Test {
protected:
    void SetUp() override { u::scrambler_peer::forget_keys(); }
    void TearDown() override { u::scrambler_peer::forget_keys(); }

    std::string key_path() const { return home.path() + "/Documents/.kxkernel_token_key"; }

    support::TempHome home;
    std::mt19937 rng{12345};
};

TEST_F(Scrambler, RoundTripsEveryLengthAndMatchesTheLayout) {
    std::set<int> words;
    for (int len = 4; len <= 255; ++len) {
        for (int buf_len : {len, 255}) {
            Bytes clear(256, 0);
            for (auto& b : clear) b = static_cast<unsigned char>(rng());
            clear[3] = static_cast<unsigned char>(len);
            Bytes p = clear;

            ASSERT_EQ(u::encrypt(chars(p), buf_len), len);
            EXPECT_EQ(p[2], 0x11) << len;  // key index 1, version 1
            words.insert(p[0] | p[1] << 8);

            // Independent check of the scrambled bytes: header byte 3 and the body.
            Table const key = table();
            Bytes expected = clear;
            expected[0] = p[0];
            expected[1] = p[1];
            expected[2] = 0x11;
            expected = model_scramble(expected, key);
            expected[3] = static_cast<unsigned char>(len ^ key[8]);
            ASSERT_EQ(p, expected) << "length " << len;

            ASSERT_EQ(u::decrypt(chars(p), buf_len), len);
            EXPECT_EQ(p[3], len);
            EXPECT_TRUE(std::equal(p.begin() + 3, p.end(), clear.begin() + 3)) << len;
        }
    }
    // The random word is drawn per packet.
    EXPECT_GT(words.size(), 100u);
}

TEST_F(Scrambler, ShortBodyIgnoresTheRandomWord) {
    // Length 7: three body bytes, no whole group, so only the key applies.
    Bytes a = {0x34, 0x12, 0x11, 7, 'a', 'b', 'c'};
    Bytes b = {0xCD, 0xAB, 0x11, 7, 'a', 'b', 'c'};
    EXPECT_EQ(u::xxcrypt(chars(a), 7), 7);
    EXPECT_EQ(u::xxcrypt(chars(b), 7), 7);
    EXPECT_TRUE(std::equal(a.begin() + 4, a.end(), b.begin() + 4));

    Table const key = table();
    Bytes c = {0, 0, 0, 7, 'a', 'b', 'c'};
    ASSERT_EQ(u::encrypt(chars(c), 7), 7);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c[std::size_t(4 + j)], ("abc"[j] ^ key[std::size_t(8 + j)]) & 0xFF);
}

TEST_F(Scrambler, KeyIndexFifteenWrapsToTheTableStart) {
    Table const key = table();
    int const len = 24;
    Bytes clear(len, 0);
    for (int j = 4; j < len; ++j) clear[std::size_t(j)] = static_cast<unsigned char>(j * 7);
    clear[0] = 0;
    clear[1] = 0;
    clear[2] = 0xF1;

    Bytes p = clear;
    EXPECT_EQ(u::xxcrypt(chars(p), len), len);
    for (int j = 0; j < len - 4; ++j)
        EXPECT_EQ(p[std::size_t(4 + j)] ^ clear[std::size_t(4 + j)], key[std::size_t((120 + j) % 128)]) << j;
    EXPECT_EQ(p[4 + 8] ^ clear[4 + 8], key[0]);

    // A packet written with key index 15 unscrambles with decrypt.
    p[3] = static_cast<unsigned char>(len ^ key[120]);
    ASSERT_EQ(u::decrypt(chars(p), len), len);
    clear[3] = len;
    EXPECT_EQ(p, clear);
}

TEST_F(Scrambler, RefusesLengthsBeyondTheBuffer) {
    Bytes p(256);
    for (auto& b : p) b = static_cast<unsigned char>(rng());
    p[3] = 200;
    Bytes const before = p;
    EXPECT_EQ(u::encrypt(chars(p), 100), 0);
    EXPECT_EQ(p, before);

    // decrypt: the length is checked after unmasking; the body stays untouched.
    Table const key = table();
    p[2] = 0x11;
    p[3] = static_cast<unsigned char>(200 ^ key[8]);
    Bytes const masked = p;
    EXPECT_EQ(u::decrypt(chars(p), 100), 0);
    EXPECT_TRUE(std::equal(p.begin() + 4, p.end(), masked.begin() + 4));

    // A wrong version nibble changes nothing.
    p = masked;
    p[2] = 0x12;
    Bytes const wrong_version = p;
    EXPECT_EQ(u::decrypt(chars(p), 256), 0);
    EXPECT_EQ(p, wrong_version);
}

TEST_F(Scrambler, ShortBuffersGiveZero) {
    // Exactly-sized heap buffers so any read past the end is caught by the sanitizer.
    for (int n = 0; n < 8; ++n) {
        std::vector<char> buf(std::size_t(n), '\x11');
        char* p = n ? buf.data() : nullptr;
        if (n < 4) {
            EXPECT_EQ(u::encrypt(p, n), 0) << n;
            EXPECT_EQ(u::decrypt(p, n), 0) << n;
        }
        EXPECT_EQ(u::get_len(p, n), 0u) << n;
        EXPECT_EQ(buf, std::vector<char>(std::size_t(n), '\x11'));
    }
    // A length byte below 4 leaves the body alone and is still returned.
    Bytes p = {0, 0, 0, 2};
    EXPECT_EQ(u::encrypt(chars(p), 4), 2);
    EXPECT_EQ(u::decrypt(chars(p), 4), 2);
    EXPECT_EQ(p[3], 2);
}

TEST_F(Scrambler, GetLenReadsTheInnerLength) {
    Bytes p = {0, 0, 0, 12, 0x00, 0x00, 0x00, 0x10, 'a', 'b', 'c', 'd'};
    ASSERT_EQ(u::encrypt(chars(p), 12), 12);
    Bytes const scrambled = p;
    EXPECT_EQ(u::get_len(chars(p), 12), 16u);
    EXPECT_EQ(u::get_len(chars(p), 8), 16u);
    EXPECT_EQ(p, scrambled);

    // The token's shape: the body starts with the packet length itself.
    Bytes token(29, 'x');
    token[3] = 29;
    token[4] = token[5] = token[6] = 0;
    token[7] = 29;
    ASSERT_EQ(u::encrypt(chars(token), 29), 29);
    EXPECT_EQ(u::get_len(chars(token), 29), 29u);
}

TEST_F(Scrambler, KeyFileIsPrivateAndReused) {
    EXPECT_EQ(u::create_keys(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 128);

    Table const first = table();
    std::string const file = support::readFile(key_path());
    EXPECT_EQ(file, std::string(reinterpret_cast<char const*>(first.data()), 128));
    EXPECT_NE(first, Table{});

    // No temp files are left behind.
    int entries = 0;
    for (auto const& e : std::filesystem::directory_iterator(home.path() + "/Documents")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    u::scrambler_peer::forget_keys();
    EXPECT_EQ(table(), first);
}

TEST_F(Scrambler, ExistingKeyFileIsUsed) {
    std::filesystem::create_directories(home.path() + "/Documents");
    std::string bytes(128, '\0');
    for (int i = 0; i < 128; ++i) bytes[std::size_t(i)] = static_cast<char>(i * 3 + 1);
    support::writeFile(key_path(), bytes);
    ::chmod(key_path().c_str(), 0644);

    Table const t = table();
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(t.data()), 128), bytes);
    // A key file others could read is narrowed to the user.
    struct stat st {};
    ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Scrambler, DamagedKeyFileIsReplaced) {
    std::filesystem::create_directories(home.path() + "/Documents");
    support::writeFile(key_path(), "short");
    Table const t = table();
    EXPECT_EQ(support::readFile(key_path()), std::string(reinterpret_cast<char const*>(t.data()), 128));
    struct stat st {};
    ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Scrambler, UnwritableKeyFileKeepsATableInMemory) {
    // A folder in the key file's place can be neither read nor replaced (even by root).
    std::filesystem::create_directories(key_path());
    Table const t = table();
    EXPECT_NE(t, Table{});
    Bytes p(40, 'q');
    p[3] = 40;
    ASSERT_EQ(u::encrypt(chars(p), 40), 40);
    ASSERT_EQ(u::decrypt(chars(p), 40), 40);
    EXPECT_TRUE(std::all_of(p.begin() + 4, p.end(), [](unsigned char c) { return c == 'q'; }));
    EXPECT_TRUE(std::filesystem::is_directory(key_path()));

    // Nothing shared: the next process (here: after a reset) draws another table.
    u::scrambler_peer::forget_keys();
    EXPECT_NE(table(), t);
}

TEST_F(Scrambler, ConcurrentFirstCallersShareOneTable) {
    constexpr int threads = 8;
    std::vector<Table> seen(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&seen, i] { seen[std::size_t(i)] = table(); });
    for (auto& t : pool) t.join();
    for (auto const& t : seen) EXPECT_EQ(t, seen[0]);
    EXPECT_EQ(support::readFile(key_path()), std::string(reinterpret_cast<char const*>(seen[0].data()), 128));
}

TEST_F(Scrambler, ProcessesStartingTogetherShareOneTable) {
    // Several processes race to create the key file; all must end with the file's table.
    constexpr int children = 6;
    int fds[children][2];
    pid_t pids[children];
    for (int i = 0; i < children; ++i) {
        ASSERT_EQ(::pipe(fds[i]), 0);
        pids[i] = ::fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            ::close(fds[i][0]);
            Table const t = table();
            ssize_t const n = ::write(fds[i][1], t.data(), t.size());
            ::_exit(n == 128 ? 0 : 1);
        }
        ::close(fds[i][1]);
    }
    std::vector<Table> seen(children);
    for (int i = 0; i < children; ++i) {
        std::size_t got = 0;
        while (got < 128) {
            ssize_t n = ::read(fds[i][0], seen[std::size_t(i)].data() + got, 128 - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        ::close(fds[i][0]);
        int status = 0;
        ::waitpid(pids[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(got, 128u);
    }
    std::string const file = support::readFile(key_path());
    for (auto const& t : seen) EXPECT_EQ(std::string(reinterpret_cast<char const*>(t.data()), 128), file);
    // And this process, loading later, agrees.
    EXPECT_EQ(table(), seen[0]);
}

} // namespace
