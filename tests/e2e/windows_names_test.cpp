// Names a Windows computer of the share would change or merge: `sync` still encrypts the files and
// warns once about each, without failing.
#include <string>

#include "e2e_support.h"

namespace quorvane::e2e {
namespace {

using testing::WriteFile;

using WindowsNamesTest = TwoComputers;

TEST_F(WindowsNamesTest, SyncWarnsOfNamesEndingInADotOrABlankAndOfNamesDifferingOnlyInCase) {
    WriteFile(A.W("memo."), "dot");
    WriteFile(A.W("draft "), "blank");
    WriteFile(A.W("Report.txt"), "upper");
    // Differs from the file above only in the case of its first letter, so the test needs a
    // case-sensitive file system: elsewhere this write would replace the other file and leave no
    // pair to warn about.
    WriteFile(A.W("report.txt"), "lower");
    WriteFile(A.W("fine.txt"), "fine");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    const ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    // The middle part shared by the four expected lines. Each file of the case pair must have its
    // own line naming the other as its counterpart, so one warning for both would fail.
    const std::string arrive = " will not arrive on Windows computers of the share: ";
    for (const std::string& line : {
             "quorvane: warning: File " + A.W("memo.") + arrive + "the name \"memo.\" ends in a dot or a blank",
             "quorvane: warning: File " + A.W("draft ") + arrive + "the name \"draft \" ends in a dot or a blank",
             "quorvane: warning: File " + A.W("Report.txt") + arrive + "its path and that of " + A.W("report.txt") +
                 " differ only in case",
             "quorvane: warning: File " + A.W("report.txt") + arrive + "its path and that of " + A.W("Report.txt") +
                 " differ only in case",
         })
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << Show(r);
    // Searched by bare name, so a mention in any wording fails.
    EXPECT_EQ(r.err.find("fine.txt"), std::string::npos) << Show(r);
    // The suffix follows the untrimmed name: "memo." gives two dots, "draft " keeps its blank.
    for (const char* name : {"memo..encrypted", "draft .encrypted", "Report.txt.encrypted", "report.txt.encrypted"})
        EXPECT_TRUE(testing::FileExists(A.E(name))) << name;
}

}  // namespace
}  // namespace quorvane::e2e
