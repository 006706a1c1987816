// The JSON reader (Poco's parser with top-level fragments) and the compact printer.
#include "Corbelle/remote/ResponseObject.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Handler.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>

namespace corbelle {

namespace {

// Poco's tree builder accepts only an object or an array at the top; this handler
// passes everything to it and keeps a top-level string, number, boolean or null itself.
class FragmentHandler final : public Poco::JSON::Handler {
public:
    // Clears the tree, the depth and the kept scalar together, so that asVar() cannot hand out a
    // value left over from an earlier parse.
    void reset() override {
        tree_.reset();
        depth_ = 0;
        scalar_.reset();
    }
    void startObject() override {
        ++depth_;
        tree_.startObject();
    }
    void endObject() override {
        --depth_;
        tree_.endObject();
    }
    void startArray() override {
        ++depth_;
        tree_.startArray();
    }
    void endArray() override {
        --depth_;
        tree_.endArray();
    }
    void key(const std::string& k) override { tree_.key(k); }
    void null() override {
        // An empty Var stands for JSON null. Storing it still engages scalar_, which is how
        // asVar() tells a top-level null from a document that had an object or array at the top.
        if (depth_ == 0) scalar_ = Json();
        else tree_.null();
    }
    void value(int v) override { put(v); }
    void value(unsigned v) override { put(v); }
#if defined(POCO_HAVE_INT64)
    void value(Poco::Int64 v) override { put(v); }
    void value(Poco::UInt64 v) override { put(v); }
#endif
    void value(const std::string& v) override { put(v); }
    void value(double v) override { put(v); }
    void value(bool v) override { put(v); }
    Json asVar() const override { return scalar_ ? *scalar_ : tree_.asVar(); }

private:
    template <class V>
    void put(const V& v) {
        if (depth_ == 0) scalar_ = Json(v);
        else tree_.value(v);
    }

    Poco::JSON::ParseHandler tree_;
    // Number of objects and arrays still open. In [1] the 1 arrives at depth 1 and goes to tree_;
    // a bare 42 arrives at depth 0 and is kept in scalar_.
    int depth_ = 0;
    std::optional<Json> scalar_;
};

}  // namespace

std::variant<Json, JsonReadError> readJson(const std::optional<std::string>& body) {
    if (!body) return JsonReadError{"no body"};
    if (body->empty()) return JsonReadError{"empty body"};
    try {
        // The parser holds the handler through a shared pointer and deletes it.
        Poco::JSON::Parser parser(new FragmentHandler);
        // Has to come before parse(): text nested deeper than this makes the parser throw, which
        // ends as a JsonReadError below.
        parser.setDepth(kMaxJsonDepth);
        return parser.parse(*body);
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so its handler must stand first;
        // displayText() includes the message, while what() gives only the exception's name.
        return JsonReadError{e.displayText()};
    } catch (const std::exception& e) {
        return JsonReadError{e.what()};
    }
}

std::string printJson(const Json& value) {
    try {
        std::ostringstream out;
        Poco::JSON::Stringifier::condense(value, out);
        return out.str();
    } catch (const Poco::Exception& e) {
        // Failure becomes text instead of an exception, because callers put the result straight
        // into error reasons and printed output.
        return "(unprintable: " + e.displayText() + ")";
    } catch (const std::exception& e) {
        return std::string("(unprintable: ") + e.what() + ")";
    }
}

Result<Json> serializeJson(const std::optional<std::string>& body, const std::optional<HttpError>& error) {
    if (error) return BackendError::network(*error);
    auto parsed = readJson(body);
    if (auto* readError = std::get_if<JsonReadError>(&parsed)) return BackendError::jsonSerialization(*readError);
    // A body of null is a success too: the result then holds an empty Json, not an error.
    return Result<Json>(std::get<Json>(std::move(parsed)));
}

}  // namespace corbelle
