// A share's password is typed in the code page it was set in, whatever the language of a later
// run: the same text must give the same password bytes, or it opens nothing.
#include <map>
#include <string>

#include "e2e_support.h"

namespace quorvane::e2e {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class PasswordCodePageTest : public TwoComputers {
  protected:
    // `quorvane args...` on A, its language set by `locale`.
    ProcessResult CliIn(const std::string& locale, std::vector<std::string> args, const std::string& input) {
        auto env = A.Env();
        env["LC_ALL"] = locale;
        args.insert(args.begin(), testing::QuorvaneBinary());
        return testing::RunProcess(args, env, input, std::chrono::seconds(400));
    }
    std::string StateFile() const { return A.AppData() + "/share-roots.state"; }
};

// "š" is 0xF0 in the Baltic code page (Lithuanian) and 0x9A in the Western one (English).
TEST_F(PasswordCodePageTest, APasswordSetUnderOneLanguageIsTypedAlikeUnderAnother) {
    WriteFile(A.W("a.txt"), "alpha");
    ProcessResult r = CliIn("lt_LT.UTF-8", {"share", "add", A.working, A.exchange, "--password-stdin"}, "šaltinis\n");
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_NE(ReadFile(StateFile()).find("\ncodepage 0 1257\n"), std::string::npos) << ReadFile(StateFile());
    r = CliIn("en_US.UTF-8", {"sync", "--timeout", "300", "--quiet"}, "");
    ASSERT_EQ(r.exitCode, 0) << Show(r);

    r = CliIn("en_US.UTF-8", {"share", "password", "0", "--password-stdin"}, "šaltinis\nšaltinis 2\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_NE(ReadFile(StateFile()).find("\ncodepage 0 1257\n"), std::string::npos) << ReadFile(StateFile());
    r = CliIn("lt_LT.UTF-8", {"decrypt-file", "--password-stdin", A.E("a.txt.encrypted"), temp / "a.txt"},
              "šaltinis 2\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(ReadFile(temp / "a.txt"), "alpha");
}

// A share of an older version, without a stored code page, adopts the one of its first run and
// keeps it.
TEST_F(PasswordCodePageTest, AShareWithoutAStoredCodePageAdoptsTheCurrentOne) {
    ProcessResult r = CliIn("en_US.UTF-8", {"share", "add", A.working, A.exchange, "--password-stdin"}, "šaltinis\n");
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    std::string state = ReadFile(StateFile());
    const auto line = state.find("codepage 0 1252\n");
    ASSERT_NE(line, std::string::npos) << state;
    state.erase(line, std::string("codepage 0 1252\n").size());
    WriteFile(StateFile(), state);

    r = CliIn("en_US.UTF-8", {"sync", "--timeout", "300", "--quiet"}, "");
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_NE(ReadFile(StateFile()).find("\ncodepage 0 1252\n"), std::string::npos) << ReadFile(StateFile());
    r = CliIn("lt_LT.UTF-8", {"share", "password", "0", "--password-stdin"}, "šaltinis\nnaujas\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
}

}  // namespace
}  // namespace quorvane::e2e
