// The HTTP client against real servers on loopback: nginx (files, gzip, chunked,
// redirects) and Python stand-ins that record requests, answer fixed bytes, stay
// silent or reset. Deadlines and the rate limiter run on a virtual clock.
#include "libvelmora/utility/http_connection.hpp"

#include "base/Clock.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/gzip.hpp"
#include "libvelmora/utility/resolver.hpp"
#include "libvelmora/utility/socket_type.hpp"
#include "support/HostsFileChild.hpp"
#include "support/IoRun.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <Poco/DeflatingStream.h>
#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace libvelmora::utility;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Large bodies are compared through this hex digest, so a mismatch prints two short strings and
// not megabytes of data.
std::string sha1(const std::string& bytes) {
    Poco::SHA1Engine engine;
    engine.update(bytes);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Builds the compressed bodies that the scripted server replays as fixed bytes.
std::string gzipOf(const std::string& text) {
    std::ostringstream out;
    Poco::DeflatingOutputStream z(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
    z << text;
    // Closing flushes the deflater and writes the gzip trailer into `out`. Without it the string
    // returned below would be a truncated stream.
    z.close();
    return out.str();
}

// Chunked transfer coding of `body` in pieces of `piece` bytes.
std::string chunked(const std::string& body, std::size_t piece) {
    std::string out;
    char size[32];
    // `substr` clips the last piece, so a 10-byte body in pieces of 7 gives chunks of 7 and 3
    // bytes. An empty body skips the loop and yields just the terminating chunk. `piece` must not
    // be zero, or the loop would not advance.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        std::string part = body.substr(at, piece);
        // Chunk sizes go on the wire in hexadecimal, so a piece of 26 bytes is announced as "1a".
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// One completion-handler call.
struct Call {
    boost::system::error_code error;
    int status = 0;
    // Kept apart from `data`, because a null pointer and an empty body both leave `data` empty
    // while the tests need to tell them apart.
    bool null_data = true;
    std::string data;
    std::string content_encoding;
    std::string location;
    bool chunked = false;
};

// One io_context on a virtual clock with the engine resolver; connections made
// here record every handler call.
class Rig {
public:
    // Member order matters here: `clock` is built before `installed`, which puts it in force, and
    // both come before `io` and `res`. The context and the resolver are therefore created and
    // destroyed while the virtual clock is installed.
    Rig() : installed(clock) {}

    // Creates a connection whose handler appends one Call to `calls`. With `bottled` true the
    // reply arrives as a whole; with false it arrives in pieces, followed by a call that carries
    // an error. The handler captures this Rig, so the Rig has to outlive any run of `io` that can
    // still deliver a call.
    std::shared_ptr<http_connection> make(bool bottled, int max_size = 16 << 20,
                                          http_connection::connected_handler const& ch = {},
                                          http_connection::endpoint_filter const& ef = {}) {
        return std::make_shared<http_connection>(
            io, res,
            [this](boost::system::error_code const& e, http_parser const& p, char const* data, int size,
                   http_connection& c) {
                Call call;
                call.error = e;
                call.status = p.status_code();
                call.null_data = data == nullptr;
                // The bytes are copied, so a record stays usable after the connection and its
                // buffer are gone.
                if (data) call.data.assign(data, static_cast<std::size_t>(size));
                else EXPECT_EQ(0, size);
                // Header values are taken here, while the parser is at hand, since the tests look
                // at them long after the handler has returned.
                call.content_encoding = p.header("content-encoding");
                call.location = p.header("location");
                call.chunked = p.chunked_encoding();
                calls.push_back(call);
                // Closing comes after the record is stored. A streaming test must turn this off,
                // or the transfer would stop at its first piece.
                if (close_in_handler) c.close();
            },
            bottled, max_size, ch, ef);
    }

    // get() with no user agent, no binding and resolve flags 0, checking that the
    // handler does not run inside it.
    void get(http_connection& c, const std::string& url, int redirects = 5, const std::string& ua = {},
             std::chrono::nanoseconds timeout = 20s,
             asio::ip::address bind = asio::ip::address_v4::any()) {
        // The count is taken before the request so that a handler run from within `get` shows up
        // as a difference. This check applies to each request made through the Rig, including
        // those refused at once.
        std::size_t const before = calls.size();
        c.get(url, timeout, 0, redirects, ua, bind, 0, std::string());
        EXPECT_EQ(before, calls.size()) << "handler ran inside get";
    }

    // The test is "at least n", so a surplus call satisfies it too. That is why many tests run the
    // context a little longer and then assert the exact number of calls.
    bool waitCalls(std::size_t n) { return support::runUntil(io, [&] { return calls.size() >= n; }); }
    // Streaming: until a call carries an error (the end of the transfer).
    bool waitEnd() {
        // Looks at the last call and accepts any error, so a normal end of stream and a failure
        // both stop the wait. The caller checks afterwards which one it was.
        return support::runUntil(io, [&] { return !calls.empty() && calls.back().error; });
    }
    // Calls with an error are skipped. A buffered body delivered together with eof would therefore
    // be missing here, and tests of such replies read `calls[0].data` directly.
    std::string joined() const {
        std::string all;
        for (const auto& c : calls)
            if (!c.error) all += c.data;
        return all;
    }

    platform::VirtualClock clock;
    platform::ScopedClock installed;
    asio::io_context io;
    resolver res{io};
    std::vector<Call> calls;
    // True plays an owner that closes the connection as soon as it is called, which suits buffered
    // replies. Streaming tests set it to false before the request.
    bool close_in_handler = true;
};

support::ScriptedHttpServer::Options reply(const std::string& response) {
    support::ScriptedHttpServer::Options o;
    o.response = response;
    return o;
}

// The default port 0 leaves the choice to the system. A caller passes a fixed port when two
// servers on different loopback addresses must answer for one URL, which has room for a single
// port number.
support::ScriptedHttpServer::Options withMode(support::ScriptedHttpServer::Mode mode,
                                              const std::string& address = "127.0.0.1", int port = 0) {
    support::ScriptedHttpServer::Options o;
    o.mode = mode;
    o.address = address;
    o.port = port;
    return o;
}

// ---------------------------------------------------------------------------
// nginx serving a 1 MiB binary file, a 5 MB text file with gzip on, and redirects.

class HttpConnectionNginx : public ::testing::Test {
protected:
    // Runs once for the whole suite, because writing the files and starting nginx is slow. The
    // tests just read what is created here, so they do not depend on each other's order.
    static void SetUpTestSuite() {
        root = new support::TempDir;
        std::filesystem::create_directories(root->file("plain"));
        std::filesystem::create_directories(root->file("gz"));
        // The seed is fixed and the output of `mt19937` is specified by the standard, so the file
        // contents are the same on each run.
        std::mt19937 gen(7);
        binary = new std::string(1 << 20, '\0');
        for (char& ch : *binary) ch = static_cast<char>(gen());
        text = new std::string;
        // The loop stops at the first line that takes the text to 5,000,000 bytes or more, so the
        // size ends slightly above that. The tests compare with `text->size()` and not with the
        // round number.
        for (int i = 0; text->size() < 5'000'000; ++i)
            *text += "line " + std::to_string(i) + " of the test text, " + std::to_string(gen() % 1000) + "\n";
        support::writeFile(root->file("plain/data.bin"), *binary);
        support::writeFile(root->file("gz/big.txt"), *text);
        // With `absolute_redirect off` the Location of /r1 stays the relative "/r2", while /r2
        // names a full URL, so one chain covers both forms. `$server_port` is filled in by nginx,
        // which spares the configuration from knowing its port. Compression on the fly means the
        // length is not known in advance, which leads to a chunked reply under /gz/.
        nginx = new support::NginxServer(root->path(),
                                         "    absolute_redirect off;\n"
                                         "    location = /r1 { return 302 /r2; }\n"
                                         "    location = /r2 { return 302 http://127.0.0.1:$server_port/gz/big.txt; }\n"
                                         "    location = /loop { return 302 /loop; }\n"
                                         "    location = /nolocation { return 301; }\n"
                                         "    location /gz/ { gzip on; gzip_types *; gzip_min_length 0; }\n");
    }
    static void TearDownTestSuite() {
        // The server goes first, while the directory it serves from still exists.
        delete nginx;
        delete root;
        delete binary;
        delete text;
    }

    // Static pointers let the suite-level setup and teardown, which are static themselves, decide
    // when these objects are built and destroyed.
    static support::TempDir* root;
    static support::NginxServer* nginx;
    static std::string* binary;
    static std::string* text;
};

support::TempDir* HttpConnectionNginx::root = nullptr;
support::NginxServer* HttpConnectionNginx::nginx = nullptr;
std::string* HttpConnectionNginx::binary = nullptr;
std::string* HttpConnectionNginx::text = nullptr;

TEST_F(HttpConnectionNginx, BufferedFetchesEqualTheFiles) {
    struct Case {
        const char* path;
        const std::string* file;
        // Tells whether the reply is expected to be both compressed and chunked. The two go
        // together here because nginx compresses while it sends.
        bool gzip_chunked;
    } const cases[] = {
        {"/plain/data.bin", binary, false},
        {"/gz/big.txt", text, true},
        {"/r1", text, true},  // 302 to a relative path, then 302 to an absolute URL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Rig rig;
        // Buffered mode asks for gzip, and the default maximum of 16 MiB leaves room for the
        // decoded text of about 5 MB.
        auto conn = rig.make(true);
        rig.get(*conn, nginx->url(c.path));
        ASSERT_TRUE(rig.waitCalls(1));
        // Running on for a moment gives a second, unwanted handler call the chance to appear
        // before the count is checked.
        support::runFor(rig.io, 20ms);
        ASSERT_EQ(1u, rig.calls.size());
        const Call& call = rig.calls[0];
        EXPECT_FALSE(call.error) << call.error.message();
        EXPECT_EQ(200, call.status);
        EXPECT_EQ(c.file->size(), call.data.size());
        EXPECT_EQ(sha1(*c.file), sha1(call.data));
        // The header still says gzip although `data` already holds the decoded text, as the digest
        // above shows. A handler must not decode the body again on the strength of this header.
        EXPECT_EQ(c.gzip_chunked ? "gzip" : "", call.content_encoding);
        EXPECT_EQ(c.gzip_chunked, call.chunked);
    }
}

TEST_F(HttpConnectionNginx, StreamingPiecesJoinToTheFile) {
    Rig rig;
    rig.close_in_handler = false;
    // The maximum of 65536 bytes is far below the file size, so the transfer can succeed only if
    // in streaming mode the limit does not apply to the body as a whole.
    auto conn = rig.make(false, 1 << 16);
    rig.get(*conn, nginx->url("/gz/big.txt"));
    ASSERT_TRUE(rig.waitEnd());
    // In streaming mode a complete transfer also ends with an error code: eof with a null pointer
    // is the normal end.
    EXPECT_EQ(asio::error::eof, rig.calls.back().error);
    EXPECT_TRUE(rig.calls.back().null_data);
    EXPECT_GT(rig.calls.size(), 10u);
    EXPECT_EQ("", rig.calls.front().content_encoding) << "no Accept-Encoding, so no gzip";
    std::string const all = rig.joined();
    EXPECT_EQ(text->size(), all.size());
    EXPECT_EQ(sha1(*text), sha1(all));
}

TEST_F(HttpConnectionNginx, RedirectOutcomes) {
    {
        SCOPED_TRACE("302 with no redirects allowed is the reply");
        Rig rig;
        auto conn = rig.make(true);
        // A budget of zero turns the redirect into an ordinary result: no error, status 302, the
        // Location header for the caller to use, and the small page nginx sends along.
        rig.get(*conn, nginx->url("/r1"), 0);
        ASSERT_TRUE(rig.waitCalls(1));
        EXPECT_FALSE(rig.calls[0].error);
        EXPECT_EQ(302, rig.calls[0].status);
        EXPECT_EQ("/r2", rig.calls[0].location);
        EXPECT_NE(std::string::npos, rig.calls[0].data.find("302"));
    }
    {
        SCOPED_TRACE("a redirect loop ends with the last redirect as the reply");
        Rig rig;
        auto conn = rig.make(true);
        rig.get(*conn, nginx->url("/loop"));
        ASSERT_TRUE(rig.waitCalls(1));
        EXPECT_FALSE(rig.calls[0].error);
        // Running out of redirects is not reported as an error. The caller has to look at the
        // status to notice that it did not reach a final page.
        EXPECT_EQ(302, rig.calls[0].status);
    }
    {
        SCOPED_TRACE("301 without location");
        Rig rig;
        auto conn = rig.make(true);
        rig.get(*conn, nginx->url("/nolocation"));
        ASSERT_TRUE(rig.waitCalls(1));
        // A redirect that cannot be followed for lack of a target does become an error, even
        // though the budget of 5 is untouched.
        EXPECT_EQ(errors::make_error_code(errors::http_missing_location), rig.calls[0].error);
        EXPECT_TRUE(rig.calls[0].null_data);
    }
}

TEST_F(HttpConnectionNginx, BodyOverTheMaximumGivesFileTooLarge) {
    Rig rig;
    // The limit is 65536 bytes against a body of 1048576. No part of the body is handed over: the
    // single call has the error and a null pointer.
    auto conn = rig.make(true, 64 * 1024);
    rig.get(*conn, nginx->url("/plain/data.bin"));
    ASSERT_TRUE(rig.waitCalls(1));
    support::runFor(rig.io, 20ms);
    ASSERT_EQ(1u, rig.calls.size());
    EXPECT_EQ(boost::system::errc::make_error_code(boost::system::errc::file_too_large), rig.calls[0].error);
    // Identity of the category is checked as well, so callers can rely on a generic error code and
    // not one tied to the system category.
    EXPECT_EQ(&boost::system::generic_category(), &rig.calls[0].error.category());
    EXPECT_TRUE(rig.calls[0].null_data);
}

// ---------------------------------------------------------------------------
// The request as it goes on the wire.

TEST(HttpConnection, RequestLinesAsSent) {
    support::ScriptedHttpServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    const std::string port = std::to_string(server.port());
    // Port 80 URLs reach the recorder through an endpoint filter that changes the port.
    auto toRecorder = [&](http_connection&, std::vector<tcp::endpoint>& eps) {
        // The port is changed after the URL has been parsed and resolved. The Host header is thus
        // still built from the URL while the TCP connection goes to the recorder.
        for (auto& ep : eps) ep.port(static_cast<unsigned short>(server.port()));
    };
    // The cases show three rules: buffered mode adds Accept-Encoding and streaming does not, an
    // empty user agent leaves its header out, and Host omits the port when it is 80, whether the
    // URL spells it out or not.
    struct Case {
        bool bottled;
        std::string url;
        std::string ua;
        std::string expected;
    } const cases[] = {
        {true, server.url("/announce?x=1"), "U/1.0",
         "GET /announce?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
             "\r\nUser-Agent: U/1.0\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n"},
        {false, server.url("/s"), "",
         "GET /s HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n"},
        {true, "http://127.0.0.1/p", "",
         "GET /p HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n"},
        {false, "http://127.0.0.1:80/q", "V",
         "GET /q HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: V\r\nConnection: close\r\n\r\n"},
        // A URL without a path asks for the root, never for an empty target.
        {false, "http://127.0.0.1:" + port, "",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Rig rig;
        rig.close_in_handler = false;
        auto conn = rig.make(c.bottled, 1 << 16, {}, toRecorder);
        rig.get(*conn, c.url, 5, c.ua);
        // A buffered reply with a known length is finished after one call without error, whereas
        // streaming is finished when the call with the error arrives.
        ASSERT_TRUE(c.bottled ? rig.waitCalls(1) : rig.waitEnd());
        EXPECT_EQ("ok", rig.joined());
        // The server is shared by the cases and keeps its recorded requests, so the expected total
        // grows by one each time. A connection that sent its request twice would break the count.
        ++n;
        auto const requests = server.requests();
        ASSERT_EQ(n, requests.size());
        EXPECT_EQ(c.expected, requests.back());
    }
}

TEST(HttpConnection, RedirectChainSharesOneBudgetAndDropsTheUserAgent) {
    // Whatever path is asked for, the answer is another redirect, so the redirect budget is the
    // one thing that ends the chain.
    support::ScriptedHttpServer server(reply("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"));
    std::size_t seen = 0;
    for (int budget : {0, 1, 3, 5}) {
        SCOPED_TRACE(budget);
        Rig rig;
        auto conn = rig.make(true);
        rig.get(*conn, server.url("/first"), budget, "Agent/2");
        ASSERT_TRUE(rig.waitCalls(1));
        support::runFor(rig.io, 20ms);
        ASSERT_EQ(1u, rig.calls.size());
        EXPECT_FALSE(rig.calls[0].error);
        EXPECT_EQ(302, rig.calls[0].status);
        EXPECT_EQ("", rig.calls[0].data);

        auto const requests = server.requests();
        // A budget of b means 1 + b requests: with 3 there is one for /first and three for /again,
        // and the fourth 302 goes to the handler. Over the four budgets the recorded total rises
        // to 1, 3, 7 and 13.
        ASSERT_EQ(seen + 1 + budget, requests.size());
        for (std::size_t i = seen; i < requests.size(); ++i) {
            bool const first = i == seen;
            // Both prefixes are 11 characters long. The trailing space is included so that a
            // longer path starting the same way would not match.
            EXPECT_EQ(first ? "GET /first " : "GET /again ", requests[i].substr(0, first ? 11 : 11));
            // The user agent belongs to the first request alone. Requests made to follow a
            // redirect go out without it.
            EXPECT_EQ(first, requests[i].find("User-Agent: Agent/2\r\n") != std::string::npos) << i;
        }
        // Moves the mark past this round's requests, so the next budget is checked against its own
        // requests only.
        seen = requests.size();
    }
}

// ---------------------------------------------------------------------------
// Replies and what the handler gets (buffered; the owner closes in its handler).

TEST(HttpConnection, BufferedRepliesTable) {
    const std::string text = "decoded text, decoded text, decoded text";
    const std::string gz = gzipOf(text);
    const std::string len = "Content-Length: ";
    // An error and a body are not exclusive. A reply without a length ends by close and brings its
    // body together with eof, and a body that fails to decode is handed over raw with the gzip
    // error. The encoding name is matched by case, so "GZIP" passes through undecoded. In the
    // control-byte cases the literal is split because a following "b" would otherwise be read as
    // part of the hex escape.
    struct Case {
        const char* name;
        std::string response;
        boost::system::error_code error;
        std::string data;
        bool null_data;
    } const cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {}, "hello", false},
        {"ended by close", "HTTP/1.1 200 OK\r\n\r\nbody ended by close", asio::error::eof, "body ended by close", false},
        {"header cut by close", "HTTP/1.1 200 OK\r\nX-A: 1", asio::error::eof, "", true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         {}, "hello world", false},
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + len + std::to_string(gz.size()) + "\r\n\r\n" + gz,
         {}, text, false},
        {"x-gzip chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: x-gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked(gz, 7), {}, text, false},
        {"GZIP is not gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\n" + len + std::to_string(gz.size()) +
             "\r\n\r\n" + gz, {}, gz, false},
        {"bad gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnot gzip",
         gzip_errors::make_error_code(gzip_errors::invalid_gzip_header), "not gzip", false},
        {"garbage", "\nxyz garbage", errors::make_error_code(errors::http_parse_error), "", true},
        {"bad range", "HTTP/1.1 206 Partial\r\nContent-Range: bytes */100\r\n\r\n",
         errors::make_error_code(errors::http_parse_error), "", true},
        {"301 without location", "HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n",
         errors::make_error_code(errors::http_missing_location), "", true},
        {"redirect to https", "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/x\r\n\r\n",
         errors::make_error_code(errors::unsupported_url_protocol), "", true},
        {"redirect with a space", "HTTP/1.1 302 Found\r\nLocation: /a b\r\n\r\n",
         errors::make_error_code(errors::url_parse_error), "", true},
        {"redirect with a control byte", "HTTP/1.1 302 Found\r\nLocation: /a\x01" "b\r\n\r\n",
         errors::make_error_code(errors::url_parse_error), "", true},
        {"redirect with DEL", "HTTP/1.1 302 Found\r\nLocation: http://a\x7f" "b/\r\n\r\n",
         errors::make_error_code(errors::url_parse_error), "", true},
    };
    // One server answers each case on a path of its own.
    support::ScriptedHttpServer::Options options;
    int n = 0;
    // The index in the path ties a case to its reply. The loop below must visit the cases in the
    // same order, which is why `n` is set back to zero before it.
    for (const auto& c : cases) options.routes["/case" + std::to_string(n++)] = c.response;
    support::ScriptedHttpServer server(options);
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto conn = rig.make(true);
        rig.get(*conn, server.url("/case" + std::to_string(n++)));
        ASSERT_TRUE(rig.waitCalls(1));
        support::runFor(rig.io, 20ms);
        ASSERT_EQ(1u, rig.calls.size());
        // The error is compared for successful cases too, where the expected value is a
        // default-constructed code that means no error.
        EXPECT_EQ(c.error, rig.calls[0].error) << rig.calls[0].error.message();
        EXPECT_EQ(c.data, rig.calls[0].data);
        EXPECT_EQ(c.null_data, rig.calls[0].null_data);
    }
}

TEST(HttpConnection, GzipFailureIsReportedAgainUnlessTheOwnerCloses) {
    support::ScriptedHttpServer server(
        reply("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnot gzip"));
    Rig rig;
    // Staying open is the point of this test: an owner that does not close must be ready for a
    // second call about the same reply.
    rig.close_in_handler = false;
    auto conn = rig.make(true);
    rig.get(*conn, server.url("/x"));
    // The complete reply fails to decode; the end of stream that follows fails again.
    ASSERT_TRUE(rig.waitCalls(2));
    EXPECT_EQ(gzip_errors::make_error_code(gzip_errors::invalid_gzip_header), rig.calls[0].error);
    EXPECT_EQ(gzip_errors::make_error_code(gzip_errors::invalid_gzip_header), rig.calls[1].error);
    EXPECT_EQ("not gzip", rig.calls[1].data);
}

TEST(HttpConnection, RefusedBeforeAnyConnection) {
    // A working server stands behind most of these URLs, so a request that was let through would
    // be recorded and not just fail to connect.
    support::ScriptedHttpServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        // Set in the last case alone, where the URL is valid and the line break sits in the user
        // agent. Sent as it is, it would end the header line early and start another one.
        std::string ua;
        boost::system::error_code error;
    } const cases[] = {
        {"https://127.0.0.1:" + port + "/", "", errors::make_error_code(errors::unsupported_url_protocol)},
        {"ftp://127.0.0.1:" + port + "/", "", errors::make_error_code(errors::unsupported_url_protocol)},
        {"mailto:x", "", errors::make_error_code(errors::unsupported_url_protocol)},
        {"http://127.0.0.1:80x/", "", errors::make_error_code(errors::invalid_port)},
        {"http://[::1/x", "", errors::make_error_code(errors::expected_close_bracket_in_address)},
        {server.url("/a b"), "", errors::make_error_code(errors::url_parse_error)},
        {server.url("/a\tb"), "", errors::make_error_code(errors::url_parse_error)},
        {server.url("/a\r\nX-Injected: 1"), "", errors::make_error_code(errors::url_parse_error)},
        {server.url("/end "), "", errors::make_error_code(errors::url_parse_error)},
        {"http://127.0.0.1\x7f:" + port + "/", "", errors::make_error_code(errors::url_parse_error)},
        {server.url("/ok"), "U\r\nX-Injected: 1", errors::make_error_code(errors::url_parse_error)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Rig rig;
        auto conn = rig.make(true);
        rig.get(*conn, c.url, 5, c.ua);
        // Even a URL refused on sight is reported later from the context, since `get` in the Rig
        // checks that the handler did not run inside the call.
        ASSERT_TRUE(rig.waitCalls(1));
        support::runFor(rig.io, 5ms);
        ASSERT_EQ(1u, rig.calls.size());
        EXPECT_EQ(c.error, rig.calls[0].error);
        EXPECT_TRUE(rig.calls[0].null_data);
    }
    // Checked once after the loop, because the server is shared and one stray request from any
    // case is enough to fail.
    EXPECT_TRUE(server.requests().empty()) << "a refused request reached the server";
}

TEST(HttpConnection, BindResolveConnectAndReadFailures) {
    {
        SCOPED_TRACE("bind to an address this machine does not have");
        support::ScriptedHttpServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
        Rig rig;
        auto conn = rig.make(true);
        // The address comes from a block reserved for documentation, so the machine running the
        // test is not expected to own it and the bind fails locally.
        rig.get(*conn, server.url("/"), 5, "", 20s, asio::ip::make_address("203.0.113.7"));
        ASSERT_TRUE(rig.waitCalls(1));
        // Compared with a portable condition and not an exact code, so the platform's own error
        // number for this failure is mapped before the comparison.
        EXPECT_TRUE(rig.calls[0].error == boost::system::errc::address_not_available) << rig.calls[0].error;
        EXPECT_TRUE(server.requests().empty());
    }
    {
        SCOPED_TRACE("bind to 127.0.0.1 works");
        support::ScriptedHttpServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        Rig rig;
        tcp::endpoint local;
        // The local address has to be read in the connected handler. By the time the reply has
        // been recorded, the Rig has closed the socket and there is no endpoint left to ask for.
        auto conn = rig.make(true, 1 << 16, [&](http_connection& c) {
            boost::system::error_code ec;
            local = c.socket().local_endpoint(ec);
        });
        rig.get(*conn, server.url("/"), 5, "", 20s, asio::ip::make_address("127.0.0.1"));
        ASSERT_TRUE(rig.waitCalls(1));
        EXPECT_FALSE(rig.calls[0].error);
        EXPECT_EQ("127.0.0.1", local.address().to_string());
    }
    {
        SCOPED_TRACE("a name that does not resolve");
        Rig rig;
        auto conn = rig.make(true);
        rig.get(*conn, "http://" + support::longHostName("missing") + "/");
        ASSERT_TRUE(rig.waitCalls(1));
        EXPECT_TRUE(rig.calls[0].error);
        // The lookup must fail with an error of its own. An aborted operation would mean that a
        // cancelled step had been passed on to the owner.
        EXPECT_NE(asio::error::operation_aborted, rig.calls[0].error);
        EXPECT_TRUE(rig.calls[0].null_data);
    }
    {
        SCOPED_TRACE("nothing listens");
        Rig rig;
        auto conn = rig.make(true);
        // The helper supplies a port that is free, and the case relies on it staying unused until
        // the connection attempt.
        rig.get(*conn, "http://127.0.0.1:" + std::to_string(support::freeTcpPort()) + "/");
        ASSERT_TRUE(rig.waitCalls(1));
        EXPECT_EQ(asio::error::connection_refused, rig.calls[0].error);
    }
    {
        SCOPED_TRACE("the server resets the connection");
        support::ScriptedHttpServer server(withMode(support::ScriptedHttpServer::Mode::reset));
        Rig rig;
        auto conn = rig.make(true);
        rig.get(*conn, server.url("/"));
        ASSERT_TRUE(rig.waitCalls(1));
        EXPECT_EQ(asio::error::connection_reset, rig.calls[0].error);
        EXPECT_TRUE(rig.calls[0].null_data);
    }
}

// ---------------------------------------------------------------------------
// Deadlines, close and the endpoint filter.

TEST(HttpConnection, DeadlinesOnTheVirtualClock) {
    support::ScriptedHttpServer silent(withMode(support::ScriptedHttpServer::Mode::silent));
    // The three cases fit a deadline of min(timeout, max(5 s, timeout / 5)). For 20 s a fifth is 4
    // s, so 5 s applies; for 2 s the completion time-out comes first; for 50 s a fifth is 10 s.
    struct Case {
        std::chrono::nanoseconds timeout;
        std::chrono::nanoseconds fires_after;
    } const cases[] = {
        {20s, 5s},   // the read time-out (5 s) is the shorter one
        {2s, 2s},    // the completion time-out
        {50s, 10s},  // the read time-out is a fifth of a long completion time-out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout.count());
        Rig rig;
        bool connected = false;
        auto conn = rig.make(true, 1 << 16, [&](http_connection&) { connected = true; });
        rig.get(*conn, silent.url("/"), 5, "", c.timeout);
        // Connecting takes real time while the virtual clock stands still, so no virtual time has
        // passed when the steps below start counting.
        ASSERT_TRUE(support::runUntil(rig.io, [&] { return connected; }));
        // Stops one millisecond short of the deadline, and the real-time run that follows gives a
        // timer set too early the chance to fire. The last millisecond must then bring the call,
        // which pins the deadline from both sides.
        rig.clock.advance(c.fires_after - 1ms);
        support::runFor(rig.io, 20ms);
        EXPECT_TRUE(rig.calls.empty());
        rig.clock.advance(1ms);
        ASSERT_TRUE(rig.waitCalls(1));
        EXPECT_EQ(asio::error::timed_out, rig.calls[0].error);
        EXPECT_TRUE(rig.calls[0].null_data);
    }
}

TEST(HttpConnection, CloseAndAnEmptyingFilterBringNoCall) {
    support::ScriptedHttpServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    {
        SCOPED_TRACE("filter empties the list");
        Rig rig;
        bool filtered = false;
        auto conn = rig.make(true, 1 << 16, {}, [&](http_connection&, std::vector<tcp::endpoint>& eps) {
            // The URL holds a literal address, so the filter sees a list of exactly one entry.
            EXPECT_EQ(1u, eps.size());
            eps.clear();
            filtered = true;
        });
        rig.get(*conn, server.url("/"));
        ASSERT_TRUE(support::runUntil(rig.io, [&] { return filtered; }));
        // 30 s lies beyond the 20 s time-out of the request. An emptied list must therefore not
        // come back later as a time-out either; the owner has to know by itself that nothing will
        // follow.
        rig.clock.advance(30s);
        support::runFor(rig.io, 50ms);
        EXPECT_TRUE(rig.calls.empty());
    }
    {
        SCOPED_TRACE("close in the connected handler");
        Rig rig;
        bool connected = false;
        auto conn = rig.make(true, 1 << 16, [&](http_connection& c) {
            connected = true;
            // The close happens after the TCP connection is up but before the request is sent,
            // which is why the server is expected to record nothing from this block either.
            c.close();
        });
        rig.get(*conn, server.url("/"));
        ASSERT_TRUE(support::runUntil(rig.io, [&] { return connected; }));
        rig.clock.advance(30s);
        support::runFor(rig.io, 50ms);
        EXPECT_TRUE(rig.calls.empty());
        EXPECT_FALSE(conn->socket().is_open());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpConnection, ConnectionOutlivesItsOwnerUntilTheLastOperation) {
    support::ScriptedHttpServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    Rig rig;
    auto conn = rig.make(true);
    std::weak_ptr<http_connection> weak = conn;
    rig.get(*conn, server.url("/"));
    // Drops the owner's reference right after the start. From here on the pending operations keep
    // the object alive, and the reply is still delivered.
    conn.reset();
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(rig.waitCalls(1));
    EXPECT_EQ("ok", rig.calls[0].data);
    // The result of the wait is ignored because the next line checks the same condition. Some
    // running is needed after the handler call, since finished operations release their references
    // as the context runs.
    support::runUntil(rig.io, [&] { return weak.expired(); }, 5s);
    EXPECT_TRUE(weak.expired());
}

// ---------------------------------------------------------------------------
// The rate limiter on the virtual clock.

TEST(HttpConnection, RateLimitHandsOutQuarterSecondQuotas) {
    const int limit = 16384;
    // Quotas are handed out four times per second, so a limit of 16384 bytes per second becomes
    // 4096 bytes per tick of 250 ms.
    const int quota = limit / 4;
    std::string body(60000, '\0');
    std::mt19937 gen(3);
    for (char& ch : body) ch = static_cast<char>('a' + gen() % 26);
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const int total = static_cast<int>(header.size() + body.size());
    // The header has 42 bytes and the body 60000, which makes 60042: 14 full quotas and 2698
    // bytes. The remainder matters because the last tick then has quota left to see the end of the
    // stream, so the number of ticks is predictable.
    ASSERT_NE(0, total % quota);
    support::ScriptedHttpServer server(reply(header + body));

    Rig rig;
    rig.close_in_handler = false;
    // Setting the limit in the connected handler puts it in force before the first read, so the
    // header bytes count against the quota as well.
    auto conn = rig.make(false, 1 << 16, [&](http_connection& c) { c.rate_limit(limit); });
    rig.get(*conn, server.url("/"));
    // The request arrives although the clock has not moved, so sending does not wait for a quota.
    // Only after that is the silence below meaningful.
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return server.requests().size() == 1; }));
    support::runFor(rig.io, 20ms);
    EXPECT_TRUE(rig.calls.empty()) << "nothing is read before the first quota";

    // Bytes taken from the socket so far: the header with the first piece, then body.
    auto consumed = [&] {
        // The handler receives body bytes alone, so the header is added once the first call has
        // arrived. This works because the 42 header bytes fit well within the first quota.
        int body_bytes = static_cast<int>(rig.joined().size());
        return rig.calls.empty() ? 0 : static_cast<int>(header.size()) + body_bytes;
    };
    auto ended = [&] { return !rig.calls.empty() && rig.calls.back().error; };
    std::vector<int> per_tick;
    int before = 0;
    // The bound of 100 ticks keeps a transfer that stops making progress from looping without end;
    // 15 are expected.
    while (!ended() && per_tick.size() < 100) {
        rig.clock.advance(250ms);
        // The target is cumulative: after the third tick it is 12288 bytes, and in the last tick
        // it is cut to the total.
        int const target = std::min(total, static_cast<int>(per_tick.size() + 1) * quota);
        ASSERT_TRUE(support::runUntil(rig.io, [&] { return ended() || consumed() >= target; }));
        support::runFor(rig.io, 10ms);  // and nothing more until the clock moves
        per_tick.push_back(consumed() - before);
        before = consumed();
    }
    for (std::size_t i = 0; i < per_tick.size(); ++i) EXPECT_LE(per_tick[i], quota) << "tick " << i;
    // Rounding up gives (60042 + 4095) / 4096 = 15. Fewer ticks would mean the limit was exceeded,
    // and more would mean that quota was wasted.
    EXPECT_EQ(static_cast<std::size_t>((total + quota - 1) / quota), per_tick.size());
    EXPECT_EQ(asio::error::eof, rig.calls.back().error);
    EXPECT_EQ(body, rig.joined());
}

