// The ini store: reading rules, integer and text reads, refused writes, the save
// layout, saves that keep what the file gained after it was read and the file's own
// text, link and mode, and saves that fail or are cut short leaving the old file whole.
#include "libvelmora/logger/profile.hpp"

#include "support/LineRecorder.hpp"

#include "fresh_process.hpp"
#include "support/TempDir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using libvelmora::logger::profile_imp;
namespace fs = std::filesystem;

// Checks the ini store through the real file in a temporary home. A store reads the file when it
// is constructed, answers reads from memory, collects its own changes, and at save() merges them
// into the text the file has by then, going through a temporary file. The tests therefore follow
// one order: write the file, construct the store, possibly change the file behind its back, write
// to the store, save, and compare bytes. Later tests make the save fail, kill it midway or run it
// beside other writers, and check that the old file or the pending changes survive.
std::map<std::string, std::string> dump(profile_imp const& store) { return store.entries(); }

// The test framework builds a new fixture for each test, so each one starts with an empty home.
// The Documents folder is not created up front, because some tests need it to be missing.
class ProfileStore : public ::testing::Test {
protected:
    std::string documents() const { return home_.path() + "/Documents"; }
    std::string ini() const { return documents() + "/kxkernel.ini"; }

    void write_ini(std::string const& text) {
        fs::create_directories(documents());
        support::writeFile(ini(), text);
    }

    // Names of leftover temporary files beside the ini file.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        // directory_iterator throws on a folder that does not exist, and a test may ask before
        // anything was saved.
        if (!fs::exists(documents())) return out;
        for (auto const& e : fs::directory_iterator(documents())) {
            std::string const name = e.path().filename().string();
            // The random part of the name is unknown, so only its beginning is compared. Saves are
            // expected to leave none of these behind, whether they succeed or fail.
            if (name.rfind("kxkernel.ini.tmp-", 0) == 0) out.push_back(name);
        }
        return out;
    }

    // Holds the folder that all paths above are built from; it must outlive the stores, which the
    // tests create as locals.
    support::TempHome home_;
};

// Each row is one reading rule. The map shows what the store holds: the section, a dot and the
// name, or the bare name for a key before any header.
TEST_F(ProfileStore, ReadsFileTextByTheIniRules) {
    using entries = std::map<std::string, std::string>;
    struct row {
        char const* name;
        std::string text;
        entries expected;
    };
    // Some results are easy to misjudge. Text after a header's closing bracket is read as a key
    // line. A repeated key keeps the spelling it had first and takes the later value. A byte-order
    // mark stops the first line from starting with a bracket, so the line becomes a key without a
    // value and the keys after it belong to no section.
    std::vector<row> const rows{
        {"empty file", "", {}},
        {"comments and blank lines", "; a comment\n\n   \t\n;another\n", {}},
        {"blanks around name and value", "[participation]\n   max_active_task_count  =  48  \n",
         {{"participation.max_active_task_count", "48"}}},
        {"value keeps further '='", "[participation]\na=b=c\n", {{"participation.a", "b=c"}}},
        {"key without '='", "[participation]\nflag\n", {{"participation.flag", ""}}},
        {"empty name", "[participation]\n=5\n", {{"participation.", "5"}}},
        {"header with blanks", "[ participation ]\nx=1\n", {{"participation.x", "1"}}},
        {"header without bracket", "[participation\nx=1\n", {{"participation.x", "1"}}},
        {"key after header on one line", "[participation] x=1\n", {{"participation.x", "1"}}},
        {"CRLF line ends", "[participation]\r\na=1\r\nb=2\r\n",
         {{"participation.a", "1"}, {"participation.b", "2"}}},
        {"same key in another letter case", "[participation]\nenable_upnp=1\nEnable_UPnP=0\n",
         {{"participation.enable_upnp", "0"}}},
        {"';' line is a comment", "[participation]\n; enable_upnp=1\n", {}},
        {"'#' line is a key", "[participation]\n#enable_upnp=0\n", {{"participation.#enable_upnp", "0"}}},
        {"value keeps quotes, ';' and '#'", "[s]\nk = \"a b\" ; c # d \n", {{"s.k", "\"a b\" ; c # d"}}},
        {"keys before any header", "a=1\n[common]\nrevision=5\n", {{"a", "1"}, {"common.revision", "5"}}},
        {"name with a dot", "[a]\nb.c=1\n", {{"a.b.c", "1"}}},
        {"no line end at the end", "[p]\nk=v", {{"p.k", "v"}}},
        {"byte-order mark", "\xEF\xBB\xBF[participation]\nenable_upnp=0\n",
         {{"\xEF\xBB\xBF[participation]", ""}, {"enable_upnp", "0"}}},
    };
    for (auto const& r : rows) {
        write_ini(r.text);
        profile_imp store(L"kxkernel.ini");
        EXPECT_EQ(dump(store), r.expected) << r.name;
        // Reading must leave the store unmodified, or the next save would rewrite a file that
        // nobody changed.
        EXPECT_FALSE(store.modified()) << r.name;
    }
}

