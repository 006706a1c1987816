// Reply serialisation: turning a request's JSON reply into an object of the caller's
// reply model, or into a BackendError.
//
// A reply model T is ResponseObjectSerializable when it has
//     static std::optional<T> fromResponse(const HttpResponse&, const Json&);
// which gives nothing when the value does not fit. request.responseObject<T>(cb)
// attaches the serialiser and `cb`; request.responseJSON(cb) attaches the JSON reader
// alone. Both return the request, so handlers chain, and run in attach order.
//
// The serialiser decides, in this order:
//   1. a transport error                    -> Network (the body is not read, T is not asked)
//   2. the body does not read as JSON       -> JSONSerialization (no body, empty, not JSON)
//   3. a response, and T::fromResponse(...) gives an object -> success
//   4. otherwise                            -> ObjectSerialization, reason =
//      "JSON could not be serialized into response object: " + printJson(value)
// The status code is looked at nowhere: a 500 with a JSON body reads like a 200.
//
// JSON reader: Poco's, with top-level fragments allowed (a bare string, number, true,
// false or null), nesting up to kMaxJsonDepth (deeper text is not readable).
// printJson writes the value as compact JSON (no white space).
//
// Threads: the serialiser runs on the HTTP client's reply thread; the callback runs
// on the client's completion queue (the main queue by default).
#pragma once

#include "Corbelle/remote/BackendError.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "base/LogLine.hpp"

#include <Poco/Dynamic/Var.h>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace corbelle {

// A parsed JSON value of any JSON type (objects are Poco::JSON::Object::Ptr, arrays
// Poco::JSON::Array::Ptr, texts std::string, integers Int64/UInt64, numbers double).
using Json = Poco::Dynamic::Var;

template <class T>
concept ResponseObjectSerializable = requires(const HttpResponse& response, const Json& json) {
    { T::fromResponse(response, json) } -> std::same_as<std::optional<T>>;
};

// Either an object of T or a BackendError.
template <class T>
class Result {
public:
    Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
    Result(BackendError error) : value_(std::in_place_index<1>, std::move(error)) {}

    bool isSuccess() const { return value_.index() == 0; }
    const T* value() const { return std::get_if<0>(&value_); }
    const BackendError* error() const { return std::get_if<1>(&value_); }

private:
    std::variant<T, BackendError> value_;
};

// The reply record that a serialising handler hands to its callback.
template <class T>
struct DataResponse {
    std::shared_ptr<HttpRequest> request;
    std::optional<HttpResponse> response;
    std::optional<std::string> body;
    Result<T> result;
};

inline constexpr std::size_t kMaxJsonDepth = 512;
// The fixed start of every ObjectSerialization reason (51 characters, ending in a space).
inline constexpr const char* kObjectSerializationPrefix = "JSON could not be serialized into response object: ";

// Reads a body as JSON (fragments allowed). No body or an empty one is an error.
std::variant<Json, JsonReadError> readJson(const std::optional<std::string>& body);
// The value as compact JSON text.
std::string printJson(const Json& value);

// The serialiser of responseObject<T>, on a reply's parts.
template <ResponseObjectSerializable T>
Result<T> serializeResponseObject(const std::optional<HttpResponse>& response,
                                  const std::optional<std::string>& body, const std::optional<HttpError>& error) {
    if (error) return BackendError::network(*error);
    auto parsed = readJson(body);
    if (auto* readError = std::get_if<JsonReadError>(&parsed)) return BackendError::jsonSerialization(*readError);
    const Json& json = std::get<Json>(parsed);
    if (response) {
        try {
            if (std::optional<T> object = T::fromResponse(*response, json)) return Result<T>(std::move(*object));
        } catch (const std::exception& e) {
            // A model that throws on a value it does not expect yields nothing.
            platform::logFailure("remote", "fromResponse", "a reply's model does not read", e);
        }
    }
    return BackendError::objectSerialization(kObjectSerializationPrefix + printJson(json));
}

// The JSON handler's result: the value, or Network / JSONSerialization.
Result<Json> serializeJson(const std::optional<std::string>& body, const std::optional<HttpError>& error);

template <class T, class Callback>
HttpRequest& HttpRequest::responseObject(Callback&& callback) {
    static_assert(ResponseObjectSerializable<T>, "T needs static std::optional<T> fromResponse(const HttpResponse&, const Json&)");
    using Done = std::function<void(const DataResponse<T>&)>;
    return addHandler([done = Done(std::forward<Callback>(callback))](const HttpReply& reply) -> std::function<void()> {
        auto data = std::make_shared<const DataResponse<T>>(DataResponse<T>{
            reply.request, reply.response, reply.body,
            serializeResponseObject<T>(reply.response, reply.body, reply.error)});
        return [done, data] {
            if (done) done(*data);
        };
    });
}

template <class Callback>
HttpRequest& HttpRequest::responseJSON(Callback&& callback) {
    using Done = std::function<void(const DataResponse<Json>&)>;
    return addHandler([done = Done(std::forward<Callback>(callback))](const HttpReply& reply) -> std::function<void()> {
        auto data = std::make_shared<const DataResponse<Json>>(
            DataResponse<Json>{reply.request, reply.response, reply.body, serializeJson(reply.body, reply.error)});
        return [done, data] {
            if (done) done(*data);
        };
    });
}

}  // namespace corbelle
