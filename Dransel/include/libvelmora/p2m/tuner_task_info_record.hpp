// What the tuner lookups find, turned into output: the task record collects per
// info-hash the media servers a lookup got, makes them super-node peers (NAT type 3,
// the media-server peer id) and sends them as one announce result (origin 1, tuner)
// to the broker; the broker queues results for the media-server service thread and
// sends one "/vnoV/tuner" report per tuner host a lookup tried:
//   value = 1|<NAT public address>|<info-hash, upper-case hex>|<tuner address>
//           |<elapsed ms>|<last code>|<attempts>|<task type>
//
// Threads: lookup threads record, notify and report; the scheduler and service threads
// reset entries and drain results. The record calls the broker without its own mutex
// held, so a broker may call back into the record from its calls.
#pragma once

#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/global_info/peer_id.hpp"
#include "libvelmora/p2m/tuner_protocol.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace libvelmora::p2m {

class i_tuner_broker {
public:
    virtual ~i_tuner_broker() = default;
    // One result for the info-hash (copied by the broker).
    virtual int notify_peers(std::string const& info_hash, announce_return_info const& result) = 0;
    // One tuner host's outcome for a lookup.
    virtual int report_tuner_info(std::string const& info_hash, std::string const& tuner_ip, int elapsed_ms,
                                  int error_code, int try_count, int task_type) = 0;
};

// Queues results for the service thread and sends the reports.
class tuner_visitor_broker : public i_tuner_broker {
public:
    int notify_peers(std::string const& info_hash, announce_return_info const& result) override;
    int report_tuner_info(std::string const& info_hash, std::string const& tuner_ip, int elapsed_ms,
                          int error_code, int try_count, int task_type) override;

    // The report value record of the arguments (with the NAT public address now).
    static std::string report_value(std::string const& info_hash, std::string const& tuner_ip, int elapsed_ms,
                                    int error_code, int try_count, int task_type);
    // Moves the queued results, oldest first, to the end of out.
    void take_results(std::list<announce_return_info>& out);
    // Whether a result waits to be taken.
    bool has_results();

protected:
    std::recursive_mutex mutex_;
    std::list<announce_return_info> results_;
};

class tuner_task_info_record {
public:
    static tuner_task_info_record* instance();
    static int release();  // no lookup may run

    void set_broker(i_tuner_broker* broker);
    void set_local_ip(std::uint32_t ip);
    std::uint32_t get_local_ip();

    // Appends the server to the info-hash's list unless it is listed already.
    int record_task_info(std::string const& info_hash, tuner_ip_port const& server);
    bool is_server_exist(std::string const& info_hash, tuner_ip_port const& server);
    bool is_task_exist(std::string const& info_hash);
    // Forgets the info-hash's entry and sends its servers as one result (none when it
    // had no entry) to the broker, without the record's lock.
    int notify_peers(std::string const& info_hash);
    int adapt_servers_to_peers(std::vector<tuner_ip_port> const& servers);
    int reset_peer_list();
    void reset_task_record(std::string const& info_hash);
    int report_tuner_info(std::string const& info_hash, std::string const& tuner_ip, int elapsed_ms, int error_code,
                          int try_count, int task_type);

    // The peer a media server becomes.
    utility::peer_info server_peer(tuner_ip_port const& server) const;

private:
    tuner_task_info_record();

    std::atomic<i_tuner_broker*> broker_{nullptr};
    announce_return_info result_;
    utility::peer_id ms_peer_id_;
    std::recursive_mutex mutex_;
    std::map<std::string, std::vector<tuner_ip_port>> servers_;
    std::uint32_t local_ip_ = 0;
};

}  // namespace libvelmora::p2m
