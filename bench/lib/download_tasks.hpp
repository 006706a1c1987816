// Tasks of the download list benchmarks: `count` downloading tasks with distinct
// info-hashes and queue places, every other one a torrent of three video files.
// Header-only.
#pragma once

#include "DownloadSerivce/ZelTaskEntity.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::shared_ptr<ZelTaskEntity>> makeDownloadTasks(int count) {
    std::vector<std::shared_ptr<ZelTaskEntity>> tasks;
    for (int i = 0; i < count; ++i) {
        auto t = std::make_shared<ZelTaskEntity>();
        t->setType(i % 2 ? "bt" : "http");
        char hash[41];
        std::snprintf(hash, sizeof hash, "%040d", i + 1);
        t->setInfoHash(std::string(hash));
        t->setName("任务 " + std::to_string(i + 1) + ".mkv");
        t->setSize(1'000'000'000 + i);
        t->setDownloadState(1);
        t->setSid(i);
        if (i % 2) {
            FileList files;
            for (int f = 0; f < 3; ++f) {
                auto r = std::make_shared<ZelTaskFileResp>();
                r->setFile_name("part" + std::to_string(f) + ".mkv");
                files.push_back(r);
            }
            t->setFile_list(files);
        }
        tasks.push_back(t);
    }
    return tasks;
}

} // namespace bench
