// ZelSnifferServices: what the sniffer panel asks of the rest of the application: the
// search client its requests go through, the reporter of its statistics, the task
// creation entry a chosen source goes to and the download framework's task list, where
// a source already added is looked up. The application shell builds the record
// (AppDelegate::standardSnifferServices: the shared search client and reporter, its task
// creation entry, the process's task list) inside the search result page's record, and
// the result page hands it to the panel it makes; tests hand their own where they make a
// panel. A member left empty asks nothing (no client: no request is sent; no reporter:
// no statistics; no entry: a chosen source opens no dialog; no list: no source counts as
// added). What a member names outlives the panel.
// Threads: main thread only.
#pragma once

#include <functional>

class ZelTaskManager;
namespace corbelle {
class KXReport;
class ZelSearchRequest;
} // namespace corbelle

namespace brivano {

class ZelCreateTaskCommon;

struct ZelSnifferServices {
    std::function<corbelle::ZelSearchRequest&()> searchClient;
    std::function<corbelle::KXReport&()> reporter;
    std::function<ZelCreateTaskCommon&()> taskCreation;
    std::function<ZelTaskManager&()> taskList;
};

} // namespace brivano
