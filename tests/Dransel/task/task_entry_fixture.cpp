// Shared set-up of the task entry-point tests.
#include "task_entry_fixture.hpp"

#include "bt_torrent_fixture.hpp"
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <Poco/JSON/Parser.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace task_entry_test {

namespace msg_pipe = libvelmora::msg_pipe;
namespace task = libvelmora::task;
namespace utility = libvelmora::utility;

// The number fills the first eight digits and 32 letters A follow, so hash_text(1) is 00000001 and
// then the A's. A negative n wraps through the unsigned cast: -1 gives FFFFFFFF.
std::string hash_text(int n) {
    char digits[41];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(n));
    return std::string(digits) + std::string(32, 'A');
}

msg_pipe::single_task entry(int type, std::string const& hash, std::string const& url,
                            std::string const& save_path) {
    msg_pipe::single_task e;
    e.task_type = type;
    e.infohash = utility::UTF8toWSTRING(hash);
    e.url = utility::UTF8toWSTRING(url);
    e.save_path = utility::UTF8toWSTRING(save_path);
    return e;
}

void TaskEntryBase::SetUp() { container_ = task::task_container::instance(); }

void TaskEntryFixture::SetUp() {
    TaskEntryBase::SetUp();
    // Needs the container pointer that the base SetUp has just fetched.
    container_->load_task(utility::get_control_path());
}

void TaskEntryBase::TearDown() {
    // The recorded lines are printed before the release, so lines logged while the container is
    // torn down don't appear in this output.
    if (HasFailure()) {
        for (auto const& [module, text] : lines_.lines())
            if (module == 11) std::printf("  log: %s\n", text.c_str());
    }
    task::task_container::release();
    container_ = nullptr;
}

std::string TaskEntryBase::control_dir() const {
    return utility::wstring2string(utility::get_control_path());
}

std::string TaskEntryBase::control_file(std::string const& hash, std::string const& ending) const {
    std::string upper = hash;
    // The cast to unsigned char matters because std::toupper is undefined for negative char
    // values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return control_dir() + upper + ending;
}

Poco::JSON::Object::Ptr TaskEntryBase::read_record(std::string const& hash) const {
    std::ifstream in(control_file(hash), std::ios::binary);
    if (!in) return nullptr;
    std::string const text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        // Text that isn't JSON makes parse throw, and JSON whose top level is an array makes
        // extract throw. Both end as null, just like a file that can't be opened.
        return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
    } catch (std::exception const&) {
        return nullptr;
    }
}

std::pair<int, std::string> TaskEntryBase::add(msg_pipe::single_task e) {
    // The preset text shows whether add_task wrote a key: a caller that gets "stale" back knows
    // the key was left untouched.
    std::string key = "stale";
    int const result = task::add_task(key, &e);
    return {result, key};
}

std::vector<std::string> TaskEntryBase::query_keys(std::vector<std::string> const& keys) {
    msg_pipe::query_task_info query;
    for (auto const& key : keys) {
        msg_pipe::task_info info;
        // The raw key goes in unconverted, unlike the wide hash text that entry() builds.
        info.infohash = key;
        query.task_info_list.push_back(info);
    }
    EXPECT_EQ(task::get_task_info(&query), 0);
    std::vector<std::string> answered;
    // The query's list is both request and answer, so the keys are read back from it after the
    // call.
    for (auto const& info : query.task_info_list) answered.push_back(info.infohash);
    return answered;
}

int TaskEntryBase::manage(std::string const& key, int id, std::vector<std::string> const& files,
                             std::string const& save_path) {
    msg_pipe::manage_task command;
    command.infohash = key;
    command.key_id = id;
    command.save_path = utility::UTF8toWSTRING(save_path);
    for (auto const& name : files) command.file_list.push_back(utility::UTF8toWSTRING(name));
    return task::manage_task(&command);
}

std::string TaskEntryBase::make_torrent(std::string const& top,
                                           std::vector<std::pair<std::string, std::string>> const& files) {
    std::string const path = files_.file(top + ".torrent");
    return bt_test::make_torrent(files_.path(), top, files, path) ? path : std::string();
}

bool TaskEntryBase::has_line_starting(std::string const& prefix) const {
    return !lines_starting(prefix).empty();
}

std::vector<std::string> TaskEntryBase::lines_starting(std::string const& prefix) const {
    std::vector<std::string> found;
    for (auto const& [module, text] : lines_.lines())
        if (module == 11 && text.rfind(prefix, 0) == 0) found.push_back(text);
    return found;
}

bool wait_for(std::function<bool()> const& done, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit independent of changes to the system time.
    auto const until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The condition is tested before the time, so it runs at least once even with a zero
        // limit, and once more after the last sleep. A call to done that blocks isn't cut short by
        // the limit.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace task_entry_test
