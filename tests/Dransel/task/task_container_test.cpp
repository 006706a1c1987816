// The task container with small test kinds and the HTTP/FTP kind's factory: insertion,
// order, removal, building through factories and the factories themselves.
#include "libvelmora/task/task_container.hpp"

#include "libvelmora/task/bt_task_factory.hpp"

#include "fake_task.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/stdp_task.hpp"
#include "libvelmora/task/task_collaborators.hpp"
#include "libvelmora/task/task_factory.hpp"
#include "libvelmora/task/task_fail_exception.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "support/LineRecorder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace libvelmora::task;
using task_test::fake_task;
using task_test::key_of;

class TaskContainer : public ::testing::Test {
protected:
    void SetUp() override { container = task_container::instance(); }
    void TearDown() override { task_container::release(); }

    support::TempHome home;
    task_container* container = nullptr;
};

// A record of an HTTP task in the temporary HOME, hash of 40 hex digits.
persist_interface* http_record(std::string const& dir, std::wstring const& hash) {
    return new persist_imp(task_type_http, L"http://127.0.0.1:1/f.bin", hash,
                           libvelmora::utility::string2wstring(dir) + L"/" + hash + L".dat",
                           libvelmora::utility::string2wstring(dir), task_state_stopped, 0, "",
                           L"");
}

TEST_F(TaskContainer, FactoryByTaskType) {
    for (int type : {2, 3}) {
        EXPECT_EQ(container->get_task_factory(type), stdp_task_factory::instance()) << type;
    }
    for (int type : {4, 5, 10}) {
        EXPECT_EQ(container->get_task_factory(type), bt_task_factory::instance()) << type;
    }
    for (int type : {-1, 0, 1, 6, 7, 8, 9, 11, 12}) {
        EXPECT_EQ(container->get_task_factory(type), nullptr) << type;
    }
    EXPECT_EQ(stdp_task_factory::instance(), stdp_task_factory::instance());
}

TEST_F(TaskContainer, AddTaskKeepsTheFirstOfAKey) {
    std::atomic<int> deleted{0};
    auto* first = new fake_task(key_of(1), 0, &deleted);
    auto* second = new fake_task(key_of(1), 0, &deleted);
    EXPECT_EQ(container->add_task(first), 0);
    EXPECT_EQ(container->add_task(second), 1);
    EXPECT_EQ(container->get_task(key_of(1)), first);
    delete second;
    EXPECT_EQ(deleted, 1);
}

TEST_F(TaskContainer, GetTasksInByteOrderWhateverTheInsertionOrder) {
    // 0x80 and 0xFF sort after 0x7F: keys compare as unsigned bytes.
    for (unsigned char b : {0xFF, 0x00, 0x80, 0x7F, 0x01}) container->add_task(new fake_task(key_of(b)));
    std::vector<task_base_interface*> tasks;
    container->get_tasks(tasks);
    std::vector<std::string> keys;
    for (auto* t : tasks) keys.push_back(t->get_task_id());
    EXPECT_EQ(keys, (std::vector<std::string>{key_of(0x00), key_of(0x01), key_of(0x7F),
                                              key_of(0x80), key_of(0xFF)}));
    std::vector<task_base_interface*> none;
    task_container::release();
    container = task_container::instance();
    container->get_tasks(none);
    EXPECT_TRUE(none.empty());
}

TEST_F(TaskContainer, ReleaseAndEraseAnswersWhatDestroyAnswered) {
    std::atomic<int> deleted{0};
    container->add_task(new fake_task(key_of(2), 0, &deleted));
    container->add_task(new fake_task(key_of(3), 9, &deleted));
    EXPECT_EQ(container->release_and_erase_task(key_of(4), true), 8);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(container->release_and_erase_task(key_of(2), true), 0);
    EXPECT_EQ(container->release_and_erase_task(key_of(3), false), 9);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(container->get_task(key_of(2)), nullptr);
    EXPECT_EQ(container->get_task(key_of(3)), nullptr);
}

