// The query reply's one-pass reader (ZelQueryTaskCmd::scanTasks) against the JSON tree
// reading it replaces on the progress tick (parseReply, then tasksOf): for every reply of
// a table of well-formed, odd and broken texts both give the same records and status,
// and a plain reply gives the values the engine wrote.
#include "DownloadSerivce/ZelKernelCmd.hpp"

#include "DownloadSerivce/KernelJson.hpp"

#include "base/LogLine.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Every field of the records, as one text.
std::string describeScannedTasks(QueryReplies const& tasks) {
    std::ostringstream out;
    for (auto const& task : tasks) {
        out << "task " << task->hashId().value_or("<none>") << " path=" << task->file_path().value_or("<none>")
            << " speed=" << task->download_speed() << " progress=" << task->download_progress()
            << " error=" << task->last_error() << " load=" << task->load_task_error()
            << " time=" << task->required_download_time() << " status=" << task->task_status()
            << " torrent=" << task->torrent_status() << "\n";
        // File lines follow the line of their own task, so a file hung on the wrong task, or files
        // in another order, change the text just as a wrong value does.
        for (auto const& file : task->file_list())
            out << "  file " << file->file_name().value_or("<none>") << " url=" << file->play_url().value_or("<none>")
                << " id=" << file->file_id().value_or("<none>") << " size=" << file->file_size()
                << " speed=" << file->file_download_speed() << " progress=" << file->file_download_progress()
                << " status=" << file->file_status() << " error=" << file->file_last_error()
                << " time=" << file->file_required_download_time() << "\n";
    }
    return out.str();
}

