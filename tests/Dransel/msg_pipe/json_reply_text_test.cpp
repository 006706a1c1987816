// The streaming reply writer against the reply text a Poco JSON tree gives for the same
// record, byte for byte: every reply type, every mode and file_mode bit, empty lists,
// texts with every escape class, extreme numbers, and a seeded sweep of random records.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "poco_reply_reference.hpp"
#include "reply_queue_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace json_reply_text_cases {

using namespace libvelmora::msg_pipe;
using velmora_test::poco_reply_text;

std::string const text_key("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67", 20);

// The tests build a record and leave the rest to expect_same, which gets the reference text first
// and then the writer's text through the queue.
class json_reply_text : public msg_pipe_test::reply_queue_test {
protected:
    // The writer's text of the record, or "<refused>" / "<nothing queued>".
    static std::string written(std::unique_ptr<resp_msg> record) {
        // Failures come back as marker texts instead of stopping here. A marker starts with "<"
        // and so cannot equal a JSON object, which lets expect_same report it as an ordinary
        // difference together with the record's label.
        if (message_pipe::instance()->package_json_resp(std::move(record)) != 0) return "<refused>";
        auto queued = take_replies();
        if (queued.size() != 1) return "<nothing queued>";
        auto const* json = dynamic_cast<json_resp const*>(queued.front().get());
        return json ? json->json_text : "<not a json reply>";
    }

    // Compares the writer's text with the reference's for the record.
    static void expect_same(std::unique_ptr<resp_msg> record, std::string const& label) {
        // The reference has to be computed first, because written() takes the record over.
        std::string const expected = poco_reply_text(*record);
        // Without this check, a record that the reference gives no text for could pass as a match.
        // ASSERT leaves only this function, so the calling test goes on with its next record.
        ASSERT_FALSE(expected.empty()) << label;
        std::string const actual = written(std::move(record));
        if (actual == expected) return;
        // Ends as the index of the first differing byte, or as the length of the shorter text when
        // one is the beginning of the other.
        std::size_t at = 0;
        while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
        // Shows up to 40 bytes before the difference and 100 in all: a difference at byte 100
        // prints bytes 60 to 159, one at byte 12 prints from the start. The start never passes the
        // end of either text, since the index is at most the shorter length.
        ADD_FAILURE() << label << ": texts differ at byte " << at << "\nwriter:    ..."
                      << actual.substr(at > 40 ? at - 40 : 0, 100) << "\nreference: ..."
                      << expected.substr(at > 40 ? at - 40 : 0, 100);
    }
};

template <typename Record>
std::unique_ptr<Record> reply_record(std::int32_t type) {
    // The status keeps its default here. Both texts are made from the same record, so whatever it
    // holds is compared on equal terms.
    auto r = std::make_unique<Record>();
    r->type = type;
    r->handler_id = 3;
    return r;
}

// Every byte that JSON or the writer treats specially, in a narrow text.
std::string special_bytes() {
    std::string s;
    // Appending single characters keeps the zero byte, which a string literal converted to
    // std::string would end at.
    for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
    // The space after \x7f is needed: "a" is a hexadecimal digit and would otherwise be read as
    // part of the escape.
    s += "\"\\/\x7f a";
    return s;
}

// The same as wide characters, with text outside the basic plane and non-ASCII UTF-8.
std::wstring special_wide() {
    std::wstring s;
    for (int c = 0; c < 0x20; ++c)
        if (c != 0) s += static_cast<wchar_t>(c);   // a wide text ends at its first NUL
    s += L"\"\\/\x7f \u00e9\u20ac\U0001F600\U0010FFFF\u2028";
    return s;
}

