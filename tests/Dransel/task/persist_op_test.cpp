// The JSON record object and its files: write, read with the backup fall-back, delete,
// typed access and the text form.
#include "libvelmora/task/persist_op.hpp"

#include "support/LineRecorder.hpp"
#include "support/TempDir.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace task = libvelmora::task;
namespace fs = std::filesystem;
using libvelmora::logger::testing::line_recorder;

namespace {

// The recorder pairs each logged line with a module number. Checks through has_line and the filter
// on line.first use this one, so the same text logged under another module would not satisfy them.
constexpr int kRecordLogModule = 11;

// A directory iterator returns entries in no fixed order, so the names are sorted to make them
// comparable with a fixed list. A left-over temporary file would show up here too.
std::vector<std::string> record_names_in(std::string const& dir) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class task_record_file : public ::testing::Test {
protected:
    // Must stay the first member: path is built from it and backup from path, and members are
    // initialised in the order they are declared. Each test gets its own fixture object and so its
    // own folder.
    support::TempDir dir;
    std::string const path = dir.file("0123456789ABCDEF0123456789ABCDEF01234567.dat");
    std::string const backup = path + ".bak";
};

}  // namespace

TEST_F(task_record_file, WriteWithoutPathFails) {
    task::persist_op op;
    // The third argument of set decides about the disk: false changes only the object in memory,
    // true stores the record at once.
    op.set("type", 5, false);
    EXPECT_FALSE(op.write());
    op.set_file_path("");   // an empty path changes nothing
    EXPECT_FALSE(op.write());
    // Storing at once also needs a path. Without one, no file may appear in the test's folder.
    op.set("state", 1282, true);
    EXPECT_TRUE(record_names_in(dir.path()).empty());
}

