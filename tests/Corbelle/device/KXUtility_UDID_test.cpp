// The device identifier: healing between the four holders, the first run, the cache,
// a new process finding the same identifier, and bad stored data read as absent.
#include "Corbelle/device/KXUtility_UDID.hpp"

#include "Corbelle/device/KXqudid.hpp"
#include "base/Clock.hpp"
#include "base/PrivateStore.hpp"
#include "base/UserDefaults.hpp"
#include "support/TempDir.hpp"
#include "KXUtility_UDID_peer.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using corbelle::KXUtility_UDID;
using corbelle::KXUtility_UDID_peer;
using platform::JsonValue;

namespace {

// A and B have the stored form of an identifier, 64 upper-case hexadecimal digits. They differ
// from the first character on, so the answer of udid() tells which holder it was taken from.
const std::string A(64, 'A');
const std::string B = std::string(32, '0') + std::string(32, 'F');

// The last two states put data in a holder that must still read as nothing: PlainString has the
// right digits in the wrong shape, Malformed has a fault in the digits or in the JSON around them.
enum class Held { Absent, A, B, PlainString, Malformed };

const char* name(Held h) {
    switch (h) {
    case Held::Absent: return "absent";
    case Held::A: return "A";
    case Held::B: return "B";
    case Held::PlainString: return "plain";
    case Held::Malformed: return "malformed";
    }
    return "?";
}

// What a correct read of a holder in this state gives. PlainString maps to nullopt although its
// text is A, because only a dictionary with the holder's key counts.
std::optional<std::string> valueOf(Held h) {
    if (h == Held::A) return A;
    if (h == Held::B) return B;
    return std::nullopt;
}

// The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0600
// fails on those too. When stat fails, the failure is recorded and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class UdidTest : public ::testing::Test {
protected:
    // All tests of the program share one session cache, so it is emptied before each test.
    // Otherwise udid() could answer with the identifier of the test before and not look at the
    // stores.
    void SetUp() override {
        KXUtility_UDID_peer::useStores(defaults.get(), &pasteboard);
        KXUtility_UDID_peer::resetSessionCache();
    }
    // This runs before the fixture's members are destroyed. Without the nulls the utility would
    // keep pointers to stores that are gone.
    void TearDown() override {
        KXUtility_UDID_peer::useStores(nullptr, nullptr);
        KXUtility_UDID_peer::resetSessionCache();
    }

    // Puts a holder's state in place: the user-defaults key (current or second) or the
    // private-store type.
    void putDefaults(const std::string& key, Held h) {
        // Each branch settles the holder completely, whatever it held before, so the healing table
        // can step from one combination to the next without emptying the stores.
        switch (h) {
        case Held::Absent: defaults->remove(key); break;
        case Held::A:
        case Held::B: defaults->set(key, JsonValue(JsonValue::Object{{key, *valueOf(h)}})); break;
        case Held::PlainString: defaults->set(key, A); break;
        case Held::Malformed: // lower-case digits: not an identifier
            defaults->set(key, JsonValue(JsonValue::Object{{key, std::string(64, 'a')}}));
            break;
        }
    }
    void putPasteboard(const std::string& type, const std::string& key, Held h) {
        switch (h) {
        case Held::Absent: pasteboard.remove(type); break;
        case Held::A:
        case Held::B: pasteboard.setData(type, JsonValue(JsonValue::Object{{key, *valueOf(h)}}).write()); break;
        // The added quotes make this a valid JSON document whose top value is a string, so it
        // parses and has to be refused for its shape.
        case Held::PlainString: pasteboard.setData(type, "\"" + A + "\""); break;
        // The text stops before the closing quote and brace, so here it is the parse that fails.
        // The user-defaults variant has valid JSON with lower-case digits instead.
        case Held::Malformed: pasteboard.setData(type, "{\"" + key + "\": \"" + A); break;
        }
    }
    // Missing bytes and bytes that do not parse both give nullopt. Comparing the parsed value
    // keeps the checks free of the spacing the writer chose.
    std::optional<JsonValue> pasteboardJson(const std::string& type) {
        const auto bytes = pasteboard.data(type);
        return bytes ? JsonValue::parse(*bytes) : std::nullopt;
    }

