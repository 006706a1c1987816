// ZelHelper: the size text of download rows, dialogs and the watch history
// ("%.1f" then "G", "M" or "Kb", decimal units), and printLog, a debug line tagged with
// the caller's file, function and line:
// "<file less its extension word><function>[<line>]:<value>". The line goes to standard
// output unless the program gave printLog a sink of its own (brivano sends its debug
// lines to the diagnostic log, so the terminal keeps what a user must see).
// Any thread; setPrintLogSink before other threads print.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <version>
#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace brivano {

// The caller's file, function and line, filled in at the call site: the standard
// library's source location where it has one (clang 14 with libstdc++ 12 has not),
// else the compiler built-ins it rests on.
#ifdef __cpp_lib_source_location
using CallSite = std::source_location;
#else
struct CallSite {
    static constexpr CallSite current(const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
                                      std::uint_least32_t line = __builtin_LINE()) {
        return CallSite{file, function, line};
    }
    constexpr const char* file_name() const { return file_; }
    constexpr const char* function_name() const { return function_; }
    constexpr std::uint_least32_t line() const { return line_; }

    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
};
#endif

class ZelHelper {
public:
    // x > 1e9: x / 1000 / 1000 / 1000 as "%.1fG"; else x > 1e6: "%.1fM" of x / 1e6;
    // else (0 and negative values too) "%.1fKb" of x / 1000.
    static std::string downloadSizeFormat(double bytes);
};

// The text of one printLog line: the last path component of `file` with every
// occurrence of its extension word removed ("ZelHelper.cpp" gives "ZelHelper."), the
// function's bare name and parameter list as the compiler spells them
// ("selectedAllButtonClicked()"; "()" when the compiler gives the name alone), "[",
// the line, "]:" and the value's text.
std::string printLogLine(std::string_view file, std::string_view function, std::uint_least32_t line,
                         std::string_view value);

namespace print_detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T> std::string describe(const T& value, bool nested);

// Strings print bare at the top and quoted inside an optional or a list; optionals as
// Optional(...) or nil; lists as [a, b]; everything else through operator<<.
template <class T> std::string describe(const T& value, bool nested) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        const std::string_view text = value;
        return nested ? "\"" + std::string(text) + "\"" : std::string(text);
    } else if constexpr (IsOptional<T>::value) {
        return value ? "Optional(" + describe(*value, true) + ")" : "nil";
    } else if constexpr (IsVector<T>::value) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + describe(value[i], true);
        return out + "]";
    } else {
        std::ostringstream out;
        out << std::boolalpha << value;
        return out.str();
    }
}
} // namespace print_detail

// Where printLog's lines go from now on; an empty sink: standard output again.
void setPrintLogSink(std::function<void(const std::string& line)> sink);
// Writes one line (without its newline) to the sink, or to standard output.
void writePrintLogLine(const std::string& line);

template <class T> void printLog(const T& value, CallSite where = CallSite::current()) {
    writePrintLogLine(printLogLine(where.file_name(), where.function_name(), where.line(),
                                   print_detail::describe(value, false)));
}

} // namespace brivano
