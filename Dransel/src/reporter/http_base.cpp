// One statistics GET over Poco's HTTP client session.
#include "libvelmora/reporter/http_base.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Timespan.h>

#include <exception>
#include <ostream>
#include <utility>

namespace libvelmora::reporter {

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
    } catch (Poco::Exception const&) {
        return -1;
    } catch (std::exception const&) {
        return -1;
    }
}

}  // namespace libvelmora::reporter
