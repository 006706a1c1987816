// The task layer's diagnostic lines (module 11, "[taskmgr component]", switched by
// setting 144) and upload-log records. Callers build the message only when the log is
// on: pass a callable returning the boost::format. Any thread.
#pragma once

#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"

#include <boost/format.hpp>

namespace libvelmora::task::detail {

constexpr int task_log_module = 11;

template <typename MakeMessage>
void task_dump(MakeMessage&& make) {
    if (logger::if_dump(task_log_module)) logger::dump(task_log_module, make());
}

template <typename MakeMessage>
void task_upload_log(int id, MakeMessage&& make) {
    if (logger::upload_log::if_upload(id)) logger::upload_log::record_log(id, make());
}

}  // namespace libvelmora::task::detail
