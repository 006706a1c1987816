// ZelSnifferServices: what the sniffer panel asks of the rest of the application: the
// task creation entry a chosen source goes to and the download framework's task list,
// where a source already added is looked up. The application shell builds the record
// (AppDelegate::standardSnifferServices: its task creation entry, the process's task
// list) inside the search result page's record, and the result page hands it to the
// panel it makes; tests hand their own where they make a panel. A member left empty
// asks nothing (no entry: a chosen source opens no dialog; no list: no source counts
// as added).
// Threads: main thread only.
#pragma once

#include <functional>

class ZelTaskManager;

namespace brivano {

class ZelCreateTaskCommon;

struct ZelSnifferServices {
    std::function<ZelCreateTaskCommon&()> taskCreation;
    std::function<ZelTaskManager&()> taskList;
};

} // namespace brivano