// The text goes from 500 characters to 5 and then to 900, so both a shrinking and a growing
// rewrite are covered.
TEST_F(task_record_file, RewritesLeaveExactlyTheNewTextAndAnIdenticalBackup) {
    task::persist_op op;
    op.set_file_path(path);
    op.set("url", std::string(500, 'u'), false);
    ASSERT_TRUE(op.write());
    std::string const long_text = support::readFile(path);
    EXPECT_EQ(long_text, "{\"url\":\"" + std::string(500, 'u') + "\"}");

    // If the old file were overwritten without being cut, the rest of the 500 characters would
    // follow the short text and the exact comparison would fail.
    op.set("url", std::string("short"), false);   // shorter
    ASSERT_TRUE(op.write());
    EXPECT_EQ(support::readFile(path), "{\"url\":\"short\"}");
    EXPECT_EQ(support::readFile(backup), support::readFile(path));

    op.set("url", std::string(900, 'v'), false);   // longer
    ASSERT_TRUE(op.write());
    EXPECT_EQ(support::readFile(path), op.to_string());
    EXPECT_EQ(support::readFile(backup), support::readFile(path));
    EXPECT_EQ(static_cast<std::string>(op), op.to_string());

    // Nothing else is left in the folder: the temporary files were renamed.
    EXPECT_EQ(record_names_in(dir.path()), (std::vector<std::string>{fs::path(path).filename().string(),
                                                             fs::path(backup).filename().string()}));
    // Mode 0666 before the process mask, never executable.
    mode_t const mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With a process mask of 022 the expected mode is 0666 & ~022 = 0644. The mask can only be
    // read by setting it, which is why it is set to 0 and put straight back above.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// Members are set in an order that differs from the expected one. "Zeta" comes out first because
// 'Z' (0x5A) is a smaller byte than 'f' (0x66), whatever a dictionary would say.
TEST_F(task_record_file, MembersComeOutInByteOrderInCompactForm) {
    task::persist_op op;
    op.set("type", 4, false);
    op.set("state", 1281, false);
    task::persist_op file;
    file.set("name", std::string("a b"), false);
    op.set("files", std::vector<task::persist_op>{file}, false);
    // The largest 64-bit value, 2^64 - 1: passing through a signed type would print -1, and
    // passing through a double would round it.
    op.set("Zeta", std::uint64_t{18446744073709551615ull}, false);
    op.set("piece", std::uint32_t{4294967295u}, false);
    EXPECT_EQ(op.to_string(),
              "{\"Zeta\":18446744073709551615,\"files\":[{\"name\":\"a b\"}],\"piece\":4294967295,"
              "\"state\":1281,\"type\":4}");
}

TEST_F(task_record_file, ReadFallsBackToTheBackupCopy) {
    // This write creates the record and its backup. The loop below damages only the record, so the
    // backup stays good for every round.
    task::persist_op good;
    good.set_file_path(path);
    good.set("type", 5, false);
    good.set("url", std::string("magnet:?xt=1"), false);
    ASSERT_TRUE(good.write());
    std::string const good_text = support::readFile(path);

    // Five kinds of damage: a text cut inside its last string, valid JSON that is an array, an
    // empty file, extra text after a complete object, and a byte (0xFF) that never occurs in
    // UTF-8.
    for (std::string const& damaged : {good_text.substr(0, good_text.size() - 3), std::string("[1,2]"),
                                       std::string(""), std::string("{\"a\":1} trailing"),
                                       std::string("{\"a\":\"\xFF\"}")}) {
        support::writeFile(path, damaged);
        task::persist_op op;
        op.set_file_path(path);
        line_recorder log;
        ASSERT_TRUE(op.read()) << damaged;
        // The object now holds the backup's content, which is the same text the good write stored.
        EXPECT_EQ(op.to_string(), good_text);
        EXPECT_TRUE(log.has_line(kRecordLogModule, "persist read failed|" + path + "|")) << damaged;
        EXPECT_EQ(support::readFile(path), damaged) << "reading never repairs the record";
    }
    // Missing record file: the backup copy as well.
    fs::remove(path);
    task::persist_op op;
    op.set_file_path(path);
    EXPECT_TRUE(op.read());
    EXPECT_EQ(op.get<std::int32_t>("type"), 5);
}

// The record is cut short and the backup is valid JSON but not an object, so neither copy can be
// used and the members held before the read must survive.
TEST_F(task_record_file, BothFilesBadLeavesTheObjectAlone) {
    support::writeFile(path, "{\"type\":");
    support::writeFile(backup, "[]");
    task::persist_op op("{\"keep\":1}");
    op.set_file_path(path);
    line_recorder log;
    EXPECT_FALSE(op.read());
    EXPECT_EQ(op.to_string(), "{\"keep\":1}");
    // Naming the backup in the log shows that the second copy was tried after the first had
    // failed.
    EXPECT_TRUE(log.has_line(kRecordLogModule, "persist read failed|" + backup + "|"));
    bool reason = false;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // |= keeps an earlier match when later lines differ.
    for (auto const& line : log.lines()) reason |= line.second.rfind("persist read failed|reason=", 0) == 0;
    EXPECT_TRUE(reason) << "the JSON error's message is logged";

    // Without a path there is nothing to read, so the read reports failure.
    task::persist_op no_path;
    EXPECT_FALSE(no_path.read());
    Poco::JSON::Object untouched;
    untouched.set("x", 1);
    // The free function fills a caller's object. The size check below shows that a failed read
    // neither clears it nor adds to it.
    EXPECT_FALSE(task::read_from_file(dir.file("missing.dat"), untouched));
    EXPECT_FALSE(task::read_from_file(dir.path(), untouched)) << "a folder is not a record";
    EXPECT_EQ(untouched.size(), 1u);
}

TEST_F(task_record_file, DeleteRemovesBackupThenRecordAndToleratesMissingFiles) {
    task::persist_op op;
    op.set_file_path(path);
    op.set("type", 2, true);
    ASSERT_TRUE(fs::exists(path) && fs::exists(backup));
    // Temporary files of both copies, as an interrupted write could leave them. The folder is only
    // empty afterwards if the delete takes these along with the record and its backup.
    support::writeFile(path + ".tmp", "left by a killed writer");
    support::writeFile(backup + ".tmp", "left by a killed writer");
    EXPECT_TRUE(op.delete_persist());
    EXPECT_TRUE(record_names_in(dir.path()).empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(op.delete_persist()) << "a second delete finds nothing and succeeds";

    // A folder stands at the record's path because unlink refuses folders. This separates "exists
    // but cannot be removed", which fails and is logged, from "missing", which counts as success.
    fs::create_directory(path);   // something that exists but cannot be unlinked
    line_recorder log;
    EXPECT_FALSE(task::delete_file(path));
    EXPECT_TRUE(log.has_line(kRecordLogModule, "delete persist failed|" + path + "|"));
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(task_record_file, TypedGetsConvertOrLeaveTheValueAlone) {
    task::persist_op op(
        "{\"i\":-5,\"u\":4294967295,\"big\":18446744073709551615,\"s\":\"text\",\"n\":\"12\","
        "\"arr\":[1],\"obj\":{},\"nul\":null,\"neg64\":-1}");
    // The variables start with values that differ from the stored ones, so a get that returns true
    // without assigning would be noticed, and so would a failed get that assigns.
    std::int32_t i = 7;
    EXPECT_TRUE(op.get("i", i));
    EXPECT_EQ(i, -5);
    std::uint32_t u = 7;
    EXPECT_TRUE(op.get("u", u));
    EXPECT_EQ(u, 4294967295u);
    std::uint64_t big = 7;
    EXPECT_TRUE(op.get("big", big));
    EXPECT_EQ(big, 18446744073709551615ull);
    std::string s = "old";
    EXPECT_TRUE(op.get("s", s));
    EXPECT_EQ(s, "text");

    // Out of range, wrong kind, containers, null, missing: false and untouched.
    i = 7;
    // 4294967295 is above the signed 32-bit maximum of 2147483647, so the value is refused rather
    // than wrapped to -1.
    EXPECT_FALSE(op.get("u", i));
    EXPECT_FALSE(op.get("s", i));
    EXPECT_FALSE(op.get("arr", i));
    EXPECT_FALSE(op.get("missing", i));
    EXPECT_EQ(i, 7);
    u = 7;
    // A negative number has no unsigned form. Wrapping would turn -5 into 4294967291.
    EXPECT_FALSE(op.get("i", u));
    EXPECT_FALSE(op.get("big", u));
    EXPECT_EQ(u, 7u);
    big = 7;
    // Same rule at 64 bits: -1 must not become 18446744073709551615, a value the member "big"
    // legitimately holds.
    EXPECT_FALSE(op.get("neg64", big));
    EXPECT_EQ(big, 7u);
    s = "old";
    EXPECT_FALSE(op.get("obj", s));
    EXPECT_FALSE(op.get("nul", s));
    EXPECT_EQ(s, "old");

    // The form that returns the value cannot report failure: a missing member or a container gives
    // zero or an empty string. Callers that must tell "absent" from "zero" need the two-argument
    // form.
    EXPECT_EQ(op.get<std::int32_t>("missing"), 0);
    EXPECT_EQ(op.get<std::string>("arr"), "");
    EXPECT_EQ(op.get<std::uint32_t>("n"), 12u) << "numeric text converts";
}

TEST_F(task_record_file, AStoredValueOutOfRangeReadsAsAbsentAndIsLoggedOnce) {
    task::persist_op op("{\"u\":4294967295,\"big\":18446744073709551615}");
    line_recorder log;
    std::int32_t i = 7;
    // Ten rounds with two failing gets make 20 failures, yet just one log line may result. Without
    // that limit, polling a bad member would flood the log.
    for (int n = 0; n < 10; ++n) {
        EXPECT_FALSE(op.get("u", i));
        EXPECT_FALSE(op.get("big", i));   // the same cause: no line of its own
    }
    EXPECT_EQ(i, 7);
    std::vector<std::string> lines;
    for (auto const& line : log.lines())
        if (line.first == kRecordLogModule) lines.push_back(line.second);
    // Asserted rather than expected, because the next line reads lines[0] and must not run on an
    // empty vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("|persist read member|error=Poco::RangeException", 0), 0u) << lines[0];
}

TEST_F(task_record_file, ListsOfObjects) {
    task::persist_op op("{\"files\":[{\"a\":1},{\"a\":2},3,{\"a\":4}],\"x\":5,\"e\":[]}");
    std::vector<task::persist_op> list;
    // Reading stops at the third element, the number 3: the two objects before it are already in
    // the list and {"a":4} is never reached.
    EXPECT_FALSE(op.get("files", list)) << "an element that is not an object";
    ASSERT_EQ(list.size(), 2u) << "elements before it stay";
    EXPECT_EQ(list[1].to_string(), "{\"a\":2}");
    // Emptied here so that the check after the empty array "e" tells something: that get succeeds
    // and adds no element.
    list.clear();
    EXPECT_FALSE(op.get("x", list));
    EXPECT_FALSE(op.get("missing", list));
    EXPECT_TRUE(op.get("e", list));
    EXPECT_TRUE(list.empty());

    // The list form of set: an empty list changes nothing; otherwise elements in order.
    op.set("files", std::vector<task::persist_op>{}, false);
    EXPECT_EQ(op.get<std::string>("files"), "");
    std::vector<task::persist_op> fresh{task::persist_op("{\"b\":1}"), task::persist_op("{\"b\":2}")};
    op.set("files", fresh, false);
    // The empty list is set after the full one, so the two elements read next prove that it did
    // not erase the member.
    op.set("files", std::vector<task::persist_op>{}, false);
    ASSERT_TRUE(op.get("files", list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].to_string(), "{\"b\":1}");

    // Elements are copies: changing one changes neither the record nor the list given.
    list[0].set("b", 99, false);
    fresh[1].set("b", 98, false);
    std::vector<task::persist_op> again;
    ASSERT_TRUE(op.get("files", again));
    EXPECT_EQ(again[0].to_string(), "{\"b\":1}");
    EXPECT_EQ(again[1].to_string(), "{\"b\":2}");

    // Copies of the whole object are deep too.
    task::persist_op copy = op;
    // Replaces the member in the copy only. Its "files" becomes [1] while the first object still
    // holds the two objects, so the texts must differ.
    Poco::JSON::Array replacement;
    replacement.add(1);
    copy.set("files", replacement, false);
    EXPECT_NE(copy.to_string(), op.to_string());
}

TEST_F(task_record_file, FromStringAndJsonObjects) {
    task::persist_op op("{\"a\":1}");
    line_recorder log;
    // This text parses but is an array, so it is refused for its kind. The next one is broken
    // JSON, and there the parser's message is logged as the reason.
    EXPECT_FALSE(op.from_string("[1]"));
    EXPECT_TRUE(log.has_line(kRecordLogModule, "persist from_string failed|"));
    EXPECT_FALSE(op.from_string("{\"a\":"));
    bool reason = false;
    for (auto const& line : log.lines()) reason |= line.second.rfind("persist from_string failed|reason=", 0) == 0;
    EXPECT_TRUE(reason);
    // Checked after both failures: a refused text leaves the earlier members in place.
    EXPECT_EQ(op.to_string(), "{\"a\":1}");
    EXPECT_TRUE(op.from_string("{\"b\":2}"));
    EXPECT_EQ(op.to_string(), "{\"b\":2}") << "members are replaced, not merged";

    // The conversion hands out a separate object: adding "c" to it does not show in the record
    // until set_json_obj gives it back.
    Poco::JSON::Object object = static_cast<Poco::JSON::Object>(op);
    object.set("c", 3);
    EXPECT_EQ(op.to_string(), "{\"b\":2}");
    op.set_json_obj(object);
    EXPECT_EQ(op.to_string(), "{\"b\":2,\"c\":3}");
    op.remove("b");
    EXPECT_EQ(op.to_string(), "{\"c\":3}");
    op.clear();
    EXPECT_EQ(op.to_string(), "{}");
}

// Text that is not UTF-8 could not be read back: it is refused and the files stay.
TEST_F(task_record_file, TextThatIsNotUtf8IsNeverStored) {
    task::persist_op op;
    op.set_file_path(path);
    // Here the accented letter is the valid UTF-8 pair C3 A9. This stores a good record and backup
    // for the later comparisons.
    op.set("file_name", std::string("caf\xC3\xA9"), true);
    std::string const before = support::readFile(path);
    line_recorder log;
    // A lone E9 byte opens a three-byte UTF-8 sequence that never continues, so the text is
    // invalid. Besides the files, the member in memory must keep its earlier value.
    op.set("file_name", std::string("caf\xE9"), true);
    EXPECT_TRUE(log.has_line(kRecordLogModule, "persist write failed|"));
    EXPECT_EQ(op.get<std::string>("file_name"), "caf\xC3\xA9");
    EXPECT_EQ(support::readFile(path), before);
    EXPECT_EQ(support::readFile(backup), before);

    // A NUL and control characters are escaped and read back byte for byte.
    std::string const odd("a\0b\x01\"\\/\n", 8);
    // The text was built with an explicit length of 8, since a plain C string would end at the NUL
    // after 'a' and the test would cover one character only.
    op.set("file_name", odd, true);
    // A second object does the reading, so the value compared comes from the file and not from the
    // memory of the object that wrote it.
    task::persist_op back;
    back.set_file_path(path);
    ASSERT_TRUE(back.read());
    EXPECT_EQ(back.get<std::string>("file_name"), odd);

    // An object given whole can still hold such text: then the write itself fails.
    Poco::JSON::Object raw;
    raw.set("s_name", std::string("\xFF"));
    // Taking over a whole object does not stop on the bad text, so the refusal is left to write.
    op.set_json_obj(raw);
    EXPECT_FALSE(op.write());
    EXPECT_EQ(support::readFile(path), support::readFile(backup));
    // Rereading the file gives what it held before the failed write. The lambda lets a fresh
    // object do the reading inside the comparison.
    EXPECT_EQ(back.to_string(), [&] {
        task::persist_op reread;
        reread.set_file_path(path);
        reread.read();
        return reread.to_string();
    }());
    // Two names, the record and its backup: the failed write left no temporary file behind.
    EXPECT_EQ(record_names_in(dir.path()).size(), 2u);
}

// Escapes in a record keep the bytes records have always held: control characters as
// \u00XY with upper-case digits, '/' and DEL as they are. Lower-case escapes written by
// another JSON writer read back to the same text.
TEST_F(task_record_file, StringEscapesKeepTheStoredForm) {
    // The length 13 is needed because of the NUL in the middle: eight single characters up to and
    // including it, "caf", and the two bytes C3 A9.
    std::string const text("\x1F\x0B\x7F/\"\\\t\0caf\xC3\xA9", 13);
    task::persist_op op;
    op.set_file_path(path);
    op.set("file_name", text, true);
    std::string const stored = "{\"file_name\":\"\\u001F\\u000B\x7F/\\\"\\\\\\t\\u0000caf\xC3\xA9\"}";
    EXPECT_EQ(op.to_string(), stored);
    EXPECT_EQ(support::readFile(path), stored);

    task::persist_op lower("{\"file_name\":\"\\u001f\\u000b\x7F\\/\\\"\\\\\\t\\u0000caf\\u00e9\"}");
    EXPECT_EQ(lower.get<std::string>("file_name"), text);
    EXPECT_EQ(lower.to_string(), stored);
}

namespace {

// What a record file is on disk: its inode and modification time (every write puts a
// new file in place), or nothing when it is missing.
std::optional<std::pair<ino_t, std::int64_t>> file_identity(std::string const& file) {
    struct stat seen {};
    if (::stat(file.c_str(), &seen) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. The time
    // is compared as well because a file system may hand a freed inode number to the next file.
    return std::make_pair(seen.st_ino, std::int64_t{seen.st_mtim.tv_sec} * 1000000000 + seen.st_mtim.tv_nsec);
}

}  // namespace

// A write whose text the record file already holds touches neither file; any change of
// the content, or of the file behind the object's back, goes to disk. Each case starts
// from a record written by a first object ("type" 5), then runs its step and a write
// from the object it names.
TEST_F(task_record_file, OnlyAWriteThatChangesTheFileTouchesIt) {
    struct step_case {
        char const* name;
        // Prepares the files and returns the object that writes; `first` wrote them.
        std::function<task::persist_op(task::persist_op&)> step;
        // Whether the write after the step must put new files in place; false means that both
        // files must remain the very same.
        bool written;
    };
    auto const loaded = [this] {
        task::persist_op op;
        op.set_file_path(path);
        // An EXPECT is used because an ASSERT returns without a value, which is not possible in a
        // lambda that returns an object.
        EXPECT_TRUE(op.read());
        return op;
    };
    std::vector<step_case> const cases = {
        {"the same object again", [](task::persist_op& first) { return std::move(first); }, false},
        {"a member set to the value it has", [](task::persist_op& first) {
             // Calling set is not a change in itself: the text stays the same, so nothing is
             // written.
             first.set("type", 5, false);
             return std::move(first);
         }, false},
        {"a member changed", [](task::persist_op& first) {
             first.set("state", 1281, false);
             return std::move(first);
         }, true},
        {"a member removed", [](task::persist_op& first) {
             first.remove("type");
             return std::move(first);
         }, true},
        {"loaded from the record", [&](task::persist_op&) { return loaded(); }, false},
        {"loaded from the record in another writer's form", [&](task::persist_op&) {
             // Same members, but with spaces, a line break and an escaped slash. The file's bytes
             // differ from the object's own text, yet a write after loading it must not rewrite
             // the file just to change its form.
             support::writeFile(path, "{ \"url\" : \"\\/x\",\n  \"type\": 5 }");
             return loaded();
         }, false},
        {"loaded from the backup copy (record damaged)", [&](task::persist_op&) {
             // The object now holds the backup's content, which the damaged record does not, so
             // the write must go through and thereby restores the record.
             support::writeFile(path, "{\"type\":");
             return loaded();
         }, true},
        {"the record file removed since", [&](task::persist_op& first) {
             fs::remove(path);
             return std::move(first);
         }, true},
        {"the record file replaced since", [&](task::persist_op& first) {
             // The bytes are equal but the file is a new one, put in place by the rename.
             // Comparing content alone would miss this; only the file's identity gives it away.
             support::writeFile(path + ".other", support::readFile(path));
             fs::rename(path + ".other", path);
             return std::move(first);
         }, true},
        {"a copy of the object", [](task::persist_op& first) { return task::persist_op(first); }, true},
        {"the object moved", [](task::persist_op& first) {
             // Moving carries along what the object knows of its file, so no write follows. The
             // plain copy in the case above does not take that over and therefore writes.
             task::persist_op moved;
             moved = std::move(first);
             return moved;
         }, false},
    };
    for (step_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(backup);
        task::persist_op first;
        first.set_file_path(path);
        first.set("type", 5, false);
        first.set("url", std::string("/x"), false);
        ASSERT_TRUE(first.write());
        // The step may move out of first, so from here on only writer is used.
        task::persist_op writer = c.step(first);
        // Taken after the step, so that changes the step itself made to the files are not mistaken
        // for the work of the write.
        auto const record_before = file_identity(path);
        auto const backup_before = file_identity(backup);
        std::string const record_text = fs::exists(path) ? support::readFile(path) : std::string();
        std::string const text = writer.to_string();

        ASSERT_TRUE(writer.write());
        if (c.written) {
            EXPECT_EQ(support::readFile(path), text);
            EXPECT_EQ(support::readFile(backup), text);
            // When the record had been removed, the earlier identity is empty, and an empty
            // optional is unequal to one with a value.
            EXPECT_NE(file_identity(path), record_before);
            EXPECT_NE(file_identity(backup), backup_before);
        } else {
            // Compared with the file's earlier text and not with the object's, because the two
            // differ when another writer formatted the record.
            EXPECT_EQ(support::readFile(path), record_text);
            EXPECT_EQ(file_identity(path), record_before);
            EXPECT_EQ(file_identity(backup), backup_before);
        }
        // Whatever happened, a second write of the same text touches nothing.
        auto const record_now = file_identity(path);
        ASSERT_TRUE(writer.write());
        EXPECT_EQ(file_identity(path), record_now);
    }
}

// knows_stored says whether the object knows what its record file holds (a read of the
// record file itself or a good write), holds_integer whether a member is stored as that
// number: together what a loader asks before writing a value it has just read.
TEST_F(task_record_file, KnowsWhatItsFileHoldsAfterAReadOrAWrite) {
    struct known_case {
        char const* name;
        std::function<void(task::persist_op&)> step;
        bool known;
    };
    std::vector<known_case> const cases = {
        {"read from the record", [](task::persist_op&) {}, true},
        {"a member changed and written", [](task::persist_op& op) {
             op.set("type", 6, false);
             ASSERT_TRUE(op.write());
         }, true},
        {"read from the backup copy (record damaged)", [this](task::persist_op& op) {
             // The object knew its file from the first read. A second read that has to use the
             // backup must take that knowledge away, since the record no longer holds this
             // content.
             support::writeFile(path, "{\"type\":");
             ASSERT_TRUE(op.read());
         }, false},
        {"another path", [this](task::persist_op& op) { op.set_file_path(path + ".other"); }, false},
    };
    for (known_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(backup);
        {
            // The writing object ends with this block, so what op knows can come only from its own
            // read.
            task::persist_op first;
            first.set_file_path(path);
            first.set("type", 5, false);
            ASSERT_TRUE(first.write());
        }
        task::persist_op op;
        op.set_file_path(path);
        ASSERT_TRUE(op.read());
        c.step(op);
        EXPECT_EQ(op.knows_stored(), c.known);
    }
    // A record exists at this path, but the object has neither read nor written it, so it must not
    // claim to know its content.
    task::persist_op fresh;
    fresh.set_file_path(path);
    EXPECT_FALSE(fresh.knows_stored());
}

TEST_F(task_record_file, HoldsIntegerOnlyForTheNumberStoredAsANumber) {
    // Written as text rather than through set, so that forms such as 1282.0 and "1282" reach the
    // object exactly as spelled.
    support::writeFile(path, "{\"big\":5000000000,\"fraction\":1282.0,\"negative\":-3,\"state\":1282,"
                             "\"text\":\"1282\",\"yes\":true}");
    task::persist_op op;
    op.set_file_path(path);
    ASSERT_TRUE(op.read());
    EXPECT_TRUE(op.holds_integer("state", 1282));
    EXPECT_FALSE(op.holds_integer("state", 1281));
    // 5000000000 does not fit in 32 bits, so a comparison in a narrower type would fail here.
    EXPECT_TRUE(op.holds_integer("big", 5000000000));
    EXPECT_TRUE(op.holds_integer("negative", -3));
    // Stricter than get, which converts the text "12" to 12: a loader that took text for a number
    // would never rewrite the member as one.
    EXPECT_FALSE(op.holds_integer("text", 1282));
    EXPECT_FALSE(op.holds_integer("fraction", 1282));
    EXPECT_FALSE(op.holds_integer("yes", 1));
    // A missing member is not the same as a stored 0, although the returning form of get gives 0
    // for both.
    EXPECT_FALSE(op.holds_integer("missing", 0));
    op.set("state", std::uint32_t{1281}, false);
    EXPECT_TRUE(op.holds_integer("state", 1281));
    // A member set from an unsigned type must also compare correctly with a negative number.
    EXPECT_FALSE(op.holds_integer("state", -1));
}