    // The holders on the memory file system when there is one: the healing table writes
    // thousands of small files, and each write waits for the disk otherwise.
    static std::optional<std::string> memoryFolder() {
        // Without a writable /dev/shm the present TMPDIR is handed back, or nullopt if there is
        // none.
        if (::access("/dev/shm", W_OK) == 0) return std::string("/dev/shm");
        const char* tmp = std::getenv("TMPDIR");
        return tmp ? std::optional<std::string>(tmp) : std::nullopt;
    }
    // The order of these members matters: TMPDIR is set before the temporary home is made, and the
    // home exists before the two stores below ask for their standard paths. Destruction goes the
    // other way round.
    support::ScopedEnv tmpdir{"TMPDIR", memoryFolder()};
    support::TempHome home;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(platform::UserDefaults::standardPath());
    platform::PrivateStore pasteboard{platform::PrivateStore::generalFolder()};
};

JsonValue dictionary(const std::string& key, const std::string& value) {
    return JsonValue(JsonValue::Object{{key, value}});
}

} // namespace

// Five states in four holders make 625 rounds over the same two stores. Each round sets all four
// holders, so nothing carries over but the session cache, which is reset separately.
TEST_F(UdidTest, HealsEveryCombinationOfTheFourHolders) {
    const Held states[] = {Held::Absent, Held::A, Held::B, Held::PlainString, Held::Malformed};
    for (Held current : states)
        for (Held second : states)
            for (Held sysCurrent : states)
                for (Held sysSecond : states) {
                    SCOPED_TRACE(std::string("defaults ") + name(current) + "/" + name(second) + ", pasteboard " +
                                 name(sysCurrent) + "/" + name(sysSecond));
                    putDefaults("VelmoraUDID", current);
                    putDefaults("VelmoraUDID26", second);
                    putPasteboard("org.VelmoraUDID", "VelmoraUDID", sysCurrent);
                    putPasteboard("org.VelmoraUDID26", "VelmoraUDID26", sysSecond);
                    // Both copies are taken before udid() runs and compared as they are, so even
                    // unreadable contents of a second holder must survive the healing.
                    const auto secondDefaults = defaults->object("VelmoraUDID26");
                    const auto secondPasteboard = pasteboard.data("org.VelmoraUDID26");
                    // Without this the second round would get the first round's identifier from
                    // the cache and test nothing.
                    KXUtility_UDID_peer::resetSessionCache();

                    // In each store a second copy that differs from the current one wins;
                    // the user defaults win over the pasteboard; with neither, a new one.
                    auto pick = [](Held c, Held s) { return valueOf(s) && valueOf(s) != valueOf(c) ? valueOf(s) : valueOf(c); };
                    // Traced through pick: A with second B gives B, Absent with second A gives A,
                    // and A with second Malformed gives A, because an empty second value fails the
                    // first condition.
                    const auto local = pick(current, second);
                    const auto system = pick(sysCurrent, sysSecond);
                    const std::string id = KXUtility_UDID::udid();
                    // The order of the branches is the priority between stores. With defaults
                    // Absent/Malformed and pasteboard A/B, local is empty and system is B, so B is
                    // expected.
                    if (local) {
                        EXPECT_EQ(id, *local);
                    } else if (system) {
                        EXPECT_EQ(id, *system);
                    } else {
                        EXPECT_TRUE(KXUtility_UDID::isWellFormed(id));
                        // A appears in PlainString and in the cut-off pasteboard text, so getting
                        // it here would mean that a holder to be refused was read after all.
                        EXPECT_NE(id, A);
                        EXPECT_NE(id, B);
                    }
                    // Afterwards both current holders carry the answer; the second ones are untouched.
                    EXPECT_EQ(defaults->object("VelmoraUDID"), dictionary("VelmoraUDID", id));
                    EXPECT_EQ(pasteboardJson("org.VelmoraUDID"), dictionary("VelmoraUDID", id));
                    EXPECT_EQ(defaults->object("VelmoraUDID26"), secondDefaults);
                    EXPECT_EQ(pasteboard.data("org.VelmoraUDID26"), secondPasteboard);
                    // Stops at the first bad combination, whose trace names the four states,
                    // instead of repeating one fault over hundreds of rounds.
                    if (HasFailure()) return;
                }
}

