// encrypt-file and decrypt-file as a script uses them: exit statuses and one-line errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/encrypted_format.h"
#include "crypto/file_obj_encryption.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using testing::ProcessResult;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Runs the real program as a child process and checks its exit status, streams and files.
// GoogleTest builds a new fixture for each test, so no test sees the files of another.
class FileCommandsTest : public ::testing::Test {
  protected:
    ProcessResult Quorvane(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), testing::QuorvaneBinary());
        // The data folder of the commands' log stays inside the test's folder.
        return testing::RunProcess(args, {{"XDG_DATA_HOME", folder / "data"}}, input);
    }
    // Exactly one line feed means that the message is ended and that nothing follows it on a
    // second line.
    static void ExpectOneLine(const ProcessResult& r, const std::string& piece) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
    }

    // Must stay ahead of the paths below: members are initialised in the order of their
    // declaration, and each path is built from the folder.
    TempFolder folder;
    std::string plain = folder / "plain.txt";
    std::string encrypted = folder / "exchange/plain.txt.encrypted";
    std::string back = folder / "back.txt";
};

TEST_F(FileCommandsTest, EncryptsAndDecryptsWithThePasswordFromStdin) {
    WriteFile(plain, "some content\n");
    ProcessResult r = Quorvane({"encrypt-file", "--password-stdin", plain, encrypted}, "pass word\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 13 is the length of "some content\n": twelve characters and the line feed.
    EXPECT_EQ(ReadFile(encrypted).size(), crypto::EncryptedFileSize(13));
    // The line end, also a CR LF, is not part of the password.
    r = Quorvane({"decrypt-file", encrypted, back, "--password-stdin"}, "pass word\r\nsecond line\n");
    // Success here shows three things: the CR was dropped with the line end, the second line of
    // input was ignored, and the option is also accepted after the paths.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(back), "some content\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(FileCommandsTest, WrongPasswordExitsWith3AndLeavesTheDestination) {
    WriteFile(plain, "content");
    ASSERT_EQ(Quorvane({"encrypt-file", "--password-stdin", plain, encrypted}, "right\n").exitCode, 0);
    // Old content makes it visible if a failed decryption replaces, empties or removes the
    // destination.
    WriteFile(back, "old");
    const ProcessResult r = Quorvane({"decrypt-file", "--password-stdin", encrypted, back}, "wrong\n");
    EXPECT_EQ(r.exitCode, 3);
    ExpectOneLine(r, "wrong password for " + encrypted);
    EXPECT_EQ(ReadFile(back), "old");
}

TEST_F(FileCommandsTest, RefusalsAndFailures) {
    WriteFile(plain, "content");
    std::string damaged(88, '\0');
    damaged[0] = 24, damaged[4] = 1, damaged[8] = 9, damaged[12] = 1;  // an unknown algorithm
    WriteFile(folder / "damaged.encrypted", damaged);
    std::string higher = damaged;
    // Only bytes 4 and 8 differ from the damaged file, yet the program has to answer with another
    // message.
    higher[4] = 2, higher[8] = 2;
    WriteFile(folder / "higher.encrypted", higher);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string message;
    };
    // The expected statuses fall into groups: 2 for a refused command line or password, 4 for a
    // source that cannot be read, 1 for a file that cannot be decrypted. The password of 100 bytes
    // is one over the limit; PasswordOf99BytesIsAccepted covers the other side of that edge.
    const std::vector<Case> cases = {
        {"MissingArgument", {"encrypt-file", "--password-stdin", plain}, "pw\n", 2, "ENCRYPTED is required"},
        {"UnknownOption", {"decrypt-file", "--bogus", plain, back}, "pw\n", 2, "bogus"},
        {"NoPasswordOnStdin",
         {"encrypt-file", "--password-stdin", plain, encrypted},
         "",
         2,
         "no password on standard input"},
        // The tests run without a controlling terminal.
        {"NoTerminal", {"encrypt-file", plain, encrypted}, "", 2, "use --password-stdin"},
        {"PasswordTooLong",
         {"encrypt-file", "--password-stdin", plain, encrypted},
         std::string(100, 'p') + "\n",
         2,
         "longer than 99 bytes"},
        {"MissingSource",
         {"encrypt-file", "--password-stdin", folder / "none", encrypted},
         "pw\n",
         4,
         "cannot read " + (folder / "none") + ": No such file or directory"},
        {"FolderAsSource",
         {"decrypt-file", "--password-stdin", folder.Path(), back},
         "pw\n",
         4,
         "is not a regular file"},
        {"DamagedFile",
         {"decrypt-file", "--password-stdin", folder / "damaged.encrypted", back},
         "pw\n",
         1,
         "cannot decrypt " + (folder / "damaged.encrypted") + " into " + back},
        {"HigherVersion",
         {"decrypt-file", "--password-stdin", folder / "higher.encrypted", back},
         "pw\n",
         1,
         "is encrypted by higher version of Quorvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = Quorvane(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Cases with status 2 are checked for the message only, so their error text may take more
        // than one line.
        if (c.exitCode != 2) ExpectOneLine(r, c.message);
        // All cases share one folder and none may write a result. A file left behind would also
        // fail the cases after it, so the first failing trace names the culprit.
        EXPECT_FALSE(testing::FileExists(encrypted));
        EXPECT_FALSE(testing::FileExists(back));
    }
}

// The longest password allowed has to work in both directions; the line feed after it does not
// count towards the 99 bytes.
TEST_F(FileCommandsTest, PasswordOf99BytesIsAccepted) {
    WriteFile(plain, "content");
    const std::string password(99, 'p');
    ASSERT_EQ(Quorvane({"encrypt-file", "--password-stdin", plain, encrypted}, password + "\n").exitCode, 0);
    ASSERT_EQ(Quorvane({"decrypt-file", "--password-stdin", encrypted, back}, password + "\n").exitCode, 0);
    EXPECT_EQ(ReadFile(back), "content");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A password typed here gives the bytes a Windows computer of the share gives it: a file
// encrypted there with "Passwört" (the byte F6 in code page 1252) opens with the same word here.
TEST_F(FileCommandsTest, ANonAsciiPasswordOpensWhatTheCodePagesBytesEncrypted) {
    WriteFile(plain, "from a Windows computer\n");
    // Encrypts inside the test process with the raw byte, past the command's own handling of typed
    // passwords. The escape \xF6 ends before the "r", which is no hex digit.
    ASSERT_EQ(CFileObjEncryption::EncryptFile(plain, "Passw\xF6rt", encrypted, nullptr), kEncryptionSuccess);
    // Sets the locale itself, so that the result does not depend on the environment the tests are
    // started in.
    auto inGerman = [&](std::vector<std::string> args, const std::string& input) {
        args.insert(args.begin(), testing::QuorvaneBinary());
        return testing::RunProcess(args, {{"XDG_DATA_HOME", folder / "data"}, {"LC_ALL", "de_DE.UTF-8"}}, input);
    };
    ProcessResult r = inGerman({"decrypt-file", "--password-stdin", encrypted, back}, "Passwört\n");
    // The typed "ö" arrives as the two UTF-8 bytes C3 B6, while the file was encrypted with the
    // single byte F6. Status 0 therefore shows that the password was converted before use.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(back), "from a Windows computer\n");
    // A character code page 1252 cannot hold is refused, not dropped.
    r = inGerman({"encrypt-file", "--password-stdin", plain, folder / "other.encrypted"}, "Пароль\n");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    ExpectOneLine(r, "cannot be written in code page 1252");
    EXPECT_FALSE(testing::FileExists(folder / "other.encrypted"));
}

}  // namespace
}  // namespace quorvane
