/*
 * Checks how the desktop's autostart entry is quoted, written, removed and read back, using real
 * files in a temporary folder instead of the user's own configuration. An Autostart works on two
 * paths, the desktop entry and a file that carries a decision from one object to the next. Where a
 * test writes the entry itself, it takes the text from AutostartEntryContent, the same text that
 * Set is expected to write. One test changes XDG_CONFIG_HOME for the whole process and puts it
 * back before it checks anything.
 */
#include "core/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;
using testing::FileExists;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Two layers of escaping add up. Inside the quotes of an Exec argument a quote, backtick, dollar
// sign or backslash gets a backslash, and the string rules of desktop files then double each
// backslash. So a quote ends up behind two backslashes, and a single backslash becomes two and
// then four. A percent sign is doubled because a single one would start a field code.
TEST(QuoteDesktopExecArgumentTest, Table) {
    struct Case {
        const char* argument;
        const char* quoted;  // as it stands in the file
    } cases[] = {
        {"/usr/bin/quorvane", R"("/usr/bin/quorvane")"},
        {"/opt/My Apps/quorvane", R"("/opt/My Apps/quorvane")"},
        {R"(/a"b/q)", R"("/a\\"b/q")"},
        {"/a$HOME/q", R"("/a\\$HOME/q")"},
        {"/a`x`/q", R"("/a\\`x\\`/q")"},
        {R"(/a\b/q)", R"("/a\\\\b/q")"},
        {"/100%/q", R"("/100%%/q")"},
        {"/a'b;c|d&e/q", R"("/a'b;c|d&e/q")"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteDesktopExecArgument(c.argument), c.quoted) << c.argument;
}

class AutostartTest : public ::testing::Test {
  protected:
    std::string Entry() const { return m_temp / "config/autostart/quorvane.desktop"; }
    // Each call gives a new object on the same two paths, so whatever a later object knows must
    // have come from disk.
    Autostart Make() const { return Autostart(Entry(), m_temp / "data/autostart.decided"); }
    // The entry's own folder is left out on purpose of the setup: Set(true) can succeed in the
    // switch test only if config/autostart gets created on the way.
    void SetUp() override { fs::create_directories(m_temp / "data"); }

    TempFolder m_temp;
};

TEST_F(AutostartTest, SwitchWritesAndRemovesTheEntry) {
    auto autostart = Make();
    EXPECT_FALSE(autostart.IsEnabled());
    ASSERT_TRUE(autostart.Set(true, "/opt/Q apps/quorvane"));
    EXPECT_TRUE(autostart.IsEnabled());
    const std::string entry = ReadFile(Entry());
    EXPECT_EQ(entry, AutostartEntryContent("/opt/Q apps/quorvane"));
    EXPECT_NE(entry.find("\nExec=\"/opt/Q apps/quorvane\"\n"), std::string::npos);
    EXPECT_NE(entry.find("\nX-GNOME-Autostart-Delay=5\n"), std::string::npos);

    ASSERT_TRUE(autostart.Set(false, "/opt/Q apps/quorvane"));
    EXPECT_FALSE(autostart.IsEnabled());
    EXPECT_FALSE(FileExists(Entry()));
    EXPECT_TRUE(autostart.Set(false, "/opt/Q apps/quorvane"));  // already off

    // A path that cannot stand on one Exec line is refused, and nothing is written.
    EXPECT_FALSE(autostart.Set(true, "/tmp/a\nb/quorvane"));
    EXPECT_FALSE(FileExists(Entry()));
}

TEST_F(AutostartTest, TheDesktopsOwnSwitchOffCounts) {
    const struct {
        const char* extra;
        bool enabled;
    } cases[] = {
        {"", true},
        {"Hidden=true\n", false},
        {"Hidden = true\n", false},
        {"Hidden=false\n", true},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled=true\n", true},
    };
    for (const auto& c : cases) {
        fs::create_directories(m_temp / "config/autostart");
        // The extra line goes behind a complete entry, so this works only while
        // AutostartEntryContent ends with a line break.
        WriteFile(Entry(), AutostartEntryContent("/usr/bin/quorvane") + c.extra);
        EXPECT_EQ(Make().IsEnabled(), c.enabled) << c.extra;
    }
}

TEST_F(AutostartTest, OnByDefaultOnceUnlessTheUserChose) {
    // Fresh: the first share switches it on, once.
    auto fresh = Make();
    EXPECT_TRUE(fresh.EnableByDefault("/usr/bin/quorvane"));
    EXPECT_TRUE(fresh.IsEnabled());
    // Removed later with the desktop's own tools: a later share does not bring it back.
    ASSERT_EQ(::unlink(Entry().c_str()), 0);
    EXPECT_FALSE(Make().EnableByDefault("/usr/bin/quorvane"));
    EXPECT_FALSE(Make().IsEnabled());

    // The user switched it off before any share: it stays off.
    TempFolder other;
    fs::create_directories(other / "data");
    Autostart chosen(other / "autostart/quorvane.desktop", other / "data/autostart.decided");
    // There is no entry to remove here, yet the call must still record the choice; otherwise
    // EnableByDefault would take this for a fresh start and return true.
    ASSERT_TRUE(chosen.Set(false, "/usr/bin/quorvane"));
    EXPECT_FALSE(chosen.EnableByDefault("/usr/bin/quorvane"));
    EXPECT_FALSE(chosen.IsEnabled());
}

TEST_F(AutostartTest, ForUserFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer serves only to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (m_temp / "config").c_str(), 1);
    const auto autostart = Autostart::ForUser();
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // A failing ASSERT leaves the test at once, so it has to stay below the lines that restore the
    // environment.
    ASSERT_TRUE(autostart.has_value());
    EXPECT_EQ(autostart->EntryPath(), Entry());
}

// The entry as the desktop reads it: a valid desktop entry, also for awkward paths.
TEST_F(AutostartTest, EntryIsAValidDesktopEntry) {
    if (::access("/usr/bin/desktop-file-validate", X_OK) != 0) GTEST_SKIP() << "desktop-file-validate is not installed";
    for (const char* path : {"/usr/bin/quorvane", "/opt/My \"Q\" $apps\\100%/quorvane"}) {
        fs::create_directories(m_temp / "config/autostart");
        WriteFile(Entry(), AutostartEntryContent(path));
        const auto result = testing::RunProcess({"/usr/bin/desktop-file-validate", Entry()});
        EXPECT_EQ(result.exitCode, 0) << path << "\n" << result.out << result.err;
    }
}

}  // namespace
}  // namespace quorvane::core
