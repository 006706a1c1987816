// Size text and the printLog line.
#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include <cstdio>

namespace brivano {

// Formats sizes in decimal units and builds and writes log lines. The limits are strict, so
// 1000000 gives "1000.0Kb" while 1500000 gives "1.5M". printLogLine joins the shortened path and
// signature with line number and value; writePrintLogLine sends a finished line to the sink, or to
// standard output when none is set.
std::string ZelHelper::downloadSizeFormat(double x) {
    char text[64];
    if (x > 1000000000)
        std::snprintf(text, sizeof text, "%.1fG", x / 1000 / 1000 / 1000);
    else if (x > 1000000)
        std::snprintf(text, sizeof text, "%.1fM", x / 1000 / 1000);
    else
        std::snprintf(text, sizeof text, "%.1fKb", x / 1000);
    return text;
}

namespace {
// Drops the folders and every occurrence of the extension's text but keeps the dot: "src/Main.cpp"
// gives "Main.", and "cppTool.cpp" gives "Tool.".
std::string filePart(std::string_view path) {
    const auto slash = path.find_last_of('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const auto dot = name.find_last_of('.');
    // A trailing dot must return here: the empty word would match forever in the loop below while
    // erasing nothing.
    if (dot == std::string::npos || dot + 1 == name.size()) return name;
    const std::string word = name.substr(dot + 1);
    for (auto at = name.find(word); at != std::string::npos; at = name.find(word, at)) name.erase(at, word.size());
    return name;
}

// "void brivano::Cls::name(int, double) const" -> "name(int, double)"; "name" -> "name()".
std::string functionPart(std::string_view signature) {
    const auto open = signature.find('(');
    if (open == std::string_view::npos) {
        // Some compilers give the bare name only: the empty parameter list stands in.
        const auto start = signature.find_last_of(" :");
        return std::string(start == std::string_view::npos ? signature : signature.substr(start + 1)) + "()";
    }
    const auto start = signature.find_last_of(" :", open);
    const std::size_t nameStart = start == std::string_view::npos ? 0 : start + 1;
    // Depth finds the parenthesis that closes the parameter list, so "void run(void (*)(int))
    // const" gives "run(void (*)(int))" and does not stop at the first ")".
    int depth = 0;
    std::size_t close = open;
    for (; close < signature.size(); ++close) {
        if (signature[close] == '(') ++depth;
        if (signature[close] == ')' && --depth == 0) break;
    }
    // With no matching parenthesis close equals the size, and the min keeps the length within the
    // signature.
    return std::string(signature.substr(nameStart, std::min(close + 1, signature.size()) - nameStart));
}
} // namespace

std::string printLogLine(std::string_view file, std::string_view function, std::uint_least32_t line,
                         std::string_view value) {
    return filePart(file) + functionPart(function) + "[" + std::to_string(line) + "]:" + std::string(value);
}

namespace {
std::function<void(const std::string&)>& printLogSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}
} // namespace

void setPrintLogSink(std::function<void(const std::string& line)> sink) { printLogSink() = std::move(sink); }

void writePrintLogLine(const std::string& line) {
    // An empty function counts as no sink, so setting one brings back standard output.
    if (const auto& sink = printLogSink()) {
        sink(line);
        return;
    }
    std::cout << line << std::endl;
}

} // namespace brivano