TEST_F(TaskContainer, CreateTaskResults) {
    support::TempDir dir;
    std::wstring const hash(40, L'A');
    std::string const key = libvelmora::utility::wstring2id(hash);

    // No factory: 6, and the record is still the caller's.
    persist_interface* record = http_record(dir.path(), hash);
    EXPECT_EQ(container->create_task(key, record, nullptr), 6);
    delete record;

    // Built and inserted under the key.
    EXPECT_EQ(container->create_task(key, http_record(dir.path(), hash),
                                     stdp_task_factory::instance()),
              0);
    auto* task = container->get_task(key);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->get_task_id(), key);
    EXPECT_EQ(task->get_task_type(), task_type_http);

    // Present already: 1, nothing built, the record still the caller's.
    record = http_record(dir.path(), hash);
    EXPECT_EQ(container->create_task(key, record, stdp_task_factory::instance()), 1);
    delete record;
    EXPECT_EQ(container->get_task(key), task);

    // A refused build gives the refusal code and leaves nothing in the map.
    std::string const other = key_of(9);
    EXPECT_EQ(container->create_task(other, nullptr, stdp_task_factory::instance()), 101);
    EXPECT_EQ(container->get_task(other), nullptr);
}

TEST_F(TaskContainer, CallTaskRunsUnderTheLockOrAnswersAbsent) {
    auto* task = new fake_task(key_of(5));
    container->add_task(task);
    EXPECT_EQ(container->call_task(key_of(5), -1,
                                   [](task_base_interface& t) { return t.on_downloaded(41); }),
              42);
    EXPECT_EQ(container->call_task(key_of(6), -1,
                                   [](task_base_interface& t) { return t.on_downloaded(41); }),
              -1);
    // The lock is held during the call: another thread's lookup waits for it to end.
    std::future<bool> lookup;
    container->call_task(key_of(5), 0, [&](task_base_interface&) {
        lookup = std::async(std::launch::async, [] {
            return task_container::instance()->get_task(key_of(5)) != nullptr;
        });
        EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        return 0;
    });
    EXPECT_TRUE(lookup.get());
}

TEST_F(TaskContainer, InstanceRacedFromEightThreadsGivesOneContainer) {
    task_container::release();
    std::vector<std::thread> threads;
    std::vector<task_container*> seen(8);
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = task_container::instance();
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<task_container*>(seen.begin(), seen.end()).size(), 1u);
    container = seen[0];
}

TEST_F(TaskContainer, InitDatObjGivesNullForAnUnreadableRecord) {
    support::TempDir dir;
    libvelmora::logger::testing::line_recorder log;
    EXPECT_EQ(container->init_dat_obj(libvelmora::utility::string2wstring(dir.file("none.dat"))),
              nullptr);
    CreateDatParam param;
    param.path = libvelmora::utility::string2wstring(dir.file("x/y/none.dat"));  // no folder
    param.infohash = std::wstring(40, L'B');
    param.task_type = 2;
    EXPECT_EQ(container->init_dat_obj(param), nullptr);
    // Each failure is told by the task layer's module (11), naming its site.
    auto const lines = log.lines();
    for (std::string const site : {"|task record read|error=", "|task record make|error="}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](auto const& l) { return l.first == 11 && l.second.rfind(site, 0) == 0; }))
            << site;
    }
    param.path = libvelmora::utility::string2wstring(dir.file("new.dat"));
    std::unique_ptr<persist_interface> made(container->init_dat_obj(param));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->get_state(), task_state_stopped);
    std::unique_ptr<persist_interface> read(container->init_dat_obj(param.path));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->get_hash(), param.infohash);
}

// Either way a build fails, the factory deletes what it made (the leak checker watches)
// and throws the refusal code.
TEST(TaskFactory, NullRecordThrows101AndLeaksNothing) {
    try {
        stdp_task_factory::instance()->create_task(nullptr);
        FAIL() << "no exception";
    } catch (task_fail_exception const& e) {
        EXPECT_EQ(e.get_error_code(), 101);
    }
    stdp_task task;
    EXPECT_EQ(task.push_collaborators(nullptr), 100);
    task_collaborators empty;
    EXPECT_EQ(task.push_collaborators(&empty), 101);
}

TEST(TaskCollaborators, DestroyDeletesTheRecordAndClears) {
    support::TempDir dir;
    task_collaborators bundle;
    bundle.record = http_record(dir.path(), std::wstring(40, L'C'));
    bundle.destroy();
    EXPECT_EQ(bundle.record, nullptr);
    EXPECT_EQ(bundle.torrent_sub_task, nullptr);
    EXPECT_EQ(bundle.entity_sub_task, nullptr);
    bundle.destroy();  // a second call finds nothing to free
}

}  // namespace
