// The engine's upload log as its callers see it: numbered records in "kxkernel.log"
// of the log folder. A component asks if_upload with its message id (0 to 1557) and,
// only when the answer is true, hands the id and a boost::format with all arguments
// bound to record_log. A record is made only when the id's priority (1 fatal ...
// 8 trace) is below the threshold, setting 171 "upload_log_priority" (default 3).
//
// Threads: upload_log_init and upload_log_release from the engine's start and stop;
// the others from any thread.
#pragma once

#include <boost/format/format_fwd.hpp>

namespace libvelmora::logger {

// A message id of the upload log, 0 to 1557.
using upload_logger_id = int;

namespace upload_log {

bool if_upload(upload_logger_id id);
void record_log(upload_logger_id id, boost::format const& message);
// Makes the upload log when there is none and starts its writer unless it runs.
void upload_log_init();
// Tells the writer to stop and returns at once.
void upload_log_release();
// The engine's teardown, after upload_log_release: joins the writer thread and destroys
// the upload log (the next upload_log_init makes a new one).
void upload_log_finalize();
void set_log_message_priority(upload_logger_id id, int priority);
// Removes "kxkernel.log" unless setting 168 asks to keep it.
void upload_log_delete();
// Zips and uploads "kxkernel.log".
void upload_log_to_server();

}  // namespace upload_log

}  // namespace libvelmora::logger