TEST_F(ProfileStore, ByteOrderMarkHidesTheFirstSection) {
    write_ini("\xEF\xBB\xBF[participation]\nenable_upnp=0\n");
    profile_imp store(L"kxkernel.ini");
    // The one-name form looks in "participation". Here the key ended up outside any section, so
    // the default 7 comes back and not the 0 in the file.
    EXPECT_EQ(store.lvalue_of(L"enable_upnp", 7), 7);
}

TEST_F(ProfileStore, ReadsIntegersOrTheDefault) {
    struct row {
        std::string text;
        int expected;
    };
    // The whole text has to be a number that fits an int. 2147483647 is the largest and is read,
    // one more gives the default, and "12abc" is not cut down to 12.
    std::vector<row> const rows{
        {"0x10", 16}, {"0X1f", 31}, {"-7", -7}, {"2147483647", 2147483647},
        {"12abc", 99}, {"", 99},      {"abc", 99}, {"2147483648", 99},
    };
    for (auto const& r : rows) {
        write_ini("[participation]\nn=" + r.text + "\n");
        profile_imp store(L"kxkernel.ini");
        EXPECT_EQ(store.lvalue_of(L"n", 99), r.expected) << "'" << r.text << "'";
    }
    // The file still holds the last row, so this asks for a key that is absent, not for one with a
    // bad value.
    profile_imp store(L"kxkernel.ini");
    EXPECT_EQ(store.lvalue_of(L"missing", -3), -3);
}

TEST_F(ProfileStore, AValueThatDoesNotReadIsLoggedOnceNotOncePerRead) {
    write_ini("[participation]\nn=abc\nm=12abc\nloop=${participation.loop}\nok=5\n");
    // The recorder exists before the store, so a line logged while the file is loaded would be
    // caught as well.
    libvelmora::logger::testing::line_recorder recorder;
    profile_imp store(L"kxkernel.ini");
    EXPECT_EQ(store.lvalue_of(L"ok", 99), 5);
    EXPECT_EQ(store.lvalue_of(L"missing", 99), 99);   // a missing key is no failure
    EXPECT_EQ(store.svalue_of(L"missing", L"d"), L"d");
    EXPECT_TRUE(recorder.lines().empty());
    // 200 failing reads of two keys must share a single line, otherwise a bad value that is read
    // often would flood the log.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(store.lvalue_of(L"n", 99), 99);
        EXPECT_EQ(store.lvalue_of(L"m", 99), 99);   // the same cause: no line of its own
    }
    EXPECT_EQ(store.svalue_of(L"loop", L"d"), L"d");
    auto const lines = recorder.lines();
    // One line comes from the integer reads and one from the text read, in the order in which they
    // first failed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, 7);   // "[kernel component]"
    EXPECT_THAT(lines[0].second, ::testing::StartsWith("|profile|lvalue_of|error=Poco::SyntaxException"));
    EXPECT_THAT(lines[0].second, ::testing::HasSubstr("abc"));
    EXPECT_THAT(lines[1].second, ::testing::StartsWith("|profile|svalue_of|error=Poco::"));
}

