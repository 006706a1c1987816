// The reply readers of the engine command objects (see ZelKernelCmd.hpp): the reply
// text parsed into its root object, and what the add, query and manage commands read
// from it. They touch only their arguments, so they live in the small library
// dransel_download_service_replies with the task records, without the engine link.
#include "ZelKernelCmd.hpp"

#include "KernelJson.hpp"

#include "base/LogLine.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Handler.h>
#include <Poco/JSON/Parser.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// One query record filled from a task's members (`member(key)` gives the member's
// value, empty when missing): every field, or (seed) only the info-hash and the torrent
// state. The files are filled by the caller.
template <class Member>
std::shared_ptr<ZelQueryTaskResp> queryRecordOf(Member const& member, bool seed) {
    auto record = std::make_shared<ZelQueryTaskResp>();
    auto int32Of = [&](char const* key) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(kernel_json::integerOf(member(key))));
    };
    record->setHashId(kernel_json::textOf(member("infohash")));
    if (seed) {
        record->setTorrent_status(int32Of("torrent_status"));
        return record;
    }
    record->setDownload_speed(int32Of("download_speed"));
    record->setDownload_progress(int32Of("download_progress"));
    record->setFile_path(kernel_json::textOf(member("file_path")));
    record->setLast_error(static_cast<std::uint64_t>(kernel_json::integerOf(member("last_error"))));
    record->setLoad_task_error(int32Of("load_task_error"));
    record->setRequired_download_time(int32Of("required_download_time"));
    record->setTask_status(int32Of("task_status"));
    return record;
}

// One query record filled from a task object: every field, or (seed) only the info-hash,
// the torrent state and the files.
std::shared_ptr<ZelQueryTaskResp> queryRecord(Poco::JSON::Object const& task, bool seed) {
    auto record = queryRecordOf([&](char const* key) { return task.get(key); }, seed);
    auto const files = kernel_json::arrayOf(task, "file_list");
    record->setFile_list(files.get());
    return record;
}

// The task members a query record reads, for the one-pass reader.
constexpr std::array<char const*, 9> kTaskKeys = {
    "infohash",  "download_speed",         "download_progress", "file_path",     "last_error",
    "load_task_error", "required_download_time", "task_status",       "torrent_status",
};

// The one-pass reader of a query reply: Poco's JSON tokenizer drives it, and it keeps
// only what tasksOf reads of the tree: the root's "status", and under "data"
// "task_info_list" each task object's members and its "file_list" file objects. As in
// the tree a repeated key counts with its last value (a repeated "data",
// "task_info_list" or "file_list" starts its list anew) and a key whose value is an
// object or an array where a plain value is read reads as empty; elements that are no
// objects are skipped.
class TaskListReader final : public Poco::JSON::Handler {
public:
    ZelQueryTaskCmd::ScannedReply take() {
        ZelQueryTaskCmd::ScannedReply reply;
        reply.object = object_;
        reply.status =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(kernel_json::integerOf(status_)));
        reply.tasks = std::move(tasks_);
        return reply;
    }

    void reset() override {}
    void startObject() override { open(true); }
    void startArray() override { open(false); }
    void endObject() override { close(); }
    void endArray() override { close(); }
    void key(std::string const& k) override { key_ = k; }
    void null() override { plain(Poco::Dynamic::Var()); }
    void value(int v) override { plain(v); }
    void value(unsigned v) override { plain(v); }
    void value(Poco::Int64 v) override {
        if (!frames_.empty() && top() == Frame::file) file_->readInteger(key_, v);
        else plain(v);
    }
    void value(Poco::UInt64 v) override { plain(v); }
    void value(std::string const& v) override {
        if (!frames_.empty() && top() == Frame::file) file_->readText(key_, v);
        else plain(v);
    }
    void value(double v) override { plain(v); }
    void value(bool v) override { plain(v); }