// One task that has something difficult in almost every field: numbers at the ends of their
// ranges, control characters, and bytes that are not valid UTF-8.
task_info rich_task() {
    task_info t;
    t.infohash = text_key;
    t.torrent_status = std::numeric_limits<std::int32_t>::min();
    t.task_status = 1281;
    t.download_progress = std::numeric_limits<std::int32_t>::max();
    t.download_speed = -1;
    t.last_error = -3;
    t.load_task_error = 4;
    t.required_download_time = std::numeric_limits<std::uint32_t>::max();
    t.is_playing = true;
    t.file_path = special_wide();
    t.url = L"http://h/a b?x=\"1\"";
    t.task_type = 10;
    t.type = 0;
    t.name = special_bytes() + "\xc3\xa9\xc3\x28\xff\xfe\xed\xa0\x80";   // valid, then invalid UTF-8
    file_info f;
    f.file_size = std::numeric_limits<std::uint64_t>::max();
    f.file_name = special_wide();
    f.play_url = L"http://127.0.0.1:9909/play?x=1";
    // The length 7 counts the leading zero byte, 0x80, the space, "id" and the two bytes 0xc0
    // 0xaf. Without it the text would end at the first byte and be empty.
    f.file_id = std::string("\x00\x80 id\xc0\xaf", 7);
    f.file_progress = 1000;
    f.file_speed = std::numeric_limits<std::int32_t>::min();
    f.file_status = 1282;
    f.file_required_download_time = 0;
    f.file_last_error = 6;
    t.file_list.push_back(f);
    // The second file reuses the first one's values apart from size, name and id, so a list with
    // two entries exercises the separator between them as well as an empty text and a zero.
    f.file_size = 0;
    f.file_name = L"second";
    f.file_id.clear();
    t.file_list.push_back(f);
    return t;
}

std::unique_ptr<query_task_info_resp> query(std::uint32_t mode, std::uint32_t file_mode, int tasks = 2) {
    auto r = reply_record<query_task_info_resp>(102);
    r->mode = mode;
    r->file_mode = file_mode;
    // The flag follows bit 2, while its key is written for bit 64. Mode 64 alone therefore writes
    // false, mode 0x1555 too, and 0x3FFF, which has both bits, writes true.
    r->load_task_finished = (mode & 2) != 0;
    for (int i = 0; i < tasks; ++i) r->task_info_list.push_back(rich_task());
    return r;
}

TEST_F(json_reply_text, EveryReplyTypeMatchesTheTree) {
    expect_same(reply_record<resp_msg>(104), "set global parameters");
    expect_same(reply_record<resp_msg>(105), "report");
    // A number that needs no data, carried by a struct that has some. The writer must accept it
    // and give the tree's text, so an exact match of the struct is not required for 104.
    expect_same(reply_record<add_tasks_resp>(104), "set global parameters, add record");
    expect_same(reply_record<add_tasks_resp>(101), "add, no tasks");
    {
        auto r = reply_record<add_tasks_resp>(101);
        r->task_list.push_back({text_key, 0});
        // An empty hash next to the smallest 32-bit number, whose sign cannot simply be flipped
        // because +2147483648 does not fit the type.
        r->task_list.push_back({"", std::numeric_limits<std::int32_t>::min()});
        r->task_list.push_back({std::string(20, '\xff'), std::numeric_limits<std::int32_t>::max()});
        expect_same(std::move(r), "add, three answers");
    }
    // The first pair spells out its type because the element type of the list is deduced from it;
    // the bare braces after it give nothing to deduce from.
    for (auto const& [key, error] : {std::pair<std::string, std::int32_t>{text_key, 8}, {"", -1}, {"\x00\x01", 0}}) {
        auto r = reply_record<manage_task_resp>(103);
        r->infohash = key;
        r->error_code = error;
        expect_same(std::move(r), "manage " + std::to_string(error));
    }
    // The masks ask for every key, but with no task to carry them the list must come out empty in
    // the tree's own layout.
    expect_same(query(65535, 511, 0), "query, no tasks");
    {
        auto r = query(65535, 511, 1);
        r->task_info_list.push_back(task_info{});   // no files: an empty "file_list"
        expect_same(std::move(r), "query, a task without files");
    }
}