TEST_F(ProfileStore, ReadsTextWithReferencesOrTheDefault) {
    // Covers trimming, a reference to another key, a reference to itself and UTF-8 text. The
    // blanks around "spaced value" go while the one inside stays, and the reference picks up the
    // trimmed text.
    write_ini(
        "[participation]\nname=  spaced value \nref=${participation.name}!\nloop=${participation.loop}\n"
        "wide=\xE4\xBD\xA0\xE5\xA5\xBD\n[deployment]\nsettings_url=http://127.0.0.1:1/x\n");
    profile_imp store(L"kxkernel.ini");
    EXPECT_EQ(store.svalue_of(L"name", L"d"), L"spaced value");
    EXPECT_EQ(store.svalue_of(L"ref", L"d"), L"spaced value!");
    EXPECT_EQ(store.svalue_of(L"loop", L"d"), L"d");   // nests deeper than the base allows
    EXPECT_EQ(store.svalue_of(L"wide", L"d"), L"\u4f60\u597d");
    EXPECT_EQ(store.svalue_of(L"missing", L"d"), L"d");
    // A null default is allowed and reads as empty text.
    EXPECT_EQ(store.svalue_of(L"missing", nullptr), L"");
    EXPECT_EQ(store.svalue_of(L"deployment", L"settings_url", nullptr), L"http://127.0.0.1:1/x");
    EXPECT_EQ(store.svalue_of(L"settings_url", L"none"), L"none");   // not in "participation"
}

// A missing file or folder is no error. The first save has nothing to write and must not create
// the file; the second one has to create the folder too.
TEST_F(ProfileStore, MissingFileStartsEmptyAndFirstSaveCreatesIt) {
    profile_imp store(L"kxkernel.ini");   // not even the Documents folder exists
    EXPECT_EQ(store.svalue_of(L"x", L"d"), L"d");
    store.save();
    EXPECT_FALSE(fs::exists(ini()));
    store.lvalue(L"x", 1);
    store.save();
    EXPECT_EQ(support::readFile(ini()), "[participation]\nx=1\n");
}

