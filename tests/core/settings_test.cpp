/*
 * Pins down how the settings file is read and how its log section reaches the running program. A
 * table of small files goes through ParseLogSettings, which only returns a result, while the last
 * two tests use ApplySettingsFile, which changes the settings of the whole process. Those two
 * therefore call ResetLogSettings, one before and one after its work.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quorvane::core {
namespace {

struct SettingsCase {
    // Used as the suffix of the test's name, where only letters, digits and underscores are
    // allowed.
    const char* name;
    const char* file;
    LogLevel level;
    bool writeToFile;
    // Expected to be empty whenever writing is off, even if the file gives a name.
    const char* fileName;
};

class SettingsSyntax : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsSyntax, GivesTheExpectedLogSettings) {
    const auto& c = GetParam();
    const LogSettings s = ParseLogSettings(c.file);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.writeToFile, c.writeToFile);
    EXPECT_EQ(s.fileName, c.fileName);
}

// Section and entry names ignore case, but values do not: "debug" and "true" have no effect.
// Writing to a file needs both TRUE and a name, and without them both fields stay at their
// defaults. Blanks around a value are dropped, while quotes and a trailing ";x" belong to it. A
// byte order mark makes the first line something other than a header, so the entries after a
// hidden [LOG] lie outside that section; on a comment line it does no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSyntax,
    ::testing::Values(
        SettingsCase{"Empty", "", LogLevel::ERROR, false, ""},
        SettingsCase{"FullExample", "[LOG]\r\nLEVEL=DEBUG\r\nWRITE_TO_FILE=TRUE\r\nFILENAME=/tmp/qrv.log\r\n",
                     LogLevel::DEBUG, true, "/tmp/qrv.log"},
        SettingsCase{"LowerCaseValueIgnored", "[LOG]\nLEVEL=debug\n", LogLevel::ERROR, false, ""},
        SettingsCase{"NamesIgnoreCase", "[log]\nlevel=DEBUG\n", LogLevel::DEBUG, false, ""},
        SettingsCase{"EveryLevel", "[LOG]\nLEVEL=WARNING\n", LogLevel::WARNING, false, ""},
        SettingsCase{"LockLevel", "[LOG]\nLEVEL=LOCK\n", LogLevel::LOCK, false, ""},
        SettingsCase{"UnknownLevel", "[LOG]\nLEVEL=VERBOSE\n", LogLevel::ERROR, false, ""},
        SettingsCase{"WriteWithoutName", "[LOG]\nWRITE_TO_FILE=TRUE\n", LogLevel::ERROR, false, ""},
        SettingsCase{"WriteLowerCase", "[LOG]\nWRITE_TO_FILE=true\nFILENAME=/tmp/x.log\n", LogLevel::ERROR, false,
                     ""},
        SettingsCase{"BlanksAroundNameAndValue", "[LOG]\n  FILENAME  =   /tmp/a b.log  \nWRITE_TO_FILE = TRUE\n",
                     LogLevel::ERROR, true, "/tmp/a b.log"},
        SettingsCase{"LaterValueWins", "[LOG]\nLEVEL=INFO\nLEVEL=DEBUG\n", LogLevel::DEBUG, false, ""},
        SettingsCase{"CommentsAndNoEquals", "; comment\n[LOG]\n# LEVEL=DEBUG\nLEVEL\nLEVEL=INFO\n", LogLevel::INFO,
                     false, ""},
        SettingsCase{"EntriesBeforeSectionNotRead", "LEVEL=DEBUG\n[LOG]\n", LogLevel::ERROR, false, ""},
        SettingsCase{"OtherSection", "[OTHER]\nLEVEL=DEBUG\n", LogLevel::ERROR, false, ""},
        SettingsCase{"ValueTakenAsWritten", "[LOG]\nWRITE_TO_FILE=TRUE\nFILENAME=\"/tmp/q.log\" ;x\n",
                     LogLevel::ERROR, true, "\"/tmp/q.log\" ;x"},
        SettingsCase{"ByteOrderMarkHidesFirstHeader", "\xEF\xBB\xBF[LOG]\r\nLEVEL=DEBUG\r\n", LogLevel::ERROR, false,
                     ""},
        SettingsCase{"ByteOrderMarkOnOtherLine", "\xEF\xBB\xBF; note\r\n[LOG]\r\nLEVEL=DEBUG\r\n", LogLevel::DEBUG,
                     false, ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SettingsFile, MissingFileKeepsDefaults) {
    // Settings left by an earlier test would otherwise show up below, since a missing file changes
    // nothing.
    ResetLogSettings();
    ApplySettingsFile("/nonexistent/qrv-settings.ini");
    const auto s = GetLogSettings();
    EXPECT_EQ(s.level, LogLevel::ERROR);
    EXPECT_FALSE(s.writeToFile);
}

TEST(SettingsFile, AppliesTheLogSection) {
    testing::TempFolder dir;
    testing::WriteFile(dir / "qrv-settings.ini", "[LOG]\nLEVEL=INFO\n");
    ApplySettingsFile(dir / "qrv-settings.ini");
    // EXPECT rather than ASSERT lets the test go on after a mismatch, so the reset on the next
    // line still happens.
    EXPECT_EQ(GetLogSettings().level, LogLevel::INFO);
    ResetLogSettings();
}

}  // namespace
}  // namespace quorvane::core
