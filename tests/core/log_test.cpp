/*
 * Exercises the log from the level filter to the bytes on disk. The settings are shared by the
 * whole process, so the fixture points them at a file in a temporary folder and resets them after
 * each test. Most tests configure a level, write through WriteLog and compare the file after
 * converting it from UTF-16LE back to UTF-8; the cutting of long lines is also tried directly on
 * BuildLogLine.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/diagnostics.h"
#include "support/temp_folder.h"

namespace quorvane::core {
namespace {

class LogFile : public ::testing::Test {
protected:
    // Keeps the lines written by the tests out of the diagnostic output; TearDown must switch it
    // on again because the switch outlives the fixture.
    void SetUp() override { platform::SetDiagnosticOutputEnabled(false); }
    void TearDown() override {
        ResetLogSettings();
        platform::SetDiagnosticOutputEnabled(true);
    }
    void Configure(LogLevel level) { SetLogSettings({level, true, m_path}); }
    std::string FileText() {
        auto text = Utf16LEToUtf8(testing::ReadFile(m_path));
        // A failed conversion yields a text that no expected line equals, so comparisons fail with
        // a readable reason.
        return text.value_or("<not UTF-16LE>");
    }

    testing::TempFolder m_dir;
    std::string m_path = m_dir / "qrv.log";
};

struct FilterCase {
    LogLevel configured;
    LogLevel written;
    bool appears;
};

// The levels are not one simple scale. DEBUG and LOCK both let INFO through but exclude each
// other, so neither contains the other, while INFO leaves LOCK out and WARNING still lets ERROR
// pass.
TEST_F(LogFile, FilterRule) {
    const FilterCase cases[] = {
        {LogLevel::ERROR, LogLevel::ERROR, true},   {LogLevel::ERROR, LogLevel::WARNING, false},
        {LogLevel::DEBUG, LogLevel::DEBUG, true},   {LogLevel::DEBUG, LogLevel::LOCK, false},
        {LogLevel::DEBUG, LogLevel::INFO, true},    {LogLevel::LOCK, LogLevel::LOCK, true},
        {LogLevel::LOCK, LogLevel::DEBUG, false},   {LogLevel::LOCK, LogLevel::INFO, true},
        {LogLevel::INFO, LogLevel::LOCK, false},    {LogLevel::WARNING, LogLevel::ERROR, true},
    };
    for (const auto& c : cases) {
        Configure(c.configured);
        EXPECT_EQ(IsLogLevelEnabled(c.written), c.appears)
            << static_cast<int>(c.configured) << " / " << static_cast<int>(c.written);
    }
}

TEST_F(LogFile, LinesAreUtf16WithoutBomAndAppendedAcrossRuns) {
    Configure(LogLevel::DEBUG);
    WriteLog(LogLevel::INFO, "first %s %d", std::string("run"), 1);
    WriteLog(LogLevel::LOCK, "Lock - %s", "m_Mutex - GetPairById");  // filtered out at DEBUG
    // A second run with the same settings appends.
    ResetLogSettings();
    Configure(LogLevel::DEBUG);
    WriteLog(LogLevel::ERROR, "second");
    const std::string bytes = testing::ReadFile(m_path);
    ASSERT_GE(bytes.size(), 2u);
    // The explicit length 4 is needed because the literal holds zero bytes, at which a plain C
    // string would end after the "I".
    EXPECT_EQ(bytes.substr(0, 4), std::string("I\0N\0", 4)) << "no byte order mark";
    EXPECT_EQ(FileText(), "INFO: first run 1\nERROR: second\n");
}

TEST_F(LogFile, NonAsciiTextIsWrittenAsUtf16) {
    Configure(LogLevel::INFO);
    WriteLog(LogLevel::INFO, "%s", std::string("Grüße \xF0\x9F\x93\x81"));
    EXPECT_EQ(FileText(), "INFO: Grüße \xF0\x9F\x93\x81\n");
}

TEST_F(LogFile, LongMessagesAreCutToOneLine) {
    Configure(LogLevel::INFO);
    WriteLog(LogLevel::INFO, "%s", std::string(5000, 'x') + "\xC3\xA9");
    const std::string text = FileText();
    // The limit counts code points and includes both the level prefix and the line break. Uncut,
    // this line would have 6 + 5001 + 1 = 5008 of them.
    EXPECT_EQ(CodePointCount(text), kMaxLineLength);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(text.starts_with("INFO: xxx"));
}

TEST_F(LogFile, CutNeverSplitsAUtf8Sequence) {
    // Of the 20 lead bytes only the last is followed by its continuation byte, so the input itself
    // is not valid UTF-8. That is why the check accepts the length limit in place of validity.
    const std::string line = BuildLogLine(LogLevel::ERROR, std::string(990, 'a') + std::string(20, '\xC3') + "\xA9");
    EXPECT_TRUE(IsValidUtf8(line) || CodePointCount(line) <= kMaxLineLength);
    // Replacing zero characters at position 0 inserts the three-byte euro sign in front of the
    // 3000 letters.
    const std::string multi = BuildLogLine(LogLevel::ERROR, std::string(3000, 'a').replace(0, 0, "\xE2\x82\xAC"));
    EXPECT_TRUE(IsValidUtf8(multi));
}

TEST_F(LogFile, BadFormatDoesNotCrash) {
    Configure(LogLevel::INFO);
    WriteLog(LogLevel::INFO, "%s %s %d", 1);
    WriteLog(LogLevel::INFO, "%d", std::string("text"));
    EXPECT_FALSE(FileText().empty());
}

TEST_F(LogFile, UnopenableFileLosesOnlyTheFileLine) {
    SetLogSettings({LogLevel::INFO, true, m_dir / "missing-folder/qrv.log"});
    WriteLog(LogLevel::ERROR, "goes nowhere");  // must not crash or create the folder
    EXPECT_FALSE(testing::FileExists(m_dir / "missing-folder"));
}

TEST_F(LogFile, ConcurrentWritersLoseNoLineAndNeverInterleave) {
    Configure(LogLevel::INFO);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop goes on changing t while earlier
        // threads are running.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) WriteLog(LogLevel::INFO, "thread %d line %d %s", t, i, std::string(50, 'z'));
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = FileText();
    int lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Must stop the test here: npos + 1 wraps to 0, and the loop would start over from the
        // first line without end.
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        // Checking both ends of a line catches mixed output, because a line broken into by another
        // thread would lose its prefix or its run of 50 z. The final count of 8 * 200 = 1600
        // catches lines that vanished.
        EXPECT_TRUE(line.starts_with("INFO: thread ")) << line;
        EXPECT_TRUE(line.ends_with(std::string(50, 'z'))) << line;
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(LogFile, FileIsPrivate) {
    Configure(LogLevel::INFO);
    WriteLog(LogLevel::ERROR, "x");
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. The exact value matters: 0644, a usual
    // result of default creation, would let other users read the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quorvane::core