private:
    // Where the reader stands: each open object or array is one frame.
    enum class Frame { root, data, taskList, task, fileList, file, skipped };

    Frame top() const { return frames_.back(); }

    // An object (or array) opens as the value of the current key or element.
    void open(bool isObject) {
        if (frames_.empty()) {
            object_ = isObject;
            frames_.push_back(isObject ? Frame::root : Frame::skipped);
            return;
        }
        Frame next = Frame::skipped;
        switch (top()) {
        case Frame::root:
            if (key_ == "status") status_.clear();
            else if (key_ == "data") {
                tasks_.clear();
                if (isObject) next = Frame::data;
            }
            break;
        case Frame::data:
            if (key_ == "task_info_list") {
                tasks_.clear();
                if (!isObject) next = Frame::taskList;
            }
            break;
        case Frame::taskList:
            if (isObject) {
                next = Frame::task;
                for (auto& field : taskFields_) field.clear();
                taskFiles_.clear();
            }
            break;
        case Frame::task:
            if (key_ == "file_list") {
                taskFiles_.clear();
                if (!isObject) next = Frame::fileList;
            } else {
                setTaskField(Poco::Dynamic::Var());
            }
            break;
        case Frame::fileList:
            if (isObject) {
                next = Frame::file;
                file_ = std::make_shared<ZelTaskFileResp>();
            }
            break;
        case Frame::file:
            file_->readMember(key_, Poco::Dynamic::Var());
            break;
        case Frame::skipped:
            break;
        }
        frames_.push_back(next);
    }

    void close() {
        if (frames_.empty()) return;
        Frame const done = top();
        frames_.pop_back();
        if (done == Frame::task) {
            auto record = queryRecordOf([&](char const* key) { return taskFields_[indexOf(key)]; }, false);
            record->setFile_list(std::move(taskFiles_));
            taskFiles_ = {};
            tasks_.push_back(std::move(record));
        } else if (done == Frame::file) {
            taskFiles_.push_back(std::move(file_));
        }
    }

    // A plain value: the current key's value, or an element of an array.
    void plain(Poco::Dynamic::Var const& value) {
        if (frames_.empty()) return;   // a root that is no object: the reply is not read
        switch (top()) {
        case Frame::root:
            if (key_ == "status") status_ = value;
            else if (key_ == "data") tasks_.clear();
            break;
        case Frame::data:
            if (key_ == "task_info_list") tasks_.clear();
            break;
        case Frame::task:
            if (key_ == "file_list") taskFiles_.clear();
            else setTaskField(value);
            break;
        case Frame::file:
            file_->readMember(key_, value);
            break;
        default:
            break;
        }
    }

    static std::size_t indexOf(char const* key) {
        for (std::size_t i = 0; i < kTaskKeys.size(); ++i)
            if (std::strcmp(kTaskKeys[i], key) == 0) return i;
        return kTaskKeys.size();   // never: queryRecordOf asks only for these keys
    }

    void setTaskField(Poco::Dynamic::Var const& value) {
        for (std::size_t i = 0; i < kTaskKeys.size(); ++i)
            if (key_ == kTaskKeys[i]) {
                taskFields_[i] = value;
                return;
            }
    }

    std::vector<Frame> frames_;
    std::string key_;
    bool object_ = false;
    Poco::Dynamic::Var status_;
    QueryReplies tasks_;
    std::array<Poco::Dynamic::Var, kTaskKeys.size() + 1> taskFields_;   // the last one stays empty
    FileList taskFiles_;
    std::shared_ptr<ZelTaskFileResp> file_;
};