TEST(ZelQueryReplyScan, GivesWhatTheTreeGivesForEveryReply) {
    char const* const replies[] = {
        // what the engine writes
        R"({"cmd":102,"status":0,"data":{"load_task_finished":true,"task_info_list":[
            {"infohash":"AB12","download_progress":500,"download_speed":100,"last_error":0,"file_path":"/s",
             "load_task_error":0,"required_download_time":4294967295,"task_status":1,"torrent_status":1,
             "file_list":[{"file_name":"a.bin","file_size":1048576,"file_progress":500,"play_url":"http://x/p",
                           "file_id":"1","file_speed":3,"file_status":1,"file_last_error":0,
                           "file_required_download_time":9}]},
            {"infohash":"CD34","download_progress":1000,"file_list":[]}]}})",
        // numbers as text, fractions, booleans, nulls, large and negative values
        R"({"status":"0","data":{"task_info_list":[{"infohash":"X","download_progress":"  +712abc",
            "download_speed":12.9,"last_error":true,"task_status":null,"load_task_error":-3,
            "required_download_time":18446744073709551615,"torrent_status":1e300,
            "file_list":[{"file_name":"\u00e9\ud83d\ude00\"q\"","file_size":"2.5e3","file_progress":false,
                          "file_speed":-2147483649,"file_status":"x","file_id":7}]}]}})",
        // the same odd member types in a text the plain tokenizer reads itself
        R"({"status":0,"data":{"task_info_list":[{"infohash":"P","file_list":[{"file_name":12,
            "play_url":-1,"file_id":7,"file_size":"2.5e3","file_status":"x","file_speed":-2147483649,
            "file_progress":"  +42z","file_required_download_time":"9","file_last_error":4294967297,
            "file_other":"q","file_nam":"short","file_name_":"long"},{"file_id":"id","file_size":-5}]}]}})",
        // repeated keys: the last one counts, repeated lists start anew
        R"({"status":1,"status":0,"data":{"task_info_list":[{"infohash":"old"}],"task_info_list":[
            {"infohash":"A","infohash":"B","download_progress":1,"download_progress":2,
             "file_list":[{"file_name":"one"}],"file_list":[{"file_name":"two","file_name":"three"}]}]}})",
        R"({"data":{"task_info_list":[{"infohash":"first"}]},"data":{"task_info_list":[]}})",
        R"({"data":{"task_info_list":[{"infohash":"kept"}]},"data":7})",
        // objects and arrays where plain values are read, plain values where lists are
        R"({"status":{"a":1},"data":{"task_info_list":[{"infohash":{"x":"y"},"download_progress":[1,2],
            "file_path":["p"],"file_list":{"file_name":"n"}},
            {"infohash":"H","file_list":[{"file_name":["n"],"file_size":{"a":1},"file_progress":[3]},
             7,"text",[{"file_name":"nested"}],null,{"file_name":"last"}]}]}})",
        R"({"data":{"task_info_list":[{"infohash":"H","file_list":"none"}]}})",
        R"({"data":{"task_info_list":[1,"two",[{"infohash":"nested"}],null,{"infohash":"real"}]}})",
        R"({"data":{"task_info_list":{"infohash":"not a list"}}})",
        R"({"data":{"other":{"task_info_list":[{"infohash":"deeper"}]}},"task_info_list":[{"infohash":"root"}]})",
        R"({"data":[{"task_info_list":[{"infohash":"in an array"}]}]})",
        R"({"status":3})",
        R"({})",
        // the engine's own layout (one member a line, escaped slashes), every escape,
        // and the edges of the plain tokenizer: 18- and 19-digit integers, "-0",
        // escapes giving NUL or a surrogate, raw control and non-ASCII bytes, deep
        // nesting (all read as Poco's parser reads them)
        "{\n \"cmd\" : 102,\r\n \"data\" : {\n  \"task_info_list\" : [\n   {\n    \"file_list\" : [\n"
        "     {\n      \"file_name\" : \"dir\\/a.bin\",\t\"file_size\" : 1048576\n     }\n    ],\n"
        "    \"infohash\" : \"AB\"\n   }\n  ]\n },\n \"status\" : 0\n}\n",
        R"({"status":-0,"data":{"task_info_list":[{"infohash":"a\/b\\c\"d\n\t\b\f\r\u0041\u00e9\u4e2d\uFFFF",
            "download_progress":123456789012345678,"download_speed":1234567890123456789,
            "last_error":-123456789012345678,"required_download_time":-9223372036854775809,
            "file_list":[{"file_name":"x\/y","file_size":999999999999999999,"file_id":"\u0000z"}]}]}})",
        R"({"data":{"task_info_list":[{"infohash":"\ud83d\ude00"}]}})",
        R"({"data":{"task_info_list":[{"infohash":"\ud800"}]}})",
        R"({"data":{"task_info_list":[{"infohash":"\u12"}]}})",
        R"({"data":{"task_info_list":[{"infohash":"\x"}]}})",
        "{\"data\":{\"task_info_list\":[{\"infohash\":\"\xc3\xa9\"}]}}",
        "{\"data\":{\"task_info_list\":[{\"infohash\":\"\xff\"}]}}",
        "{\"data\":{\"task_info_list\":[{\"infohash\":\"a\tb\"}]}}",
        R"({"status":01})",
        R"({"status":1234567890123456789012345,"data":{"task_info_list":[{"infohash":"L",)"
        R"("download_speed":-44444444444444444444444444444444444444444444}]}})",
        R"({"status":-})",
        R"({"status":1.0,"data":{"task_info_list":[{"infohash":"F","download_progress":5e2}]}})",
        R"({"status":1x})",
        R"({"status":tru})",
        R"({"status":nul,"data":{}})",
        R"({"status":falsey})",
        R"({"status":0,"data":{"task_info_list":[{"infohash":"D","file_path":)"
        R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)"
        R"(]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])"
        R"(,"download_progress":9}]}})",
        "{} \n\t\r ",
        "\f{}",
        // no JSON object, or no JSON at all
        R"([{"status":0,"data":{"task_info_list":[{"infohash":"A"}]}}])",
        R"("text")",
        R"(42)",
        R"({"status":0,"data":{"task_info_list":[{"infohash":"A"}]})",
        R"({"status":0,"data":{"task_info_list":[{"infohash":"A",}]}})",
        R"({"status":0} trailing)",
        "",
        "\xff\xfe{",
    };
    for (char const* text : replies) {
        // The rows carry no names, so the text itself is attached to each failure below.
        SCOPED_TRACE(text);
        auto const tree = ZelKernelCmd::parseReply(text);
        auto const scanned = ZelQueryTaskCmd::scanTasks(text);
        // The flag has to be true exactly when parseReply returned a tree.
        EXPECT_EQ(scanned.object, tree != nullptr);
        // Without a tree the expected status is 0, so a scan that gives up halfway must not hand
        // out a status it had already passed.
        EXPECT_EQ(scanned.status, tree ? kernel_json::int32Of(*tree, "status") : 0);
        // The same holds for the records. In the row that lacks its last closing brace, the task
        // "A" is complete before the text breaks off, yet the expected text is empty: the one-pass
        // reader has to drop what it gathered once the rest turns out to be broken.
        EXPECT_EQ(describeScannedTasks(scanned.tasks),
                  tree ? describeScannedTasks(ZelQueryTaskCmd::tasksOf(*tree)) : std::string());
    }
}

