// The task records: file replies read from JSON (numeric text, exact sizes, missing
// keys, the engine's per-file keys), the type-to-TaskState table, the task folder and
// its name made one safe path component, and query replies' file lists.
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "support/TempDir.hpp"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Extracting throws if the text is valid JSON but no object, which fails the test that passed it.
// The parser is a temporary; the returned pointer shares ownership of the tree and keeps it alive.
Poco::JSON::Object::Ptr object(std::string const& text) {
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

TEST(ZelTaskFileResp, ReadsEveryKeyNumbersAlsoAsTextAndLeavesMissingKeysEmpty) {
    // The rows are filled by position, so the order of these members is the order of the values in
    // the table. An empty optional stands for a key that is missing or holds no JSON string.
    struct Case {
        const char* json;
        std::optional<std::string> name, url, id;
        double size;
        int speed, progress, status, error, time;
    };
    // 16 MiB + 1 and 2^53 - 1 are odd sizes a 32-bit float would round.
    const Case cases[] = {
        {R"({"file_name":"a.mkv","play_url":"http://127.0.0.1:9909/play?infohash=AB&file_name=a.mkv",
             "file_size":16777217,"file_id":"F1","file_speed":512,"file_progress":999,"file_status":1,
             "file_last_error":7,"file_required_download_time":4294967295})",
         "a.mkv", "http://127.0.0.1:9909/play?infohash=AB&file_name=a.mkv", "F1", 16777217.0, 512, 999, 1, 7, -1},
        {R"({"file_name":"b","file_size":"9007199254740991","file_speed":" 12","file_progress":"1000",
             "file_status":"-3x","file_last_error":true,"file_required_download_time":2.9})",
         "b", std::nullopt, std::nullopt, 9007199254740991.0, 12, 1000, -3, 1, 2},
        // Stored file lists carry only name, size, URL and id; other fields stay 0.
        {R"({"file_name":"c","file_size":3.5})", "c", std::nullopt, std::nullopt, 3.5, 0, 0, 0, 0, 0},
        // Texts that are no JSON strings, and numbers that are no numbers, read as empty.
        {R"({"file_name":5,"play_url":null,"file_id":[],"file_size":"abc","file_speed":{},
             "file_download_speed":9,"file_download_progress":9})",
         std::nullopt, std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 0},
        {"{}", std::nullopt, std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 0},
    };
    for (auto const& c : cases) {
        // The parsed object is gone at the end of this statement, so the record must hold its own
        // values by the time the getters below are called.
        auto const file = ZelTaskFileResp::initWithJson(*object(c.json));
        SCOPED_TRACE(c.json);
        // Two optionals are compared, so an absent name and an empty one count as different here,
        // unlike in storesSameAs.
        EXPECT_EQ(file->file_name(), c.name);
        EXPECT_EQ(file->play_url(), c.url);
        EXPECT_EQ(file->file_id(), c.id);
        // The comparison is exact on purpose: a double holds whole numbers up to 2^53 without
        // loss, so 9007199254740991 must arrive unchanged.
        EXPECT_EQ(file->file_size(), c.size);
        EXPECT_EQ(file->file_download_speed(), c.speed);
        EXPECT_EQ(file->file_download_progress(), c.progress);
        EXPECT_EQ(file->file_status(), c.status);
        EXPECT_EQ(file->file_last_error(), c.error);
        EXPECT_EQ(file->file_required_download_time(), c.time);
    }
}

TEST(ZelTaskFileResp, StoresSameAsComparesOnlyTheStoredFields) {
    // The first record has a fixed URL "u" and id "i", so those two columns exist for the second
    // record alone. The name needs both sides, to set an absent one against an empty one.
    struct row {
        char const* what;
        OptionalText nameA, nameB;
        double sizeA, sizeB;
        OptionalText urlB, idB;
        int progressB;
        bool same;
    };
    // 10.2 and 10.9 are both cut to 10 and count as the same, while 10 and 11 differ. The last
    // four rows change one stored field each, so a failure points at the field that was left out
    // of the comparison.
    row const rows[] = {
        {"equal", "a", "a", 10, 10, "u", "i", 0, true},
        {"absent name reads as empty", std::nullopt, "", 10, 10, "u", "i", 0, true},
        {"size cut to a whole number", "a", "a", 10.2, 10.9, "u", "i", 0, true},
        {"progress is not stored", "a", "a", 10, 10, "u", "i", 500, true},
        {"name", "a", "b", 10, 10, "u", "i", 0, false},
        {"size", "a", "a", 10, 11, "u", "i", 0, false},
        {"play URL", "a", "a", 10, 10, "v", "i", 0, false},
        {"id", "a", "a", 10, 10, "u", "j", 0, false},
    };
    for (auto const& r : rows) {
        ZelTaskFileResp a;
        a.setFile_name(r.nameA);
        a.setFile_size(r.sizeA);
        a.setPlay_url("u");
        a.setFile_id("i");
        ZelTaskFileResp b;
        b.setFile_name(r.nameB);
        b.setFile_size(r.sizeB);
        b.setPlay_url(r.urlB);
        b.setFile_id(r.idB);
        b.setFile_download_progress(r.progressB);
        // The comparison is checked from both sides, as an absent name could be handled on one
        // side alone.
        EXPECT_EQ(a.storesSameAs(b), r.same) << r.what;
        EXPECT_EQ(b.storesSameAs(a), r.same) << r.what;
        EXPECT_TRUE(a.storesSameAs(a)) << r.what;
    }
}

