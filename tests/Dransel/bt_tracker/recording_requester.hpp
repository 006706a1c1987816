// A request_callback for tracker tests that records every report (warnings, replies,
// errors, scrape counts) with the request it was for. Reports arrive on the io
// thread; the test thread reads them under the recorder's lock and can wait for them
// (real time, bounded).
#pragma once

#include "libvelmora/bt_tracker/tracker_types.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace bt_test {

class recording_requester : public libvelmora::bt::request_callback {
public:
    struct report {
        std::string kind;  // "warning", "response", "error", "scrape"
        libvelmora::bt::tracker_request req;
        int code = 0;
        boost::system::error_code ec;
        std::string msg;
        int retry = 0;
        libvelmora::bt::tracker_response resp;
        int complete = 0, incomplete = 0, downloaded = 0, downloaders = 0;
    };

    void tracker_warning(libvelmora::bt::tracker_request const& req, std::string const& msg) override {
        report r;
        r.kind = "warning";
        r.req = req;
        r.msg = msg;
        add(std::move(r));
    }
    void tracker_scrape_response(libvelmora::bt::tracker_request const& req, int complete, int incomplete,
                                 int downloaded, int downloaders) override {
        report r;
        r.kind = "scrape";
        r.req = req;
        r.complete = complete;
        r.incomplete = incomplete;
        r.downloaded = downloaded;
        r.downloaders = downloaders;
        add(std::move(r));
    }
    void tracker_response(libvelmora::bt::tracker_request const& req, boost::asio::ip::address const&,
                          std::list<boost::asio::ip::address> const&,
                          libvelmora::bt::tracker_response const& resp) override {
        report r;
        r.kind = "response";
        r.req = req;
        r.resp = resp;
        add(std::move(r));
    }
    void tracker_request_error(libvelmora::bt::tracker_request const& req, int code,
                               boost::system::error_code const& ec, std::string const& msg, int retry) override {
        report r;
        r.kind = "error";
        r.req = req;
        r.code = code;
        r.ec = ec;
        r.msg = msg;
        r.retry = retry;
        add(std::move(r));
    }

    std::vector<report> reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    // Waits until at least n reports came; returns them.
    std::vector<report> wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_reports.size() >= n; });
        return m_reports;
    }

private:
    void add(report r) {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(r));
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<report> m_reports;
};

}  // namespace bt_test