TEST(HttpConnection, QuotaTickFindingTheSocketClosedGivesEof) {
    support::ScriptedHttpServer silent(withMode(support::ScriptedHttpServer::Mode::silent));
    Rig rig;
    auto conn = rig.make(true, 1 << 16, [&](http_connection& c) { c.rate_limit(8192); });
    rig.get(*conn, silent.url("/"));
    // Once the request has arrived, the connection is waiting for its first quota, which is the
    // state this test needs.
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return silent.requests().size() == 1; }));
    support::runFor(rig.io, 10ms);
    boost::system::error_code ec;
    // The socket is closed directly and not through the connection's own `close`, so the
    // connection still has an owner to inform and finds out at its next tick.
    conn->socket().close(ec);
    rig.clock.advance(250ms);
    ASSERT_TRUE(rig.waitCalls(1));
    EXPECT_EQ(asio::error::eof, rig.calls[0].error);
    EXPECT_TRUE(rig.calls[0].null_data);
}

TEST(HttpConnection, LimitSetWhileReadingNeverOverdrawsOrDoublesReads) {
    // An in-process peer, so the test decides when each byte is sent.
    Rig rig;
    rig.close_in_handler = false;
    tcp::acceptor acceptor(rig.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket peer(rig.io);
    bool accepted = false;
    // The peer runs on the same context as the connection, so one `runUntil` drives both sides and
    // no second thread is involved.
    acceptor.async_accept(peer, [&](boost::system::error_code const& e) { accepted = !e; });
    auto conn = rig.make(false, 1 << 16);
    rig.get(*conn, "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/");
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return accepted; }));
    boost::system::error_code ec;
    // The request is left unread on purpose. Its arrival is enough to show that the connection has
    // finished sending and goes on to read.
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return peer.available(ec) > 0; }));

    auto send = [&](const std::string& bytes) { asio::write(peer, asio::buffer(bytes)); };
    auto delivered = [&] { return rig.joined().size(); };
    // A different letter for each block makes lost, repeated or reordered bytes visible in the
    // final comparison.
    const std::string first(100, 'f'), a(3000, 'a'), b(5000, 'b');
    // Without a Content-Length the body stays open until the connection closes, so the test can
    // keep sending as it likes.
    send("HTTP/1.1 200 OK\r\n\r\n" + first);
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return delivered() == 100; }));

    // A read is outstanding now. The limit's first tick must not start a second one,
    // and the bytes that outstanding read brings must not make the quota negative.
    conn->rate_limit(8192);  // 2048 bytes a tick
    rig.clock.advance(250ms);
    support::runFor(rig.io, 10ms);
    send(a);
    // All 3000 bytes arrive although the tick granted 2048, because the read was started before
    // any limit existed. With the first 100 bytes that makes 3100.
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return delivered() == 3100; }));
    send(b);
    support::runFor(rig.io, 20ms);
    EXPECT_EQ(3100u, delivered()) << "the outstanding read used up the quota";

    std::vector<std::size_t> per_tick;
    while (delivered() < 8100 && per_tick.size() < 20) {
        std::size_t const before = delivered();
        rig.clock.advance(250ms);
        // The result is not asserted here. A tick that delivers too little simply records a
        // smaller number, and the comparison after the loop shows it.
        support::runUntil(rig.io, [&] { return delivered() >= std::min<std::size_t>(8100, before + 2048); }, 2s);
        support::runFor(rig.io, 10ms);
        per_tick.push_back(delivered() - before);
    }
    // The 5000 bytes left split into 2048, 2048 and 904. Had the earlier read been charged below
    // zero, 2048 - 3000 = -952 would have cut the first tick to 1096 bytes.
    EXPECT_EQ((std::vector<std::size_t>{2048, 2048, 904}), per_tick);
    EXPECT_EQ(first + a + b, rig.joined());
    // The peer still holds its end open, so no end of stream would arrive; closing here ends the
    // outstanding work.
    conn->close();
}

