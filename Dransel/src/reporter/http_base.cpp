// One statistics GET over Poco's HTTP client session.
#include "libvelmora/reporter/http_base.hpp"

#include "libvelmora/logger/log.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Timespan.h>

#include <exception>
#include <ostream>
#include <utility>

namespace libvelmora::reporter {
namespace {

// The reporter's diagnostic lines: module 12, switched by setting 145 enable_reporter_dump.
constexpr int reporter_log_module = 12;

}  // namespace

http_base::http_base(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

http_base::~http_base() = default;

int http_base::send_data(char const* data, std::uint32_t length) {
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                       std::string(data, length),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        if (!session_) session_ = std::make_unique<Poco::Net::HTTPClientSession>(host_, port_);
        session_->setTimeout(Poco::Timespan(report_send_timeout));
        std::ostream& body = session_->sendRequest(request);
        // The request has no body; flushing makes sure its header has left.
        body.flush();
        return body.good() ? 0 : -1;
    } catch (std::exception const& e) {
        // Poco's exceptions are std::exceptions; the line names which arrived.
        logger::dump_failure(reporter_log_module, "statistics send", e);
        return -1;
    }
}

}  // namespace libvelmora::reporter