TEST_F(ProfileStore, OnlyReadStoreIsNeverWritten) {
    // The blanks around '=', the comment and the unsorted keys would all give away a save that
    // rewrote the file from memory.
    std::string const text = "; hand-written\n[participation]\n  b = 2\na=1\n";
    write_ini(text);
    profile_imp store(L"kxkernel.ini");
    EXPECT_EQ(store.lvalue_of(L"a", 0), 1);
    EXPECT_EQ(store.svalue_of(L"b", nullptr), L"2");
    for (int i = 0; i < 3; ++i) store.save();
    EXPECT_EQ(support::readFile(ini()), text);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(ProfileStore, OneWriteMakesExactlyOneSaveWrite) {
    write_ini("[participation]\nb=2\na=1\n");
    profile_imp store(L"kxkernel.ini");
    store.lvalue(L"a", 5);
    EXPECT_TRUE(store.modified());
    store.save();
    EXPECT_FALSE(store.modified());
    EXPECT_EQ(support::readFile(ini()), "[participation]\nb=2\na=5\n");
    // This text is no valid section, and the store has nothing pending. The second save must leave
    // the file alone and neither merge nor tidy it.
    support::writeFile(ini(), "changed by hand\n");
    store.save();
    EXPECT_EQ(support::readFile(ini()), "changed by hand\n");
    EXPECT_TRUE(temporaries().empty());
}

// The file changed on disk after the store read it (by hand, by another program): a
// save keeps every such change and lays only the store's own changes over them.
TEST_F(ProfileStore, SaveKeepsWhatTheFileGainedAfterItWasRead) {
    // at_load is what the store reads and by_hand is what the save finds. The two differ so that a
    // save based on the text read earlier would lose the edit.
    struct row {
        char const* name;
        std::string at_load;                        // empty: no file
        std::string by_hand;                        // the file just before the save
        std::function<void(profile_imp&)> writes;   // the store's changes
        std::string saved;
    };
    // Adds a single key that none of the files contain, so whatever else is in the result must
    // have come from the file on disk.
    auto const statistics = [](profile_imp& s) { s.lvalue(L"total_running_count", 1); };
    // In the second row the store saw no file at all, yet its key goes under the existing
    // "[Participation]", because section names match without regard to letter case, and it takes
    // that file's CR LF line end.
    std::vector<row> const rows{
        {"a section and keys added by hand", "[participation]\nenable_upnp=0\n",
         "[participation]\nenable_upnp=0\nenable_kernel_dump=1\n[deployment]\ndht_routers=\n", statistics,
         "[participation]\nenable_upnp=0\nenable_kernel_dump=1\ntotal_running_count=1\n[deployment]\ndht_routers=\n"},
        {"the file written by hand after a start without one", "",
         "; mine\r\n[Participation]\r\nEnable_UPnP = 0\r\n[mine]\r\nkept=yes\r\n", statistics,
         "; mine\r\n[Participation]\r\nEnable_UPnP = 0\r\ntotal_running_count=1\r\n[mine]\r\nkept=yes\r\n"},
        {"a value changed and a key removed by hand", "[participation]\na=1\nb=2\n", "[participation]\na=5\n",
         statistics, "[participation]\na=5\ntotal_running_count=1\n"},
        {"a key changed by hand and by the store: the store's write is the newer", "[participation]\na=1\n",
         "[participation]\na=5\nb=2\n", [](profile_imp& s) { s.lvalue(L"a", 7); }, "[participation]\na=7\nb=2\n"},
        {"keys the store removed stay removed", "[participation]\na=1\n[x]\ny=1\nz=2\n",
         "[participation]\na=1\n[x]\ny=1\nz=2\n[hand]\nh=1\n",
         [](profile_imp& s) {
             // Removes y and z, even though the section is written in lower case. The write of a
             // that follows is needed: a removal alone does not mark the store as modified, so
             // save() would do nothing.
             s.remove("X");
             s.lvalue(L"a", 2);
         },
         "[participation]\na=2\n[x]\n[hand]\nh=1\n"},
        {"a key removed, then written again", "[x]\ny=1\nz=2\n", "[x]\ny=1\nz=2\n",
         [](profile_imp& s) {
             // The removal covers y and z, then z is written again. The later write must cancel
             // the removal of z only, so the file loses y and keeps z with the value 3.
             s.remove("x");
             s.setString("x.z", "3");
         },
         "[x]\nz=3\n"},
    };
    for (auto const& r : rows) {
        // Clears the previous row's file, since an empty at_load stands for a start without one.
        fs::remove_all(documents());
        if (!r.at_load.empty()) write_ini(r.at_load);
        profile_imp store(L"kxkernel.ini");
        // The edit has to come after the store was constructed and before save(), or the row would
        // only test an ordinary load.
        write_ini(r.by_hand);
        r.writes(store);
        store.save();
        EXPECT_EQ(support::readFile(ini()), r.saved) << r.name;
    }
}

// A save edits the store's changes into the file's text: comments, blank lines, order,
// spacing and line ends stay; a changed value is replaced where it stands, a removed
// key's line goes, a new key follows its section's last line, a new section comes at
// the end.
TEST_F(ProfileStore, SaveKeepsTheFilesTextAroundItsChanges) {
    struct row {
        char const* name;
        std::string before;
        std::function<void(profile_imp&)> writes;
        std::string saved;
    };
    // In the row with x=1 the text after ';' is part of the value, so replacing the value removes
    // it as well. For "flag " the '=' and the value go directly behind the name, and the trailing
    // blank stays where it was.
    std::vector<row> const rows{
        {"a value replaced in place", "; engine settings\n\n[participation]\n  ; upnp off here\n  enable_upnp = 1 \r\nmax=3\n",
         [](profile_imp& s) { s.lvalue(L"enable_upnp", 0); },
         "; engine settings\n\n[participation]\n  ; upnp off here\n  enable_upnp = 0 \r\nmax=3\n"},
        {"a new key after its section's last line", "[participation]\na=1\n; the servers\n[deployment]\nx=1\n",
         [](profile_imp& s) { s.lvalue(L"b", 2); },
         "[participation]\na=1\nb=2\n; the servers\n[deployment]\nx=1\n"},
        {"a new section at the end of a file without a last line end", "; only a comment",
         [](profile_imp& s) { s.setString("common.revision", "5"); }, "; only a comment\n[common]\nrevision=5\n"},
        {"CR LF lines stay CR LF", "; mine\r\n[participation]\r\na=1\r\n",
         [](profile_imp& s) { s.lvalue(L"b", 2); }, "; mine\r\n[participation]\r\na=1\r\nb=2\r\n"},
        {"a removed key's line goes, the comment above it stays", "[x]\n; y is old\ny=1\nz=2\n",
         [](profile_imp& s) {
             // The header and the comment above y belong to the file's text and stay. The write of
             // z is what makes the store modified, so that the removal is saved too.
             s.remove("x.y");
             s.setString("x.z", "3");
         },
         "[x]\n; y is old\nz=3\n"},
        {"a key after its header on one line", "[participation] x=1 ; not a comment\n",
         [](profile_imp& s) { s.lvalue(L"x", 2); }, "[participation] x=2\n"},
        {"a key without '='", "[participation]\nflag \n", [](profile_imp& s) { s.lvalue(L"flag", 1); },
         "[participation]\nflag=1 \n"},
    };
    for (auto const& r : rows) {
        write_ini(r.before);
        profile_imp store(L"kxkernel.ini");
        r.writes(store);
        // Taken before the save, as the state the file must give back. The comparison holds
        // because nobody else changes the file in this test.
        std::map<std::string, std::string> const expected = dump(store);
        store.save();
        EXPECT_EQ(support::readFile(ini()), r.saved) << r.name;
        EXPECT_EQ(dump(profile_imp(L"kxkernel.ini")), expected) << r.name;
    }
}

// A linked ini (relative link, into another folder) with mode 0600: the save rewrites
// the link's target in place of it (through a temporary file beside the target), the
// link stays a link, and the file keeps its mode and its comments.
TEST_F(ProfileStore, SaveWritesThroughALinkAndKeepsTheMode) {
    // The target is in another folder, so the save has to resolve the relative link from the
    // link's own folder and not from the working directory.
    std::string const elsewhere = home_.path() + "/settings";
    fs::create_directories(elsewhere);
    fs::create_directories(documents());
    support::writeFile(elsewhere + "/kept.ini", "; my engine\n[participation]\nenable_upnp=1\n");
    ASSERT_EQ(::chmod((elsewhere + "/kept.ini").c_str(), 0600), 0);
    fs::create_symlink("../settings/kept.ini", ini());

    // With this mask a newly created file would get 0644. Finding 0600 afterwards shows that the
    // mode was carried over from the old file.
    mode_t const old_mask = ::umask(022);
    profile_imp store(L"kxkernel.ini");
    store.lvalue(L"enable_upnp", 0);
    store.save();
    ::umask(old_mask);

    // Renaming the temporary file onto the link's own path would replace the link with a regular
    // file and leave the target unchanged.
    ASSERT_TRUE(fs::is_symlink(ini()));
    EXPECT_EQ(fs::read_symlink(ini()), "../settings/kept.ini");
    EXPECT_EQ(support::readFile(elsewhere + "/kept.ini"), "; my engine\n[participation]\nenable_upnp=0\n");
    struct stat st {};
    ASSERT_EQ(::stat((elsewhere + "/kept.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(temporaries().empty());
    std::vector<std::string> beside_target;
    for (auto const& e : fs::directory_iterator(elsewhere)) beside_target.push_back(e.path().filename().string());
    // The temporary file belongs beside the target, so a leftover would be found here and not in
    // the documents folder.
    EXPECT_EQ(beside_target, std::vector<std::string>{"kept.ini"});
}

TEST_F(ProfileStore, ChangesOfAFailedSaveReachTheFileAsItIsAtTheNextSave) {
    write_ini("[participation]\na=1\n");
    profile_imp store(L"kxkernel.ini");
    store.lvalue(L"a", 2);
    store.lvalue(L"b", 1);
    fs::remove(ini());
    // A file cannot be renamed onto a folder, so the save fails at its last step, after the new
    // text has been prepared.
    fs::create_directories(ini());   // a folder in its place: the save fails
    store.save();
    EXPECT_TRUE(store.modified());
    EXPECT_TRUE(fs::is_directory(ini()));

    fs::remove(ini());
    // The file returns with a key the store has never seen. The pending changes must be laid over
    // this text, not over the one the failed save had read.
    write_ini("[participation]\na=1\nhand=1\n");
    store.lvalue(L"b", 3);   // newer than the failed save's b
    store.save();
    // The 2 comes from the failed save and the 3 from the newer write. b appears once, behind the
    // section's last line.
    EXPECT_EQ(support::readFile(ini()), "[participation]\na=2\nhand=1\nb=3\n");
    EXPECT_TRUE(temporaries().empty());
}

// With no file there is no order to keep, so the save sorts: "common" before "participation", and
// a before b although b was written first.
TEST_F(ProfileStore, SaveWritesSectionsAndNamesInByteOrder) {
    profile_imp store(L"kxkernel.ini");
    store.svalue(L"b", L"2");
    store.setString("common.revision", "5");
    store.svalue(L"a", L"1");
    store.save();
    EXPECT_EQ(support::readFile(ini()), "[common]\nrevision=5\n[participation]\na=1\nb=2\n");
}

TEST_F(ProfileStore, SavedLayoutReadsBackAsTheSameKeys) {
    // Gathers the odd cases in one file: keys before any header, a repeated key in two spellings,
    // an empty name, a dot in a name, and two headers that differ only in letter case. A save that
    // rebuilt the file from the keys would merge or move some of them.
    write_ini(
        "top=1\n\xEF\xBB\xBFmark\n[participation]\nEnable_UPnP = 1\nenable_upnp=0\n=5\n"
        "Zeta=z\nalpha=a\n[a]\nb.c=dot\n[A]\nx=upper\n[Common]\nrevision=3\n");
    std::map<std::string, std::string> before;
    {
        profile_imp store(L"kxkernel.ini");
        before = dump(store);
        store.lvalue(L"alpha", 2);
        store.save();
    }
    EXPECT_EQ(support::readFile(ini()),
              "top=1\n\xEF\xBB\xBFmark\n[participation]\nEnable_UPnP = 1\nenable_upnp=0\n=5\n"
              "Zeta=z\nalpha=2\n[a]\nb.c=dot\n[A]\nx=upper\n[Common]\nrevision=3\n");
    // Only the written key may differ; all others must read back with the same spelling and value
    // as before.
    before["participation.alpha"] = "2";
    profile_imp reread(L"kxkernel.ini");
    EXPECT_EQ(dump(reread), before);
}

TEST_F(ProfileStore, RefusesWritesTheFormatCannotHold) {
    struct row {
        char const* name;
        std::wstring key;
        std::wstring value;
    };
    // Saved as they are, these texts would read back as something else. The first value would
    // bring in a "[deployment]" header with a key of its own, the name "a=b" would read back as a
    // with the value "b=1", and a name starting with '[' would turn into a header.
    std::vector<row> const rows{
        {"LF in value", L"record_ui_version", L"1.0\n[deployment]\nsettings_url=http://x/"},
        {"CR in value", L"v", L"a\rb"},
        {"NUL in value", L"v", std::wstring(L"a\0b", 3)},
        {"LF in name", L"a\nb", L"1"},
        {"CR in name", L"a\rb", L"1"},
        {"NUL in name", std::wstring(L"a\0b", 3), L"1"},
        {"'=' in name", L"a=b", L"1"},
        {"name starting with '['", L"[deployment]", L"1"},
    };
    profile_imp store(L"kxkernel.ini");
    for (auto const& r : rows) {
        store.svalue(r.key, r.value);
        // A refused write changes nothing and is not reported to the caller. All rows share one
        // store, so a single accepted row would show in every check after it.
        EXPECT_FALSE(store.modified()) << r.name;
    }
    store.lvalue(L"[x", 1);
    store.lvalue(L"x=", 1);
    EXPECT_FALSE(store.modified());
    EXPECT_TRUE(dump(store).empty());

    // The same texts are fine where the format can hold them.
    store.svalue(L"v", L"a [b] = c ; #d");
    store.save();
    EXPECT_EQ(support::readFile(ini()), "[participation]\nv=a [b] = c ; #d\n");
}

TEST_F(ProfileStore, SavedFileIsNotExecutableAndFollowsTheMask) {
    // The mask applies to the whole process. It is put back right after the save, before any check
    // can end the test early.
    mode_t const old_mask = ::umask(022);
    profile_imp store(L"kxkernel.ini");
    store.lvalue(L"x", 1);
    store.save();
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(ini().c_str(), &st), 0);
    // A new file asks for 0666, and the mask 022 takes the write bits of group and others away,
    // which leaves 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ProfileStore, FailedSaveKeepsOldFileAndStaysModified) {
    // A folder in the file's place makes the final rename fail.
    fs::create_directories(ini());
    profile_imp store(L"kxkernel.ini");
    store.lvalue(L"x", 1);
    store.save();
    EXPECT_TRUE(store.modified());
    EXPECT_TRUE(fs::is_directory(ini()));
    // The rename comes last, so the temporary file already exists when it fails, and the save has
    // to remove it itself.
    EXPECT_TRUE(temporaries().empty());

    fs::remove(ini());
    store.save();   // no new write: the failed save kept the changes pending
    EXPECT_FALSE(store.modified());
    EXPECT_EQ(support::readFile(ini()), "[participation]\nx=1\n");
}

TEST_F(ProfileStore, SaveUnderFileSizeLimitKeepsOldFile) {
    // The signal setting and the file size limit below affect the whole process and would disturb
    // other tests.
    RUN_IN_FRESH_PROCESS();
    std::signal(SIGXFSZ, SIG_IGN);   // a write past the limit fails with EFBIG
    write_ini("[participation]\nold=1\n");
    std::string const old_bytes = support::readFile(ini());

    profile_imp store(L"kxkernel.ini");
    // 10,000 characters do not fit below the 4,096-byte limit set next, so the write breaks off
    // partway through the temporary file.
    store.svalue(L"big", std::wstring(10000, L'x'));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    store.save();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    EXPECT_EQ(support::readFile(ini()), old_bytes);
    // The failed write must leave the change pending, since the save below gets no new value and
    // still has to write it.
    EXPECT_TRUE(store.modified());
    EXPECT_TRUE(temporaries().empty());

    store.save();
    EXPECT_EQ(support::readFile(ini()),
              "[participation]\nold=1\nbig=" + std::string(10000, 'x') + "\n");
}

// A forked child saves and is killed while its temporary file exists. The parent keeps its own
// copy of the store, so each attempt starts from the same pending changes.
TEST_F(ProfileStore, KilledWhileSavingLeavesOldFile) {
    write_ini("[participation]\nold=1\n");
    std::string const old_bytes = support::readFile(ini());
    profile_imp store(L"kxkernel.ini");
    std::wstring const chunk(4000, L'v');
    // The amount of data is what makes the test work: writing it takes long enough for the kill to
    // arrive before the rename.
    for (int i = 0; i < 4000; ++i) store.svalue(L"k" + std::to_wstring(i), chunk);   // ~16 MB

    bool killed_mid_save = false;
    // The child may still win the race and finish its save, so a failed try is repeated up to five
    // times.
    for (int attempt = 0; attempt < 5 && !killed_mid_save; ++attempt) {
        int const watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The watch is set up before the fork, so the creation of the temporary file cannot be
        // missed, however quickly the child gets there.
        ASSERT_GE(::inotify_add_watch(watch, documents().c_str(), IN_CREATE), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which runs no destructors. A normal return would carry
        // on with the test in a second process and delete the temporary home the parent is still
        // using.
        if (child == 0) {
            store.save();
            ::_exit(0);
        }
        // Kill the child as soon as its temporary file appears (the save reads the file and
        // lays out 16 MB first: a loaded machine takes its time, hence the generous bound).
        bool seen = false;
        // The buffer is read as inotify_event records below, so it needs their alignment.
        alignas(inotify_event) char events[4096];
        while (!seen) {
            pollfd p{watch, POLLIN, 0};
            // Gives up after two minutes without an event. seen then stays false, and the test
            // fails after the child has been cleaned up.
            if (::poll(&p, 1, 120000) <= 0) break;
            ssize_t const n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                auto const* e = reinterpret_cast<inotify_event const*>(events + at);
                if (e->len > 0 && std::string(e->name).rfind("kxkernel.ini.tmp-", 0) == 0) seen = true;
                // Records vary in length: a fixed header is followed by len bytes of name, padded
                // with zeros. Advancing by the header alone would land inside the name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(watch);
        // Checked only after the child was killed and waited for and the watch was closed, so that
        // a failure leaves neither behind.
        ASSERT_TRUE(seen);
        // Both conditions are needed. A child that was killed after the rename also ends by a
        // signal, but it has no temporary file left and its new text is already in place.
        if (WIFSIGNALED(status) && !temporaries().empty()) {
            killed_mid_save = true;
            EXPECT_EQ(support::readFile(ini()), old_bytes);
        } else {
            write_ini(old_bytes);   // the child finished first: try again
        }
        // A killed process cannot remove its own temporary file. It is deleted here so that the
        // next attempt does not mistake it for one of its own.
        for (auto const& t : temporaries()) fs::remove(documents() + "/" + t);
    }
    ASSERT_TRUE(killed_mid_save);

    // The next save (here, of a fresh store that loaded the old file) still writes.
    profile_imp next(L"kxkernel.ini");
    next.lvalue(L"new", 2);
    next.save();
    EXPECT_EQ(support::readFile(ini()), "[participation]\nold=1\nnew=2\n");
}

// One thread saves without pause while four others write 300 different keys each. A key written
// while a save is in progress must remain pending and not be marked as saved along with the older
// ones.
TEST_F(ProfileStore, WritesDuringSavesAreNotLost) {
    profile_imp store(L"kxkernel.ini");
    std::atomic<bool> done{false};
    std::thread saver([&] {
        while (!done.load()) store.save();
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&store, w] {
            for (int i = 0; i < 300; ++i)
                store.lvalue(L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i), i);
        });
    }
    // The writers are joined first, so the saver keeps running until the last write is done. Only
    // then is it told to stop.
    for (auto& t : writers) t.join();
    done.store(true);
    saver.join();
    // Picks up the keys that arrived after the saver's last round. With no writer left, the store
    // has to be unmodified afterwards.
    store.save();
    EXPECT_FALSE(store.modified());

    // Reads the file with a new store, because the old one would give the right answers from
    // memory even if the file lacked some keys.
    profile_imp reread(L"kxkernel.ini");
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(reread.lvalue_of(L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i), -1), i);
}

TEST_F(ProfileStore, EnumerateAndRemoveIgnoreLetterCase) {
    write_ini("[participation]\na=1\nb.x=2\nb.y=3\n[Participation2]\nc=4\n");
    profile_imp store(L"kxkernel.ini");
    Poco::Util::AbstractConfiguration::Keys names;
    store.keys("PARTICIPATION", names);
    // Only the next level is listed: b.x and b.y give a single "b". "Participation2" shares the
    // beginning of the name but is a section of its own.
    EXPECT_EQ(names, (Poco::Util::AbstractConfiguration::Keys{"a", "b"}));
    // Removes the key together with everything below it, so both b.x and b.y go.
    store.remove("participation.B");
    EXPECT_EQ(dump(store), (std::map<std::string, std::string>{{"participation.a", "1"},
                                                               {"Participation2.c", "4"}}));
    EXPECT_FALSE(store.modified());   // removal does not mark the store changed
}

}  // namespace
