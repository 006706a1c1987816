// Benchmark of the UPnP XML tokenizer: xml_parse over a 2 MiB device description
// (target: at least 200 MB/s), against a memchr scan for '<' over the same bytes in
// the same run; the ratio of the two is printed at the end.
#include "libvelmora/upnp/xml_parse.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

namespace upnp = libvelmora::upnp;

// A description of the usual shape (root, device tree, service lists, attributes, a
// comment and CDATA now and then) repeated to 2 MiB.
std::string const& description() {
    // The lambda runs once, on the first call, and both benchmarks then read the same bytes. Each
    // calls description() before starting its clock, so building the text is not timed.
    static std::string const doc = [] {
        std::string d = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">";
        d += "<URLBase>http://192.168.1.1:5431/</URLBase>";
        int i = 0;
        // Stops 1024 bytes short because the last device may overshoot the limit. One device block
        // and the closing tag together take less than that, so the document ends just under 2 MiB.
        while (d.size() < 2 * 1024 * 1024 - 1024) {
            d += "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
                 "<friendlyName>Gateway " + std::to_string(i) + "</friendlyName>"
                 "<!-- service list follows --><serviceList><service>"
                 "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                 "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
                 "<controlURL>/uuid/ctl/" + std::to_string(i) + "</controlURL>"
                 "<icon width=\"48\" height='48' depth=\"24\"/><![CDATA[free <text>]]>"
                 "</service></serviceList></device>\r\n";
            ++i;
        }
        d += "</root>";
        return d;
    }();
    return doc;
}

// Average seconds per pass, left by the two benchmarks for main to compare. Zero means that the
// benchmark did not run.
double parse_seconds = 0, scan_seconds = 0;

void BM_xml_parse(benchmark::State& state) {
    std::string const& doc = description();
    long tokens = 0;
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        upnp::xml_parse(doc.data(), doc.data() + doc.size(),
                        [&tokens](int, char const*, int, char const*, int) { ++tokens; });
        benchmark::DoNotOptimize(tokens);
    }
    parse_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_xml_parse)->Unit(benchmark::kMillisecond);

void BM_memchr_scan(benchmark::State& state) {
    std::string const& doc = description();
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        long count = 0;
        char const* p = doc.data();
        char const* const end = p + doc.size();
        // Each search resumes one byte after the last hit. The final one covers the "/root>" after
        // the last '<', finds nothing and ends the loop with a null pointer. The '<' inside the
        // CDATA text is counted too, since this scan knows no XML.
        while (auto const* lt = static_cast<char const*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) {
            ++count;
            p = lt + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    scan_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(description().size()));
}
BENCHMARK(BM_memchr_scan)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own is needed because the summary can be printed only after both benchmarks have
// run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // When a filter leaves one of them out, its time is still zero, and the summary is skipped
    // rather than divided by zero.
    if (parse_seconds > 0 && scan_seconds > 0) {
        // Megabytes here are 10^6 bytes, so the document counts as about 2.1 MB; a parse of 0.010
        // s would print as roughly 210 MB/s.
        double const mb = static_cast<double>(description().size()) / 1e6;
        std::printf("xml_parse: %.0f MB/s (target 200), memchr scan: %.0f MB/s, xml_parse takes %.1fx the scan\n",
                    mb / parse_seconds, mb / scan_seconds, parse_seconds / scan_seconds);
    }
    return 0;
}