// The common case of a reply, tokenised without Poco's parser: the same handler calls
// Poco's parser makes, for texts in a plain subset of JSON that the engine writes
// (strings without raw control or non-ASCII bytes, whose escapes give no NUL and no
// surrogate; integers of at most 18 digits, which Poco hands on as Int64; nesting at
// most kMaxDepth deep). Anything outside it, valid or not, makes run() answer false,
// and the caller reads the text with Poco's parser instead (into a fresh handler), so
// every text is read as Poco reads it.
class PlainJsonTokenizer {
public:
    PlainJsonTokenizer(std::string const& text, Poco::JSON::Handler& handler)
        : at_(text.data()), end_(text.data() + text.size()), handler_(handler) {}

    bool run() {
        if (!value(0)) return false;
        space();
        return at_ == end_;
    }

private:
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxDigits = 18;

    void space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    // Whether the next characters are `word` (the first one already checked).
    bool literal(char const* word, std::size_t size) {
        if (static_cast<std::size_t>(end_ - at_) < size || std::memcmp(at_, word, size) != 0) return false;
        at_ += size;
        return true;
    }

    bool value(int depth) {
        space();
        if (at_ == end_) return false;
        switch (*at_) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"':
            if (!string()) return false;
            handler_.value(text_);
            return true;
        case 't':
            if (!literal("true", 4)) return false;
            handler_.value(true);
            return true;
        case 'f':
            if (!literal("false", 5)) return false;
            handler_.value(false);
            return true;
        case 'n':
            if (!literal("null", 4)) return false;
            handler_.null();
            return true;
        default: return number();
        }
    }

    bool object(int depth) {
        if (depth > kMaxDepth) return false;
        ++at_;
        handler_.startObject();
        space();
        if (at_ < end_ && *at_ == '}') {
            ++at_;
            handler_.endObject();
            return true;
        }
        for (;;) {
            if (at_ == end_ || *at_ != '"' || !string()) return false;
            handler_.key(text_);
            space();
            if (at_ == end_ || *at_ != ':') return false;
            ++at_;
            if (!value(depth)) return false;
            space();
            if (at_ == end_) return false;
            if (*at_ == '}') {
                ++at_;
                handler_.endObject();
                return true;
            }
            if (*at_ != ',') return false;
            ++at_;
            space();
        }
    }

    bool array(int depth) {
        if (depth > kMaxDepth) return false;
        ++at_;
        handler_.startArray();
        space();
        if (at_ < end_ && *at_ == ']') {
            ++at_;
            handler_.endArray();
            return true;
        }
        for (;;) {
            if (!value(depth)) return false;
            space();
            if (at_ == end_) return false;
            if (*at_ == ']') {
                ++at_;
                handler_.endArray();
                return true;
            }
            if (*at_ != ',') return false;
            ++at_;
        }
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // A string from its opening quote into text_, escapes decoded.
    bool string() {
        ++at_;
        text_.clear();
        for (;;) {
            char const* run = at_;
            while (at_ < end_) {
                auto const c = static_cast<unsigned char>(*at_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++at_;
            }
            text_.append(run, static_cast<std::size_t>(at_ - run));
            if (at_ == end_) return false;
            char const c = *at_++;
            if (c == '"') return true;
            if (c != '\\' || at_ == end_) return false;   // a raw control or non-ASCII byte
            switch (char const e = *at_++) {
            case '"':
            case '\\':
            case '/': text_.push_back(e); break;
            case 'b': text_.push_back('\b'); break;
            case 'f': text_.push_back('\f'); break;
            case 'n': text_.push_back('\n'); break;
            case 'r': text_.push_back('\r'); break;
            case 't': text_.push_back('\t'); break;
            case 'u': {
                if (end_ - at_ < 4) return false;
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    int const digit = hexValue(at_[i]);
                    if (digit < 0) return false;
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                at_ += 4;
                if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
                if (code < 0x80) {
                    text_.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    text_.push_back(static_cast<char>(0xC0 | (code >> 6)));
                    text_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    text_.push_back(static_cast<char>(0xE0 | (code >> 12)));
                    text_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    text_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
                break;
            }
            default: return false;
            }
        }
    }

    bool number() {
        bool const negative = *at_ == '-';
        if (negative) ++at_;
        char const* const digits = at_;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        std::ptrdiff_t const count = at_ - digits;
        if (count == 0 || count > kMaxDigits || (*digits == '0' && count > 1)) return false;
        if (at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
        std::int64_t magnitude = 0;   // at most 18 digits: no overflow
        for (char const* digit = digits; digit < at_; ++digit) magnitude = magnitude * 10 + (*digit - '0');
        handler_.value(static_cast<Poco::Int64>(negative ? -magnitude : magnitude));
        return true;
    }

    char const* at_;
    char const* const end_;
    Poco::JSON::Handler& handler_;
    std::string text_;
};

// "data"."task_info_list" of a reply, or null.
Poco::JSON::Array::Ptr taskInfoList(Poco::JSON::Object const& reply) {
    auto const data = kernel_json::objectOf(reply, "data");
    return data ? kernel_json::arrayOf(*data, "task_info_list") : Poco::JSON::Array::Ptr();
}

}  // namespace

Poco::JSON::Object::Ptr ZelKernelCmd::parseReply(std::string const& text) {
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var const root = parser.parse(text);
        if (root.type() == typeid(Poco::JSON::Object::Ptr)) return root.extract<Poco::JSON::Object::Ptr>();
    } catch (Poco::Exception const& e) {   // a reply that is not JSON (cut short, for example)
        platform::logFailure("kernel replies", "parseReply", "a reply does not parse", e);
    }
    return {};
}

ZelAddTaskCmd::Outcome ZelAddTaskCmd::outcomeOf(Poco::JSON::Object const& reply) {
    Outcome outcome;
    auto const data = kernel_json::objectOf(reply, "data");
    auto const list = data ? kernel_json::arrayOf(*data, "task_list") : Poco::JSON::Array::Ptr();
    auto const first = list ? kernel_json::objectAt(*list, 0) : Poco::JSON::Object::Ptr();
    std::int64_t const code = first ? kernel_json::integerOf(*first, "error_code") : 0;
    outcome.added = code == 0 || code == 1;
    if (outcome.added && first) outcome.infohash = kernel_json::textOf(*first, "infohash");
    return outcome;
}

QueryReplies ZelQueryTaskCmd::tasksOf(Poco::JSON::Object const& reply) {
    QueryReplies records;
    if (auto const list = taskInfoList(reply)) {
        records.reserve(list->size());
        for (std::size_t i = 0; i < list->size(); ++i)
            if (auto const task = kernel_json::objectAt(*list, i)) records.push_back(queryRecord(*task, false));
    }
    return records;
}

std::optional<QueryReplies> ZelQueryTaskCmd::seedOf(Poco::JSON::Object const& reply) {
    auto const list = taskInfoList(reply);
    if (!list) return std::nullopt;
    auto const first = kernel_json::objectAt(*list, 0);
    return QueryReplies{first ? queryRecord(*first, true) : std::make_shared<ZelQueryTaskResp>()};
}

ZelQueryTaskCmd::ScannedReply ZelQueryTaskCmd::scanTasks(std::string const& text) {
    {
        auto* reader = new TaskListReader;
        Poco::JSON::Handler::Ptr const owner(reader);
        if (PlainJsonTokenizer(text, *reader).run()) return reader->take();
    }
    auto* reader = new TaskListReader;
    Poco::JSON::Handler::Ptr const owner(reader);
    try {
        Poco::JSON::Parser parser(owner);
        parser.parse(text);
    } catch (Poco::Exception const& e) {
        platform::logFailure("kernel replies", "scanTasks", "a task list does not parse", e);
        return {};
    }
    return reader->take();
}

bool ZelManageTaskCmd::doneOf(Poco::JSON::Object const& reply) {
    auto const data = kernel_json::objectOf(reply, "data");
    return !data || kernel_json::integerOf(*data, "error_code") == 0;
}