// The steps build on one another: the A healed into the pasteboard in the first is what the second
// brings back.
TEST_F(UdidTest, TheNamedCasesOfHealing) {
    // A pasteboard copy from another installation is overwritten by the user defaults.
    putDefaults("VelmoraUDID", Held::A);
    putPasteboard("org.VelmoraUDID", "VelmoraUDID", Held::B);
    EXPECT_EQ(KXUtility_UDID::udid(), A);
    EXPECT_EQ(KXUtility_UDID::getSysDeviceIdOnDefault(true), A);

    // With the user defaults deleted, the pasteboard copy comes back into them.
    KXUtility_UDID_peer::resetSessionCache();
    KXUtility_UDID::removeLocalDeviceIdForKey("VelmoraUDID");
    // Shows that the key is really gone before the healing, as the last check of this step would
    // otherwise pass on the old copy.
    EXPECT_FALSE(KXUtility_UDID::getLocalDeviceIdOnDefault(true));
    EXPECT_EQ(KXUtility_UDID::udid(), A);
    EXPECT_EQ(KXUtility_UDID::getLocalDeviceIdOnDefault(true), A);

    // resetSysUdid copies the user-defaults identifier out.
    putPasteboard("org.VelmoraUDID", "VelmoraUDID", Held::Absent);
    KXUtility_UDID::resetSysUdid();
    EXPECT_EQ(KXUtility_UDID::getSysDeviceId(), A);
    EXPECT_EQ(KXUtility_UDID::_getDictFromPasteboard(pasteboard), *dictionary("VelmoraUDID", A).objectValue());
}

TEST_F(UdidTest, BadStoredDataReadsAsAbsent) {
    // The blobs include a number in place of a string, a foreign key, 65 digits, 64 characters
    // ending in G, and 64 characters starting with a path. The explicit length 18 keeps the NUL,
    // which follows 17 visible characters.
    const std::vector<std::string> blobs = {
        "", "not json", "[]", "\"" + A + "\"", "{\"VelmoraUDID\": 5}", "{\"Other\": \"" + A + "\"}",
        "{\"VelmoraUDID\": \"" + A + "0\"}", "{\"VelmoraUDID\": \"" + A.substr(1) + "G\"}",
        "{\"VelmoraUDID\": \"../../" + A.substr(6) + "\"}", std::string("{\"VelmoraUDID\": \"\0", 18)};
    for (const auto& blob : blobs) {
        SCOPED_TRACE(blob);
        pasteboard.setData("org.VelmoraUDID", blob);
        EXPECT_FALSE(KXUtility_UDID::getSysDeviceIdOnDefault(true));
    }
    pasteboard.setData("org.VelmoraUDID", "not json");
    EXPECT_TRUE(KXUtility_UDID::getDictFromPasteboard(pasteboard, "org.VelmoraUDID").empty());
    // The element is a valid identifier, so only the array around it can be the reason for
    // refusing it.
    defaults->set("VelmoraUDID", JsonValue(JsonValue::Array{A}));
    EXPECT_FALSE(KXUtility_UDID::getLocalDeviceIdOnDefault(true));
}

// The temporary home starts with both stores empty, so the first udid() has to make an identifier.
TEST_F(UdidTest, AFirstRunWritesBothHoldersPrivatelyAndLaterCallsUseTheCache) {
    const std::string id = KXUtility_UDID::udid();
    ASSERT_TRUE(KXUtility_UDID::isWellFormed(id)) << id;
    const std::string defaultsFile = defaults->path();
    const std::string pasteboardFile = platform::PrivateStore::generalFolder() + "/org.VelmoraUDID";
    EXPECT_EQ(modeOf(defaultsFile), 0600u);
    EXPECT_EQ(modeOf(pasteboardFile), 0600u);
    // The defaults file is only searched for the digits, while the pasteboard file must hold
    // exactly the dictionary.
    EXPECT_NE(support::readFile(defaultsFile).find(id), std::string::npos);
    EXPECT_EQ(JsonValue::parse(support::readFile(pasteboardFile)), dictionary("VelmoraUDID", id));

    // The identifier is a valid record made now.
    std::uint8_t record[32];
    // Sixty-four digits fill the 32 bytes. The assertion stops the test here, since the checks
    // below would read an unfilled record.
    ASSERT_EQ(corbelle::hexstr2byte(record, id.c_str(), 64), 0);
    EXPECT_EQ(corbelle::KXqudid::checkValid(record), 0);
    corbelle::KXqudid::qudid_t fields;
    corbelle::KXqudid::decode(record, &fields);
    EXPECT_EQ(fields.kind, 1);
    EXPECT_EQ(fields.value, 0);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Five seconds allow for the time between making the identifier and reading the clock here.
    EXPECT_NEAR(static_cast<double>(fields.time), static_cast<double>(now), 5.0);
    for (unsigned char c : fields.text) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << c;

    // Later calls neither read nor write the holders.
    std::filesystem::remove(defaultsFile);
    std::filesystem::remove(pasteboardFile);
    // A call that wrote to the holders would bring the files back, which the two checks below
    // would notice.
    EXPECT_EQ(KXUtility_UDID::udid(), id);
    EXPECT_EQ(KXUtility_UDID::valueWithError(nullptr), id);
    EXPECT_FALSE(std::filesystem::exists(defaultsFile));
    EXPECT_FALSE(std::filesystem::exists(pasteboardFile));
}