// The table above shows that the two readers agree, which they would also do if both were wrong in
// the same way. Here the expected values are written out by hand.
TEST(ZelQueryReplyScan, ReadsTheEnginesValues) {
    // The reply mixes the forms the reader must accept: progress as the text "712", a time above
    // the signed 32-bit range, a stray 7 between two file objects and an escaped letter in a name.
    auto const scanned = ZelQueryTaskCmd::scanTasks(
        R"({"cmd":102,"status":0,"data":{"task_info_list":[{"infohash":"AB12","download_progress":"712",
            "download_speed":100,"last_error":2,"required_download_time":4294967295,
            "file_list":[{"file_name":"dir/a.bin","file_size":1048576,"file_progress":500},7,
                         {"file_name":"b\u00e9.bin"}]}]}})");
    // This and the size checks below are ASSERTs because the lines after them index into the
    // lists; going on after a failure would read past the end.
    ASSERT_TRUE(scanned.object);
    EXPECT_EQ(scanned.status, 0);
    ASSERT_EQ(scanned.tasks.size(), 1u);
    auto const& task = *scanned.tasks[0];
    EXPECT_EQ(task.hashId(), "AB12");
    EXPECT_EQ(task.download_progress(), 712);
    EXPECT_EQ(task.download_speed(), 100);
    EXPECT_EQ(task.last_error(), 2u);
    // 4294967295 is 2^32 - 1, with all 32 bits set, and the same bits read as a signed 32-bit
    // number give -1.
    EXPECT_EQ(task.required_download_time(), -1);
    // Three entries give two records: the 7 is dropped and leaves no empty record behind, so the
    // second object moves up to index 1.
    ASSERT_EQ(task.file_list().size(), 2u);
    EXPECT_EQ(task.file_list()[0]->file_name(), "dir/a.bin");
    EXPECT_EQ(task.file_list()[0]->file_size(), 1048576.0);
    EXPECT_EQ(task.file_list()[0]->file_download_progress(), 500);
    EXPECT_EQ(task.file_list()[1]->file_name(), "b\xc3\xa9.bin");
}

TEST(ZelQueryReplyScan, RepliesCutShortAreRefusedAndToldOncePerReader) {
    std::string const whole = R"({"cmd":102,"status":0,"data":{"task_info_list":[{"infohash":"AB12"}]}})";
    // The capture has to exist before the first broken text is read, as the lines checked at the
    // end come from the first round of the loop.
    platform::LogCapture capture;
    // Cut at every byte: none parses, and a flood of cut replies writes one line per
    // reader, not one per reply.
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        std::string const text = whole.substr(0, cut);
        SCOPED_TRACE(text);
        // parseReply runs before scanTasks, and the checks at the end rely on this order: its line
        // is lines[0], the scan's is lines[1].
        EXPECT_EQ(ZelKernelCmd::parseReply(text), nullptr);
        EXPECT_FALSE(ZelQueryTaskCmd::scanTasks(text).object);
    }
    // The uncut text parses, so the refusals above come from the cutting. This call stands before
    // the lines are fetched and must not add one.
    ASSERT_NE(ZelKernelCmd::parseReply(whole), nullptr);
    auto const lines = capture.lines();
    // 69 cuts through two readers make 138 refusals, and two lines are expected.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "kernel replies");
    // rfind with start position 0 can match only at the very front, so this is a "starts with"
    // test. What follows "Poco::" is the library's own wording and is left open.
    EXPECT_EQ(lines[0].second.rfind("a reply does not parse: Poco::", 0), 0u) << lines[0].second;
    EXPECT_EQ(lines[1].second.rfind("a task list does not parse: Poco::", 0), 0u) << lines[1].second;
}

}  // namespace
