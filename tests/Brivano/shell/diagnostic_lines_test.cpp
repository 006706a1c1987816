// brivano's debug lines (the screens' printLog) go to the engine's diagnostic log, under
// its user-interface module, and not to standard output, which keeps what a user must see.
#include "Brivano/classes/main/DiagnosticLines.hpp"

#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include "support/LineRecorder.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(DiagnosticLines, DebugLinesGoToTheDiagnosticLogNotStandardOutput) {
    brivano::sendDebugLinesToDiagnosticLog();
    libvelmora::logger::testing::line_recorder recorder;
    ::testing::internal::CaptureStdout();
    brivano::printLog(std::string("chosen"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    brivano::setPrintLogSink({});
    EXPECT_EQ(out, "");
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, brivano::kUiDiagnosticModule);
    const std::string& text = lines[0].second;
    EXPECT_EQ(text.rfind("diagnostic_lines_test.", 0), 0u) << text;
    EXPECT_NE(text.find("]:chosen|"), std::string::npos) << text;
}