TEST_F(UdidTest, ConcurrentFirstCallsAgreeOnOneIdentifier) {
    // The vector has its full size before any thread starts, so each thread writes to a string of
    // its own that does not move, and no lock is needed.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = KXUtility_UDID::udid(); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    // The stored identifier must agree as well, or a later process would report another one than
    // these threads did.
    EXPECT_EQ(KXUtility_UDID::getSysDeviceIdOnDefault(true), seen[0]);
}

// The virtual clock stands still between the two calls, so both identifiers carry the same time,
// and only their text is left to tell them apart.
TEST_F(UdidTest, FreshIdentifiersOfOneSecondDifferInTheirDigest) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    const std::string a = KXUtility_UDID::generateFreshDeviceId();
    const std::string b = KXUtility_UDID::generateFreshDeviceId();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 4), b.substr(0, 4)); // the same random word
    std::uint8_t ra[32], rb[32];
    corbelle::hexstr2byte(ra, a.c_str(), 64);
    corbelle::hexstr2byte(rb, b.c_str(), 64);
    corbelle::KXqudid::qudid_t fa, fb;
    corbelle::KXqudid::decode(ra, &fa);
    corbelle::KXqudid::decode(rb, &fb);
    EXPECT_EQ(fa.time, fb.time);
    EXPECT_NE(fa.text, fb.text);
}

namespace {

// readlink adds no terminating NUL, so the length comes from its result. A failure gives an empty
// path.
std::string selfPath() {
    char buf[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The identifier that a new process of this program, under the current HOME, reports.
std::string identifierOfAChildProcess() {
    int rc = 0;
    // The variable sends the new process into the child branch of the test; without it the child
    // would start children of its own. The quotes allow spaces in the path, and error output is
    // joined in for the failure message.
    const std::string out = support::runCommand("VELMORA_UDID_CHILD=1 '" + selfPath() +
                                                "' --gtest_filter=UdidProcess.ANewProcessFindsTheSameIdentifier 2>&1",
                                                &rc);
    EXPECT_EQ(rc, 0) << out;
    const auto at = out.find("qudid=");
    // The marker has six characters and the identifier the 64 after them. The test framework
    // prints lines of its own around it, hence the search.
    return at == std::string::npos ? std::string() : out.substr(at + 6, 64);
}

} // namespace

// A plain TEST without the fixture, because the child must use the stores the utility picks by
// itself. The parent does not call udid(), so each answer comes from a process with an empty
// cache.
TEST(UdidProcess, ANewProcessFindsTheSameIdentifier) {
    if (std::getenv("VELMORA_UDID_CHILD")) { // the child: the real holders, as the application uses them
        std::printf("qudid=%s\n", KXUtility_UDID::udid().c_str());
        return;
    }
    support::TempHome home;
    const std::string first = identifierOfAChildProcess();
    ASSERT_TRUE(KXUtility_UDID::isWellFormed(first)) << first;
    EXPECT_EQ(identifierOfAChildProcess(), first);
    // Losing the user defaults: the pasteboard copy brings the identifier back.
    std::filesystem::remove(platform::UserDefaults::standardPath());
    // This run also has to write the user defaults again, because the next step deletes the
    // pasteboard copy and leaves them as the only source.
    EXPECT_EQ(identifierOfAChildProcess(), first);
    // Losing the pasteboard copy: the user defaults keep it.
    std::filesystem::remove(platform::PrivateStore::generalFolder() + "/org.VelmoraUDID");
    EXPECT_EQ(identifierOfAChildProcess(), first);
    EXPECT_TRUE(std::filesystem::exists(platform::PrivateStore::generalFolder() + "/org.VelmoraUDID"));
}