// Each key alone, so a key out of order or a wrong separator shows next to "infohash"
// and "file_list"; then all of them together.
TEST_F(json_reply_text, EveryModeBitAloneAndTogether) {
    // Runs past the bits that have keys, up to bit 31, to show that the higher ones change only
    // the echoed mask. The shifted 1 is unsigned so that bit 31 is a valid shift.
    for (int bit = 0; bit < 32; ++bit) {
        expect_same(query(1u << bit, 0), "mode bit " + std::to_string(bit));
        expect_same(query(1u << bit, 1u << bit), "mode and file_mode bit " + std::to_string(bit));
        expect_same(query(0, 1u << bit), "file_mode bit " + std::to_string(bit));
    }
    // 0x2AAA and 0x1555 take alternate bits and together make 0x3FFF, just as 0x155 and 0xAA make
    // 0x1FF. Each key thus also appears with its neighbours in the table missing, where a
    // separator is easily misplaced.
    for (auto const& [mode, file_mode] : {std::pair<std::uint32_t, std::uint32_t>{0, 0},
                                          {65535, 511},
                                          {0x3FFF, 0x1FF},
                                          {0xFFFFFFFFu, 0xFFFFFFFFu},
                                          {0xFFFFC000u, 0xFFFFFE00u},   // only bits without keys
                                          {0x2AAA, 0x155},
                                          {0x1555, 0xAA}})
        expect_same(query(mode, file_mode), "mode " + std::to_string(mode) + ", file_mode " + std::to_string(file_mode));
}

