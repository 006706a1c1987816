// brivano's debug lines (the screens' printLog) go to the engine's diagnostic log, under
// its user-interface module, and not to standard output, which keeps what a user must see.
#include "Brivano/classes/main/DiagnosticLines.hpp"

#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include "support/LineRecorder.hpp"
#include "support/TempDir.hpp"

#include <QLoggingCategory>
#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

namespace {
Q_LOGGING_CATEGORY(webEngineContext, "qt.webenginecontext")
Q_LOGGING_CATEGORY(otherCategory, "brivano.test")
} // namespace

// What the libraries print for themselves: Qt WebEngine's start-up report (any level),
// Qt's debug and info lines and ALSA's library errors (here a device that does not
// exist) reach the diagnostic log and not the terminal; a Qt warning still reaches it.
TEST(DiagnosticLines, LibraryLinesGoToTheDiagnosticLogAndQtWarningsStayOnTheTerminal) {
    brivano::sendLibraryLinesToDiagnosticLog();
    libvelmora::logger::testing::line_recorder recorder;
    ::testing::internal::CaptureStderr();
    qCInfo(webEngineContext) << "GL Type: desktop";
    qCWarning(webEngineContext) << "Sandboxing disabled by user.";
    qCDebug(otherCategory) << "a debug line";
    snd_pcm_t* pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, "brivano_no_such_device", SND_PCM_STREAM_PLAYBACK, 0);
    qCWarning(otherCategory) << "a real warning";
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (opened == 0) snd_pcm_close(pcm);
    EXPECT_NE(opened, 0);
    EXPECT_EQ(err.find("GL Type"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sandboxing"), std::string::npos) << err;
    EXPECT_EQ(err.find("a debug line"), std::string::npos) << err;
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    EXPECT_NE(err.find("a real warning"), std::string::npos) << err;

    std::string logged;
    for (const auto& [module, text] : recorder.lines()) {
        EXPECT_EQ(module, brivano::kUiDiagnosticModule);
        logged += text + "\n";
    }
    for (const char* expected : {"qt|qt.webenginecontext|GL Type: desktop|", "qt|qt.webenginecontext|Sandboxing",
                                 "qt|brivano.test|a debug line|", "alsa|", "brivano_no_such_device"})
        EXPECT_NE(logged.find(expected), std::string::npos) << expected << " in\n" << logged;
    EXPECT_EQ(logged.find("a real warning"), std::string::npos) << logged;
}

// PipeWire's own log goes to a file in the diagnostic log's folder, unless the user
// chose one.
TEST(DiagnosticLines, PipeWiresLogGoesToAFileOfTheLogFolderUnlessTheUserChoseOne) {
    const support::TempDir home;
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("PIPEWIRE_LOG");
    brivano::sendLibraryLinesToDiagnosticLog();
    const char* chosen = std::getenv("PIPEWIRE_LOG");
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::filesystem::path(chosen).lexically_normal(),
              std::filesystem::path(home.path() + "/Documents/pipewire.diagnose").lexically_normal());
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/Documents"));

    ::setenv("PIPEWIRE_LOG", "/tmp/mine.log", 1);
    brivano::sendLibraryLinesToDiagnosticLog();
    EXPECT_STREQ(std::getenv("PIPEWIRE_LOG"), "/tmp/mine.log");
    ::unsetenv("PIPEWIRE_LOG");
    ::setenv("HOME", savedHome.c_str(), 1);
}
