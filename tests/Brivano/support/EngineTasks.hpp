// Tasks of the application's tests that run the real engine (AppFixture::launch()):
// an "http" task as the task-creation dialogs hand it over, the queue order the
// database file holds, and the files a task saved. Needs the task manager tests' folder on the include path
// (served_files_fixture.hpp: the served files and the task key of an "http" task).
//
// Header-only; main thread.
#pragma once

#include "AppFixture.hpp"
#include "served_files_fixture.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace brivano_test {

// An "http" task of `url` saving into `save`, as the task-creation dialogs hand it over.
inline std::shared_ptr<ZelTaskEntity> dialogHttpTask(const std::string& url, const std::string& save) {
    auto task = std::make_shared<ZelTaskEntity>();
    task->setInfoHash(served_files_test::httpTaskHash(url));
    task->setType("http");
    task->setName(url.substr(url.rfind('/') + 1));
    task->setCacheurl(url);
    task->setSave_Path(save);
    return task;
}

// Queue order (TASK_S_ID) per info-hash as the database file holds it.
inline std::map<std::string, std::int64_t> storedOrder() {
    std::map<std::string, std::int64_t> out;
    corbelle::KXDataBase store(AppFixture::databasePath());
    store.queryDownloadTaskTable([&](corbelle::ResultSet& rows) {
        while (rows.next()) out[rows.text("HASH_ID").value_or("")] = rows.int64("TASK_S_ID").value_or(-1);
    });
    store.closeDatabase();
    return out;
}

// The regular files below `folder` by name, with their paths (none if it is missing).
inline std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) out[e.path().filename().string()] = e.path().string();
    return out;
}

} // namespace brivano_test
