// The upload log's free functions: each reaches the single owner.
#include "libvelmora/logger/upload_log.hpp"

#include "libvelmora/logger/upload_logger_proxy.hpp"

namespace libvelmora::logger::upload_log {

// Forwards each call to the one upload_logger_proxy instance, fetched anew every time, so this
// layer keeps no state of its own.
bool if_upload(upload_logger_id id) { return upload_logger_proxy::instance()->if_record(id); }

void record_log(upload_logger_id id, boost::format const& message) {
    upload_logger_proxy::instance()->record_log_interface(id, message);
}

void upload_log_init() { upload_logger_proxy::instance()->enable_output_log_to_file(); }

void upload_log_release() { upload_logger_proxy::instance()->disable_output_log_to_file(); }

void upload_log_finalize() { upload_logger_proxy::instance()->finalize_log(); }

void set_log_message_priority(upload_logger_id id, int priority) {
    upload_logger_proxy::instance()->set_log_message_priority(id, priority);
}

void upload_log_delete() { upload_logger_proxy::instance()->remove_log(); }

// Names the current log and passes false, where the writer's pass names prekxkernel.log and passes
// true for the log set aside at start.
void upload_log_to_server() { upload_logger_proxy::instance()->upload_log_to_server("kxkernel.log", false); }

}  // namespace libvelmora::logger::upload_log