TEST(HttpConnection, MaximumBelowTheFirstReadStillBoundsTheReply) {
    // The first read takes up to 4096 bytes whatever the maximum; a reply complete
    // within it is delivered, a longer one ends with file_too_large (and the buffer
    // is never cut below the bytes it holds).
    support::ScriptedHttpServer::Options options;
    // Header and body take 3041 bytes together, which fits into a first read of 4096 though it
    // exceeds the maximum of 1000. The other reply needs 10042 bytes and cannot be complete by
    // then.
    options.routes["/fits"] = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'x');
    options.routes["/large"] = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + std::string(10000, 'y');
    support::ScriptedHttpServer server(options);
    struct Case {
        const char* path;
        boost::system::error_code error;
        std::size_t size;
    } const cases[] = {
        {"/fits", {}, 3000},
        {"/large", boost::system::errc::make_error_code(boost::system::errc::file_too_large), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Rig rig;
        auto conn = rig.make(true, 1000);
        rig.get(*conn, server.url(c.path));
        ASSERT_TRUE(rig.waitCalls(1));
        support::runFor(rig.io, 20ms);
        ASSERT_EQ(1u, rig.calls.size());
        EXPECT_EQ(c.error, rig.calls[0].error);
        EXPECT_EQ(c.size, rig.calls[0].data.size());
    }
}

