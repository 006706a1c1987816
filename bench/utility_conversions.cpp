// Throughput of the narrow/wide conversions and of url_encode, beside Poco's
// UnicodeConverter and URI::encode on the same text (MB/s of input; compare the
// pairs' bytes_per_second).
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/url.hpp"

#include <Poco/URI.h>
#include <Poco/UTFString.h>
#include <Poco/UnicodeConverter.h>
#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace u = libvelmora::utility;

// About 64 KiB of mixed text: ASCII paths, accented Latin, CJK and emoji.
std::string const& mixed_text() {
    // The lambda runs once, on the first call; later calls return the same string, so each
    // benchmark that fetches it before its loop keeps the building out of the timing.
    static std::string const text = [] {
        std::string const unit =
            "Movies/2016/caf\xC3\xA9 au lait - \xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C "
            "[1080p] \xF0\x9F\x98\x80.mkv ";
        // Only whole units are appended, so no multibyte sequence is cut: 1130 units of 58 bytes
        // give 65540, the first total not below 65536.
        std::string s;
        while (s.size() < 64 * 1024) s += unit;
        return s;
    }();
    return text;
}

std::wstring const& mixed_wide() {
    static std::wstring const wide = u::string2wstring(mixed_text());
    return wide;
}

// Poco's own wide type, filled by Poco's converter, so its narrowing benchmark does not depend on
// string2wstring as mixed_wide does.
Poco::UTF32String const& mixed_utf32() {
    static Poco::UTF32String const wide = [] {
        Poco::UTF32String w;
        Poco::UnicodeConverter::convert(mixed_text(), w);
        return w;
    }();
    return wide;
}

void BM_string2wstring(benchmark::State& state) {
    std::string const& text = mixed_text();
    for (auto _ : state) benchmark::DoNotOptimize(u::string2wstring(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_string2wstring);

void BM_Poco_UTF8toUTF32(benchmark::State& state) {
    std::string const& text = mixed_text();
    for (auto _ : state) {
        // Declared inside the loop so each pass pays for growing its output; outside, later passes
        // would reuse the capacity.
        Poco::UTF32String out;
        Poco::UnicodeConverter::convert(text, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Poco_UTF8toUTF32);

// Both narrowing benchmarks count the UTF-8 bytes produced.
void BM_wstring2string(benchmark::State& state) {
    std::wstring const& wide = mixed_wide();
    for (auto _ : state) benchmark::DoNotOptimize(u::wstring2string(wide));
    // The size comes from mixed_text because wide.size() counts elements, not bytes: one 58-byte
    // unit holds 46 code points.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixed_text().size()));
}
BENCHMARK(BM_wstring2string);

void BM_Poco_UTF32toUTF8(benchmark::State& state) {
    Poco::UTF32String const& wide = mixed_utf32();
    for (auto _ : state) {
        std::string out;
        Poco::UnicodeConverter::convert(wide, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixed_text().size()));
}
BENCHMARK(BM_Poco_UTF32toUTF8);

void BM_url_encode(benchmark::State& state) {
    std::string const& text = mixed_text();
    for (auto _ : state) benchmark::DoNotOptimize(u::url_encode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_url_encode);

void BM_Poco_URI_encode(benchmark::State& state) {
    std::string const& text = mixed_text();
    for (auto _ : state) {
        // Must be new in each pass: URI::encode appends to its output, which would otherwise grow
        // with every iteration.
        std::string out;
        // The second argument adds characters to escape; of these four the text holds only the
        // space, and its slashes stay unescaped.
        Poco::URI::encode(text, "&=+ ", out);
        benchmark::DoNotOptimize(out);
    }
    // Input bytes are counted, not the longer output: the accented letter counts 2 though it is
    // written as the 6 characters %C3%A9.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Poco_URI_encode);

}  // namespace
