// What every command has in common: the same failure ends each with the same exit status, and
// results go to standard output, problems to standard error.
#include "e2e_support.h"

namespace quorvane::e2e {
namespace {

using testing::WriteFile;

using ConventionsTest = TwoComputers;

const std::string kLongName(250, 'n');

// Each failure class is met by at least two commands, each of which ends with the class's status;
// a failure prints nothing but its summary on standard output, and a success nothing on standard
// error.
TEST_F(ConventionsTest, TheSameFailureGivesTheSameStatusAndProblemsGoToStandardError) {
    WriteFile(A.W(kLongName), "content");
    WriteFile(temp / "loose.txt", "loose");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    const std::string encrypted = temp / "loose.encrypted";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;  // what standard output begins with ("" for nothing at all)
    };
    const Case cases[] = {
        // Done.
        {{"encrypt-file", temp / "loose.txt", encrypted, "--password-stdin"}, "pw\n", 0, ""},
        {{"decrypt-file", encrypted, temp / "back.txt", "--password-stdin"}, "pw\n", 0, ""},
        {{"share", "list"}, "", 0, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n"},
        {{"status"}, "", 0, "Quorvane: not running\n"},
        // The work failed, or errors stand after it: the summary of what was done is still a result.
        {{"sync"}, "", 1, "synchronised: 0 encrypted, 0 decrypted"},
        {{"share", "password", "0", "--password-stdin"}, "pw\nnew\n", 1, ""},
        // The command line, or the password input, cannot be used.
        {{"share", "remove", "first"}, "", 2, ""},
        {{"decrypt-file", encrypted, temp / "back2.txt", "--password-stdin"}, "", 2, ""},
        {{"share", "password", "0", "--password-stdin"}, "", 2, ""},
        {{"share", "add", temp / "other", temp / "other.exchange", "--password-stdin"}, "\n", 2, ""},
        // A password that does not fit.
        {{"share", "password", "0", "--password-stdin"}, "wrong\nnewer\n", 3, ""},
        {{"decrypt-file", encrypted, temp / "back3.txt", "--password-stdin"}, "wrong\n", 3, ""},
        // No such share, or a folder or file that cannot be used.
        {{"share", "remove", "99"}, "", 4, ""},
        {{"share", "password", "99", "--password-stdin"}, "pw\nnew\n", 4, ""},
        {{"sync", "--confirm-deletions", "99"}, "", 4, ""},
        {{"share", "confirm-folders", "99"}, "", 4, ""},
        {{"share", "restore-folder", "99"}, "", 4, ""},
        {{"share", "add", "/", temp / "root.exchange", "--password-stdin"}, "pw\n", 4, ""},
        {{"share", "add", A.W("inner"), A.W("inner.exchange"), "--password-stdin"}, "pw\n", 4, ""},
        {{"encrypt-file", temp / "missing.txt", temp / "missing.encrypted", "--password-stdin"}, "pw\n", 4, ""},
        // No running program to do it.
        {{"pause"}, "", 5, ""},
        {{"quit"}, "", 5, ""},
        // Done, last: it changes what the rows above meet.
        {{"share", "remove", "0"}, "", 0, "share 0 \"Plans\" removed; its folders and their files stay\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        const ProcessResult r = Cli(A, c.args, c.input);
        EXPECT_EQ(r.exitCode, c.status) << Show(r);
        if (c.out.empty())
            EXPECT_EQ(r.out, "") << Show(r);
        else
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << Show(r);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << Show(r);
        } else {
            EXPECT_EQ(r.err.rfind("quorvane: ", 0), 0u) << Show(r);
            EXPECT_EQ(r.out.find("quorvane: "), std::string::npos) << Show(r);
        }
    }
}

}  // namespace
}  // namespace quorvane::e2e
