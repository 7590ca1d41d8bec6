// The words of a file that could not be encrypted or decrypted: the file and, where it can be
// told, why.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"
#include "sync/file_tasks.h"

namespace quorvane {
namespace {

using quorvane::testing::TempFolder;
using quorvane::testing::WriteFile;

// The texts are compared whole, so a change to any word or punctuation mark in them must be made
// here too. No file is touched: the paths are only put into the text.
TEST(FileFailureTextTest, EachCauseFollowsTheFileAndTheListsFirstWords) {
    struct Case {
        FileFailure cause;
        std::string encrypt;
        std::string decrypt;
    };
    // Unknown ends after the path, with no colon or reason. Causes on the receiving side name
    // opposite folders: encrypting writes to the exchange folder, decrypting to the working
    // folder. The name limit counts the added ".encrypted" (10 bytes), so a name of 245 bytes
    // still fits in 255 and one of 246 does not.
    const Case cases[] = {
        {FileFailure::Unknown, "Cannot encrypt file /w/a", "Cannot decrypt file /e/a"},
        {FileFailure::NameTooLong,
         "Cannot encrypt file /w/a: its name with \".encrypted\" added would be longer than the 255 bytes a file name "
         "may have; give it a shorter name",
         "Cannot decrypt file /e/a: its name is longer than the file system of the working folder allows"},
        {FileFailure::PermissionDenied,
         "Cannot encrypt file /w/a: permission denied: it cannot be read, or the exchange folder cannot be written",
         "Cannot decrypt file /e/a: permission denied: it cannot be read, or the working folder cannot be written"},
        {FileFailure::DiskFull, "Cannot encrypt file /w/a: the disk of the exchange folder is full",
         "Cannot decrypt file /e/a: the disk of the working folder is full"},
        {FileFailure::ReadOnly, "Cannot encrypt file /w/a: the exchange folder lies on a read-only file system",
         "Cannot decrypt file /e/a: the working folder lies on a read-only file system"},
        {FileFailure::SourceGone, "Cannot encrypt file /w/a: it vanished while it was copied",
         "Cannot decrypt file /e/a: it vanished while it was copied"},
        {FileFailure::InTheWay,
         "Cannot encrypt file /w/a: something that is not a file stands at its place in the exchange folder",
         "Cannot decrypt file /e/a: something that is not a file stands at its place in the working folder"},
        {FileFailure::WrongPassword, "Cannot encrypt file /w/a: it came with another password than the share's",
         "Cannot decrypt file /e/a: it came with another password than the share's"},
        {FileFailure::Damaged, "Cannot encrypt file /w/a: it is damaged, or it is not an encrypted file",
         "Cannot decrypt file /e/a: it is damaged, or it is not an encrypted file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncryptFailureText("/w/a", c.cause), c.encrypt);
        EXPECT_EQ(DecryptFailureText("/e/a", c.cause), c.decrypt);
    }
}

// What the files show after a failed copy decides the cause; the error number only settles what
// they cannot show.
TEST(DiagnoseCopyFailureTest, CausesTheFilesShow) {
    TempFolder temp;
    // 250 characters fit within 255, so the source itself can be created; with ".encrypted" the
    // destination has 260, which is too long.
    const std::string longName(250, 'n');
    WriteFile(temp / "w/plain.txt", "x");
    WriteFile(temp / ("w/" + longName), "x");
    // This also creates "e" itself, but not "e/sub", so the cases that use "sub/" have a
    // destination whose parent folder is absent.
    std::filesystem::create_directories(temp / "e/folder.txt.encrypted");
    struct Case {
        const char* what;
        std::string source;       // below w/
        std::string destination;  // below e/
        // An errno value handed in as if the copy had failed with it; 0 means there is none, and
        // only the files can tell the cause.
        int error;
        FileFailure cause;
    };
    // "plain.txt.encrypted" has just 19 characters, so in the ENAMETOOLONG case the length shows
    // nothing and the error number decides. EDQUOT counts as a full disk like ENOSPC, while EINVAL
    // stays Unknown although a number was given.
    const Case cases[] = {
        {"a 250-character name", longName, longName + ".encrypted", 0, FileFailure::NameTooLong},
        {"a name the system refused as too long", "plain.txt", "plain.txt.encrypted", ENAMETOOLONG,
         FileFailure::NameTooLong},
        {"a source that is gone", "gone.txt", "gone.txt.encrypted", 0, FileFailure::SourceGone},
        {"a folder at the destination", "plain.txt", "folder.txt.encrypted", 0, FileFailure::InTheWay},
        {"a full disk", "plain.txt", "sub/plain.txt.encrypted", ENOSPC, FileFailure::DiskFull},
        {"a quota reached", "plain.txt", "plain.txt.encrypted", EDQUOT, FileFailure::DiskFull},
        {"nothing to tell", "plain.txt", "sub/plain.txt.encrypted", 0, FileFailure::Unknown},
        {"an error number of no meaning here", "plain.txt", "plain.txt.encrypted", EINVAL, FileFailure::Unknown},
    };
    for (const Case& c : cases) {
        // No copy is run here. The label is printed on a mismatch because several cases expect the
        // same cause.
        EXPECT_EQ(DiagnoseCopyFailure(platform::RootedPath(temp / "w", c.source),
                                      platform::RootedPath(temp / "e", c.destination), c.error),
                  c.cause)
            << c.what;
    }
}

}  // namespace
}  // namespace quorvane