// ---------------------------------------------------------------------------
// Names with two addresses (a hosts file under libnss-wrapper, in a child).

const std::string kMixedName = support::longHostName("mixed");
const std::string kSilentName = support::longHostName("silent");

// Returns true in the child process, where the test body should run. In the parent it runs the
// current test again in a child, turns that child's exit status into the parent's result and
// returns false, so the caller must return at once.
bool runWithHosts() {
    // This check has to come first, or the child would start a child of its own.
    if (support::inHostsFileChild()) return true;
    support::TempDir dir;
    // Two lines with the same name give that name two addresses, which is how the tests reach a
    // choice of endpoints without real DNS.
    support::writeFile(dir.file("hosts"), "127.0.0.2 " + kMixedName + "\n127.0.0.1 " + kMixedName + "\n" +
                                              "127.0.0.2 " + kSilentName + "\n127.0.0.3 " + kSilentName + "\n");
    EXPECT_EQ(0, support::runCurrentTestWithHostsFile(dir.file("hosts")));
    return false;
}

TEST(HttpConnection, SilentFirstAddressMovesToTheNextInEitherOrder) {
    if (!runWithHosts()) return;
    support::ScriptedHttpServer good(reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody"));
    // Takes the port the good server was given, because the URL carries one port for both
    // addresses.
    support::ScriptedHttpServer silent(withMode(support::ScriptedHttpServer::Mode::silent, "127.0.0.2", good.port()));
    const std::string url = "http://" + kMixedName + ":" + std::to_string(good.port()) + "/file";

    // Which address is tried first can differ between attempts, so the loop repeats until both
    // orders have been seen, with 40 attempts as the upper bound.
    std::set<std::string> first_tried;
    for (int attempt = 0; attempt < 40 && first_tried.size() < 2; ++attempt) {
        Rig rig;
        std::vector<std::string> connected;
        auto conn = rig.make(true, 1 << 16, [&](http_connection& c) {
            boost::system::error_code ec;
            // The connected handler runs for each connection made, so this list shows the path
            // taken: one entry, or the silent address followed by the good one.
            connected.push_back(c.socket().remote_endpoint(ec).address().to_string());
        });
        // The silent server is shared by all attempts, so a new request is recognised by growth
        // over this count and not by a fixed number.
        std::size_t const silent_before = silent.requests().size();
        rig.get(*conn, url);
        ASSERT_TRUE(support::runUntil(rig.io, [&] { return !connected.empty(); }));
        if (connected[0] == "127.0.0.2") {
            ASSERT_TRUE(support::runUntil(rig.io, [&] { return silent.requests().size() > silent_before; }));
            // The request has a time-out of 20 s, so its read deadline is 5 s. Reaching it with
            // another address left moves the request on and is not reported to the owner.
            rig.clock.advance(5s);
        }
        ASSERT_TRUE(rig.waitCalls(1));
        EXPECT_FALSE(rig.calls[0].error) << rig.calls[0].error.message();
        EXPECT_EQ("body", rig.calls[0].data);
        EXPECT_EQ("127.0.0.1", connected.back());
        EXPECT_EQ(connected[0] == "127.0.0.2" ? 2u : 1u, connected.size());
        first_tried.insert(connected[0]);
    }
    EXPECT_EQ(2u, first_tried.size()) << "both orders";
    // The moved request went out whole to the second address.
    for (const auto& r : good.requests()) EXPECT_EQ(0u, r.find("GET /file HTTP/1.1\r\nHost: " + kMixedName)) << r;
}

TEST(HttpConnection, MovedAttemptIsWatchedAgain) {
    if (!runWithHosts()) return;
    support::ScriptedHttpServer silent2(withMode(support::ScriptedHttpServer::Mode::silent, "127.0.0.2"));
    support::ScriptedHttpServer silent3(withMode(support::ScriptedHttpServer::Mode::silent, "127.0.0.3", silent2.port()));
    Rig rig;
    int connects = 0;
    auto conn = rig.make(true, 1 << 16, [&](http_connection&) { ++connects; });
    rig.get(*conn, "http://" + kSilentName + ":" + std::to_string(silent2.port()) + "/");
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return connects == 1; }));
    // The first read deadline is spent on the first silent address; with a second one available
    // the connection moves on.
    rig.clock.advance(5s);
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return connects == 2; }));
    // Gives a call caused by the move itself time to appear. Up to this point the owner must not
    // have heard anything.
    support::runFor(rig.io, 20ms);
    EXPECT_TRUE(rig.calls.empty());
    // Only 10 s of the 20 s completion time-out have passed after this step, so the error must
    // come from a read deadline started anew for the second address. With no address left, it is
    // reported.
    rig.clock.advance(5s);
    ASSERT_TRUE(rig.waitCalls(1));
    EXPECT_EQ(asio::error::timed_out, rig.calls[0].error);
    // Waits for the sum because the order of the two addresses is open. Equal lists then mean one
    // request each, with the same bytes.
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return silent2.requests().size() + silent3.requests().size() == 2; }));
    EXPECT_EQ(silent2.requests(), silent3.requests()) << "the same request to both";
}

}  // namespace