TEST(ZelQueryTaskResp, FileListFollowsTheArrayAndSkipsNonObjects) {
    ZelQueryTaskResp reply;
    EXPECT_TRUE(reply.file_list().empty());
    auto const root = object(R"({"files":[{"file_name":"x"},7,{"file_name":"y"}],"none":[]})");
    // A bare pointer is passed and the temporary smart pointer around it ends with the statement;
    // root still owns the array.
    reply.setFile_list(root->getArray("files").get());
    auto const files = reply.file_list();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->file_name(), "x");
    EXPECT_EQ(files[1]->file_name(), "y");
    // Setting an empty array must clear the two files from before, not leave them or add to them.
    reply.setFile_list(root->getArray("none").get());
    EXPECT_TRUE(reply.file_list().empty());
    // The cast gives nullptr the pointer type of an array. A null array is accepted and reads as
    // no files.
    reply.setFile_list(static_cast<Poco::JSON::Array const*>(nullptr));
    EXPECT_TRUE(reply.file_list().empty());
    EXPECT_EQ(reply.is_playing(), 0);
}

TEST(ZelTaskEntity, TaskStateFollowsTheTypeTableIgnoringCase) {
    // "https" expects 0 although it begins with "http": the whole word has to match, only its case
    // is ignored.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {"zel", 1}, {"HTTP", 2}, {"ftp", 3}, {"bt", 4}, {"Magnet", 5}, {"ed2k", 6}, {"thunder", 7},
        {"netdisk_baidu", 8}, {"NetDec", 9}, {"LOCAL_BT", 10}, {"", 0}, {std::nullopt, 0}, {"https", 0},
    };
    for (auto const& [type, state] : cases) {
        // Each case needs a new entity, since an unmatched type keeps the earlier state: on a
        // shared one the empty type would answer 10, left by "LOCAL_BT", instead of 0.
        ZelTaskEntity entity;
        entity.setType(type);
        EXPECT_EQ(entity.taskState(), state) << type.value_or("(absent)");
    }
    // A type that matches no row answers what was stored before.
    ZelTaskEntity entity;
    entity.setType("magnet");
    EXPECT_EQ(entity.taskState(), 5);
    entity.setType("unknown");
    EXPECT_EQ(entity.taskState(), 5);
    // The type is still "unknown" here, so isDownloading goes by the download state and not by the
    // type.
    entity.setDownloadState(DownloadTaskStateDownloading);
    EXPECT_TRUE(entity.isDownloading());
    entity.setDownloadState(DownloadTaskStateWaiting);
    EXPECT_FALSE(entity.isDownloading());
}

// An empty list that was stored tells itself from one never stored (the wait dialog
// waits on the first and fails on the second); both read as empty.
TEST(ZelTaskEntity, StoredListsAreKnownAlsoWhenEmpty) {
    ZelTaskEntity entity;
    EXPECT_FALSE(entity.hasSeed_list());
    EXPECT_FALSE(entity.hasFile_list());
    entity.setSeed_list({});
    EXPECT_TRUE(entity.hasSeed_list());
    EXPECT_TRUE(entity.seed_list().empty());
    // The two lists are tracked apart: storing the seed list must not mark the file list as
    // stored.
    EXPECT_FALSE(entity.hasFile_list());
    entity.setFile_list({std::make_shared<ZelTaskFileResp>()});
    EXPECT_TRUE(entity.hasFile_list());
    EXPECT_EQ(entity.file_list().size(), 1u);
}

