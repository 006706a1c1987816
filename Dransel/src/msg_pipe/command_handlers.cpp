// The five JSON command handlers and the run of one command: add tasks, query tasks,
// manage one task, set global parameters and record a report message. Each runs its
// command against the task layer or the engine's settings and hands its reply record
// to the reply writer.
//
// Threads: the thread pool's worker, which pumps the message pipe.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"

#include <boost/format.hpp>

namespace libvelmora::msg_pipe {

namespace {

constexpr int log_module = 31;              // "[msg pipe component]"
constexpr int report_upload_id = 706;       // the interface layer's report messages

// Reply types: the command number plus 100.
constexpr std::int32_t reply_type_of(std::int32_t command) { return command + 100; }

// The address as inet_addr gives it (network byte order read as one integer) in the
// host order that global_info keeps.
std::uint32_t reverse_bytes(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

}  // namespace

int message_pipe::run_json_command(std::string const& text, std::uint32_t handler_id) {
    std::unique_ptr<req_msg> command = parse_json_request(text);
    if (!command) return -1;
    command->handler_id = handler_id;
    switch (command->type) {
    case cmd_add_task: return add_tasks(static_cast<add_task&>(*command));
    case cmd_query_task_info: return get_task_info(static_cast<query_task_info&>(*command));
    case cmd_manage_task: return manage_task(static_cast<msg_pipe::manage_task&>(*command));
    case cmd_set_global_param: return set_global_param(static_cast<msg_pipe::set_global_param&>(*command));
    case cmd_report: return record_msg(static_cast<report_msg&>(*command));
    default: return -1;
    }
}

int message_pipe::add_tasks(add_task& command) {
    auto reply = std::make_unique<add_tasks_resp>();
    // One by one, in request order: a refused task does not stop the others.
    for (auto const& entry : command.task_list) {
        add_task_resp answer;
        answer.error_code = task::add_task(answer.infohash, entry.get());
        reply->task_list.push_back(std::move(answer));
    }
    reply->status = 0;
    reply->handler_id = command.handler_id;
    reply->type = reply_type_of(cmd_add_task);
    return package_json_resp(std::move(reply));
}

int message_pipe::get_task_info(query_task_info& command) {
    task::get_task_info(&command);
    auto reply = std::make_unique<query_task_info_resp>();
    reply->status = 0;
    reply->handler_id = command.handler_id;
    reply->type = reply_type_of(cmd_query_task_info);
    reply->mode = command.mode;
    reply->file_mode = command.file_mode;
    reply->load_task_finished = command.load_task_finished;
    reply->task_info_list.splice(reply->task_info_list.end(), command.task_info_list);
    return package_json_resp(std::move(reply));
}

int message_pipe::manage_task(msg_pipe::manage_task& command) {
    auto reply = std::make_unique<manage_task_resp>();
    reply->status = 0;
    reply->error_code = task::manage_task(&command);
    reply->handler_id = command.handler_id;
    reply->infohash = command.infohash;
    reply->type = reply_type_of(cmd_manage_task);
    return package_json_resp(std::move(reply));
}

int message_pipe::set_global_param(msg_pipe::set_global_param& command) {
    global_info* const info = global_info::get_instance();
    for (auto const& [key_id, value] : command.global_params) {
        // Compared as unsigned, so negative ids fall among the unknown ones.
        switch (static_cast<std::uint32_t>(key_id)) {
        case 0: info->set_global_max_down_rate(value, false); break;
        case 1: info->set_global_max_up_rate(value, false); break;
        case 2: info->set_max_task_num(value); break;
        case 3: info->update_net_type(static_cast<int>(value)); break;   // 1..3 kept, others ignored
        case 4: info->set_local_ip(reverse_bytes(value)); break;
        case 5: task::set_current_free_memory(value); break;              // KiB
        default: break;                                                   // skipped
        }
        if (logger::if_dump(log_module))
            logger::dump(log_module, boost::format("set_global_param|key=%1%|value=%2%|") % key_id % value);
    }
    auto reply = std::make_unique<resp_msg>();
    reply->status = 0;
    reply->handler_id = command.handler_id;
    reply->type = reply_type_of(cmd_set_global_param);
    return package_json_resp(std::move(reply));
}

int message_pipe::record_msg(report_msg& command) {
    if (logger::upload_log::if_upload(report_upload_id))
        logger::upload_log::record_log(report_upload_id, boost::format("%1%") % command.message);
    if (logger::if_dump(log_module))
        logger::dump(log_module, boost::format("|report_sth_ui|content=%1%|") % command.message);
    auto reply = std::make_unique<resp_msg>();
    reply->status = 0;
    reply->handler_id = command.handler_id;
    reply->type = reply_type_of(cmd_report);
    return package_json_resp(std::move(reply));
}

}  // namespace libvelmora::msg_pipe