// Each text field alone holding each hard case, so an escape fault names its input.
TEST_F(json_reply_text, TextsEscapeAsTheTreeDoes) {
    struct narrow_case { char const* label; std::string text; };
    std::vector<narrow_case> narrow{{"empty", ""}, {"plain", "abc"}, {"slash and quotes", "</a>\"'\\\\"},
                                    {"DEL", "\x7f"}, {"two-byte", "\xc3\xa9"}, {"four-byte", "\xf0\x9f\x98\x80"},
                                    {"lone lead byte", "a\xc3"}, {"bad continuation", "\xc3\x28"},
                                    {"surrogate encoded", "\xed\xa0\x80"}, {"overlong", "\xc0\xaf"},
                                    {"above U+10FFFF", "\xf4\x90\x80\x80"}, {"0xFF 0xFE", "\xff\xfe"},
                                    {"C1 control", "\xc2\x80\xc2\x9f"}, {"line separator", "\xe2\x80\xa8"},
                                    {"inner NUL", std::string("a\0b", 3)}};
    // The "x" after the control byte shows whether the text goes on properly once the escape has
    // ended. The string is built by count, so the zero byte is kept too.
    for (int c = 0; c < 0x20; ++c) narrow.push_back({"control byte", std::string(1, static_cast<char>(c)) + "x"});
    for (auto const& c : narrow) {
        auto r = query(4096, 256, 1);
        // The same text goes into a task field and a file field. front() is valid on both lists
        // because query() was asked for one task and rich_task() gives it two files.
        r->task_info_list.front().name = c.text;
        r->task_info_list.front().file_list.front().file_id = c.text;
        expect_same(std::move(r), std::string("narrow: ") + c.label + " (" + std::to_string(c.text.size()) + " bytes)");
    }
    struct wide_case { char const* label; std::wstring text; };
    std::vector<wide_case> wide{{"empty", L""}, {"every class", special_wide()}, {"BMP edge", L"\uffff\ufffe\ud7ff\ue000"},
                                {"outside the BMP", L"\U00010000\U0001F600\U0010FFFF"},
                                {"inner NUL", std::wstring(L"a\0b", 3)},
                                {"lone surrogate", std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b"},
                                {"above U+10FFFF", std::wstring(L"a") + static_cast<wchar_t>(0x110000) + L"b"},
                                {"negative", std::wstring(L"a") + static_cast<wchar_t>(-1) + L"b"}};
    // Starts at 1, since the zero character has its own case above.
    for (int c = 1; c < 0x20; ++c) wide.push_back({"control", std::wstring(1, static_cast<wchar_t>(c))});
    for (auto const& c : wide) {
        auto r = query(4 | 1024, 4 | 16, 1);
        task_info& t = r->task_info_list.front();
        // All four wide fields get the text, two in the task and two in its first file, and the
        // masks used here ask for these fields.
        t.file_path = t.url = c.text;
        t.file_list.front().file_name = t.file_list.front().play_url = c.text;
        expect_same(std::move(r), std::string("wide: ") + c.label);
    }
}

TEST_F(json_reply_text, ExtremeNumbersMatchTheTree) {
    using i32 = std::numeric_limits<std::int32_t>;
    using u32 = std::numeric_limits<std::uint32_t>;
    using u64 = std::numeric_limits<std::uint64_t>;
    struct row { std::int32_t i; std::uint32_t u; std::uint64_t u64; };
    // The numbers sit where conversions tend to break: both ends of each type, 2147483648 as the
    // lowest value with the top bit of 32 set, 4294967296 as the first beyond 32 bits,
    // 9223372036854775808 with the top bit of 64 set, and 9 beside 10, where a second digit
    // begins.
    for (row const& n : {row{0, 0, 0}, row{i32::min(), u32::max(), u64::max()}, row{i32::max(), 1, 1},
                         row{-1, u32::max() - 1, u64::max() - 1}, row{-10, 2147483648u, 4294967296ull},
                         row{9, 10, 9223372036854775808ull}}) {
        auto r = query(0xFFFFFFFFu, 0xFFFFFFFFu, 1);
        task_info& t = r->task_info_list.front();
        t.torrent_status = t.task_status = t.download_progress = t.download_speed = n.i;
        t.last_error = t.load_task_error = t.task_type = t.type = n.i;
        t.required_download_time = n.u;
        // Makes the flag vary with the rows: true for the smallest value, -1 and -10, false for 0,
        // the largest value and 9.
        t.is_playing = n.i < 0;
        for (file_info& f : t.file_list) {
            f.file_progress = f.file_speed = f.file_status = f.file_last_error = n.i;
            f.file_required_download_time = n.u;
            f.file_size = n.u64;
        }
        expect_same(std::move(r), "numbers " + std::to_string(n.i) + " " + std::to_string(n.u64));
    }
}

// Random records of every type: random masks, counts, numbers and texts of random
// bytes and characters, each compared with the tree.
TEST_F(json_reply_text, RandomRecordsMatchTheTree) {
    // The seed is fixed and the engine's sequence is laid down by the C++ standard, so record n is
    // the same on every run and a failure can be repeated from its label. Adding a draw anywhere
    // changes all later records.
    std::mt19937_64 random(0x5eed1234);
    // Gives 0 to n - 1, and n must not be 0. Plain remainders are used because the results of the
    // standard distributions differ between libraries.
    auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(random() % n); };
    // A quarter of the draws lie in 0 to 1000, a quarter in -99 to 0, and half are any 32-bit
    // pattern.
    auto i32 = [&] {
        switch (pick(4)) {
        case 0: return static_cast<std::int32_t>(pick(1001));
        case 1: return -static_cast<std::int32_t>(pick(100));
        default: return static_cast<std::int32_t>(static_cast<std::uint32_t>(random()));
        }
    };
    auto narrow = [&] {
        std::string s(pick(12), '\0');
        // About a third of the bytes can be anything, which mostly breaks UTF-8. The others lie
        // between 0x20 and 0x7f, so DEL is among them.
        for (char& c : s) c = static_cast<char>(pick(3) == 0 ? pick(256) : 0x20 + pick(0x60));
        return s;
    };
    auto wide = [&] {
        std::wstring s(pick(12), L'\0');
        for (wchar_t& c : s) {
            // The four ranges leave out zero and the surrogates 0xD800 to 0xDFFF: the second ends
            // at 0xD7FF and the third starts at 0xE000. Those hard cases come only from the rare
            // extra character below.
            switch (pick(4)) {
            case 0: c = static_cast<wchar_t>(1 + pick(0x7f)); break;
            case 1: c = static_cast<wchar_t>(0x80 + pick(0xD800 - 0x80)); break;
            case 2: c = static_cast<wchar_t>(0xE000 + pick(0x110000 - 0xE000)); break;
            default: c = static_cast<wchar_t>(0x20 + pick(0x5f)); break;
            }
        }
        if (pick(20) == 0) s += static_cast<wchar_t>(pick(2) ? 0xDC00 : 0);   // cut short
        return s;
    };
    // One key in five is empty. The others are 20 zero bytes that the callers overwrite at random,
    // and for an empty key their loop simply does nothing.
    auto key = [&] { return pick(5) == 0 ? std::string() : std::string(20, '\0'); };
    for (int n = 0; n < 300; ++n) {
        std::unique_ptr<resp_msg> r;
        switch (pick(4)) {
        case 0: {
            auto add = reply_record<add_tasks_resp>(101);
            for (auto i = pick(4); i > 0; --i) {
                std::string k = key();
                for (char& c : k) c = static_cast<char>(random());
                add->task_list.push_back({k, i32()});
            }
            r = std::move(add);
            break;
        }
        case 1: {
            auto manage = reply_record<manage_task_resp>(103);
            manage->infohash = key();
            for (char& c : manage->infohash) c = static_cast<char>(random());
            manage->error_code = i32();
            r = std::move(manage);
            break;
        }
        case 2: r = reply_record<resp_msg>(pick(2) ? 104 : 105); break;
        default: {
            auto q = reply_record<query_task_info_resp>(102);
            // A third of the masks use any of the 32 bits, the rest stay within the 14 bits that
            // have keys.
            q->mode = static_cast<std::uint32_t>(pick(3) == 0 ? random() : pick(0x4000));
            // A quarter are 0, so no file list. Of the remaining three quarters one third is any
            // 32-bit value and two thirds lie within 0x1FF, which makes a quarter and a half of
            // all records.
            q->file_mode = static_cast<std::uint32_t>(pick(4) == 0 ? 0 : pick(3) == 0 ? random() : pick(0x200));
            q->load_task_finished = pick(2) != 0;
            for (auto i = pick(4); i > 0; --i) {
                task_info t;
                t.infohash = key();
                for (char& c : t.infohash) c = static_cast<char>(random());
                t.torrent_status = i32(), t.task_status = i32(), t.download_progress = i32();
                t.download_speed = i32(), t.last_error = i32(), t.load_task_error = i32();
                t.required_download_time = static_cast<std::uint32_t>(random());
                t.is_playing = pick(2) != 0;
                t.file_path = wide(), t.url = wide(), t.name = narrow();
                t.task_type = i32(), t.type = i32();
                for (auto j = pick(5); j > 0; --j) {
                    file_info f;
                    // Half the sizes are any 64-bit value and half are below 2 to the power 30, so
                    // long and shorter numbers both occur.
                    f.file_size = pick(2) ? random() : pick(1u << 30);
                    f.file_name = wide(), f.play_url = wide(), f.file_id = narrow();
                    f.file_progress = i32(), f.file_speed = i32(), f.file_status = i32();
                    f.file_required_download_time = static_cast<std::uint32_t>(random());
                    f.file_last_error = i32();
                    t.file_list.push_back(f);
                }
                q->task_info_list.push_back(t);
            }
            r = std::move(q);
        }
        }
        expect_same(std::move(r), "random record " + std::to_string(n));
    }
}

}  // namespace json_reply_text_cases