TEST(ZelTaskEntity, CreateFileFolderTakesTheFirstFreeNumberedName) {
    support::TempDir dir;
    fs::create_directory(dir.file("movie"));
    std::ofstream(dir.file("movie(1)")) << "a file takes the name too";
    // A check that follows links would call this name free, because the target does not exist. The
    // name has to be judged by the link itself.
    fs::create_symlink(dir.file("nowhere"), dir.file("movie(2)"));   // so does a dangling link

    auto entity = std::make_shared<ZelTaskEntity>();
    entity->setName("movie");
    // The save folder may end in a slash; the stored path must still be spelled as dir.file spells
    // it.
    entity->setSave_Path(dir.path() + "/");
    entity->createFileFolder();
    // "movie" is a folder, "movie(1)" a file and "movie(2)" a link, so the count reaches 3.
    EXPECT_EQ(entity->save_Path(), dir.file("movie(3)"));
    EXPECT_TRUE(fs::is_directory(dir.file("movie(3)")));

    // The new folder is the save folder of the next one.
    entity->createFileFolder();
    // The first call replaced the save path, so a second call nests a folder inside the first one
    // instead of finding it again.
    EXPECT_EQ(entity->save_Path(), dir.file("movie(3)/movie"));
    EXPECT_TRUE(fs::is_directory(dir.file("movie(3)/movie")));
}

TEST(ZelTaskEntity, CreateFileFolderMakesTheNameOneComponentUnderTheSaveFolder) {
    support::TempDir dir;
    // 254 letters and the two bytes of é make 256, so a plain cut at 255 bytes would leave half a
    // character. The é is dropped whole and 254 bytes remain.
    std::string const longName = std::string(254, 'a') + "\xC3\xA9" + "tail";   // é across byte 255
    // All rows share one folder and their order matters: "..", ".", the empty and the absent name
    // each come down to "_", and the later ones get (1), (2) and (3). The row with control bytes
    // states its length of 6, since its NUL would otherwise end the string after "a".
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"../../escape", ".._.._escape"},
        {"/etc/passwd", "_etc_passwd"},
        {"..", "_"},
        {".", "_(1)"},   // "_" exists by now
        {"", "_(2)"},
        {std::nullopt, "_(3)"},
        {std::string("a\0b\nc\x7f", 6), "a_b_c_"},
        {"电影 🎬", "电影 🎬"},
        {longName, std::string(254, 'a')},
    };
    for (auto const& [name, expected] : cases) {
        ZelTaskEntity entity;
        entity.setName(name);
        entity.setSave_Path(dir.path());
        entity.createFileFolder();
        SCOPED_TRACE(expected);
        EXPECT_EQ(entity.save_Path(), dir.file(expected));
        EXPECT_TRUE(fs::is_directory(dir.file(expected)));
    }
    // A numbered name keeps its number whole within 255 bytes.
    ZelTaskEntity again;
    again.setName(longName);
    again.setSave_Path(dir.path());
    again.createFileFolder();
    // The plain name was taken by the last row of the table. "(1)" needs three bytes, so the
    // letters are cut to 255 - 3 = 252 before it is added.
    EXPECT_EQ(again.save_Path(), dir.file(std::string(252, 'a') + "(1)"));
    // Nothing lies outside the save folder.
    for (auto const& entry : fs::directory_iterator(fs::path(dir.path()).parent_path()))
        EXPECT_NE(entry.path().filename(), "escape");

    // Without a save folder nothing is created or stored.
    ZelTaskEntity none;
    none.setName("movie");
    none.createFileFolder();
    EXPECT_EQ(none.save_Path(), std::nullopt);
}

TEST(ZelTaskEntity, CreateFileFolderStoresThePathEvenWhenItCannotBeCreated) {
    support::TempDir dir;
    // A regular file stands where the save folder should be, so no folder can be made beneath it.
    std::ofstream(dir.file("plain")) << "not a folder";
    ZelTaskEntity entity;
    entity.setName("movie");
    entity.setSave_Path(dir.file("plain"));
    entity.createFileFolder();
    // The call must return without throwing, and the path is set all the same. A stored save path
    // is therefore no proof that the folder exists.
    EXPECT_EQ(entity.save_Path(), dir.file("plain/movie"));
}

TEST(ZelTaskEntity, SharedEntitiesReadAndWriteFromTwoThreads) {
    auto entity = std::make_shared<ZelTaskEntity>();
    // The lambda holds its own shared pointer, so the entity lives as long as the writer needs it.
    std::thread writer([entity] {
        for (int i = 0; i < 2000; ++i) {
            entity->setName("name " + std::to_string(i));
            entity->setDownloadProgress(i);
            entity->setFile_list({std::make_shared<ZelTaskFileResp>()});
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // The name is fetched once into a local, because a second call could already return a
        // later one. It is absent until the writer's first round.
        auto const name = entity->name();
        if (name) EXPECT_EQ(name->rfind("name ", 0), 0u);
        // The list has no entry before the first write and one after it, since each write replaces
        // the list.
        EXPECT_LE(entity->file_list().size(), 1u);
    }
    // The final progress is settled only once the writer has ended, and destroying a thread that
    // was not joined would end the program. The loop above uses EXPECT, which does not return
    // early, so this line is reached after a failure too.
    writer.join();
    EXPECT_EQ(entity->downloadProgress(), 1999);
}

}  // namespace
