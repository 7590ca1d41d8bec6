#pragma once
// The file tasks: encrypt one working file into the exchange folder (or several new small files of
// one folder together), or decrypt one exchange file into the working folder, and record each
// outcome in the share's file list.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/file_obj_encryption.h"
#include "sync/sync_progress.h"
#include "sync/task.h"

namespace quorvane {

// True while an encrypt or decrypt task of the share exists: queued, about to start, running,
// or finished and not yet retired.
bool HasFileTasks(int shareId);

// The last-write time that both sides of a file move to when it is encrypted anew (a password
// change) while its copy would keep the time of the file it replaces, `copiedTime`: cloud clients
// that compare size and time would never carry new bytes of the same size and time. It is at
// least two seconds later than `copiedTime` and not before `now`, in whole even seconds, so that
// every file system stores it as it is (FAT keeps two seconds) and it reads back equal on both
// sides.
std::uint64_t FreshLastWriteTime(std::uint64_t copiedTime, std::uint64_t now);

// Moves both files of a re-encrypted file from `copiedTime` to a FreshLastWriteTime, working file
// first, each only while it still has `copiedTime` (opened below its root, never through a link);
// returns the time both carry now, to be recorded. A working file changed meanwhile is the user's
// newer version: neither file is touched, and the next scan copies the change. An exchange file
// that changed meanwhile (or cannot be given the time) takes the working file back.
std::uint64_t MoveToFreshTime(const platform::RootedPath& working, const platform::RootedPath& exchange,
                              std::uint64_t copiedTime);

// For tests: called on a copy task's thread right before it places a file (its placement noted,
// the rename not yet tried), with the file's working name. None by default; empty removes it.
void SetBeforePlacingHook(std::function<void(const std::string& fileName)> hook);

// Why the copy of one file failed, as far as it can be told afterwards.
enum class FileFailure {
    Unknown,
    NameTooLong,       // the destination's name is longer than its file system allows
    PermissionDenied,  // the source cannot be read, or its destination's folder cannot be written
    DiskFull,          // no room left where the destination goes
    ReadOnly,          // the destination lies on a read-only file system
    SourceGone,        // the source vanished before it was read to the end
    InTheWay,          // something that is not a file stands at the destination
    WrongPassword,     // an encrypted file under another password than the share's
    Damaged,           // an encrypted file that cannot be read as one
};

// The words after "Cannot encrypt file PATH: " (empty for Unknown).
std::string FileFailureReason(FileFailure cause, bool encrypting);
// "Cannot encrypt file PATH" (the catalogue's words) or "Cannot decrypt file PATH", with ": REASON"
// after it where the reason is known.
std::string EncryptFailureText(const std::string& path, FileFailure cause);
std::string DecryptFailureText(const std::string& path, FileFailure cause);

// Looks at both sides of a copy that failed: the destination's name against the limit of its file
// system, the source still there and readable, the destination's folder writable and with room.
// `error` is the errno left by the failure (0: none): it only settles what the files cannot show
// (a disk that was full while written).
FileFailure DiagnoseCopyFailure(const platform::RootedPath& source, const platform::RootedPath& destination, int error);

class CEncryptTask : public CSyncFileObjTask {
  public:
    // `fileName`: the path relative to the working folder. `expected`: the exchange file as the
    // scan saw it; the encryption replaces it only while it is still so. `freshTime`: the copy
    // replaces an exchange file of the working file's very time (a re-encryption), so both files
    // then move to a FreshLastWriteTime. `bytes`: the file's size, for the progress shown.
    CEncryptTask(int shareId, std::string fileName, std::optional<ExpectedDestination> expected = std::nullopt,
                 bool freshTime = false, std::uint64_t bytes = 0);
    ~CEncryptTask() override;
    int ProcessTask() override;
    const char* GetThreadName() const override { return "Encrypt Task Thread"; }

  private:
    int Encrypt();

    std::optional<ExpectedDestination> m_expected;
    bool m_freshTime = false;
    ProgressTicket m_progress;
};

// The encryption of several new small files of one folder, none of which has an encrypted copy
// yet (a first synchronisation, a folder of new files): one task and one flush to disk for all of
// them instead of one each. Each file ends as a CEncryptTask of its own would end it: its record,
// its progress, its message. A file that meanwhile got a task of its own (a later scan asked for
// it again) is left to that task.
class CEncryptBatchTask : public CSyncFileObjTask {
  public:
    struct File {
        std::string name;  // relative to the working folder
        std::uint64_t bytes = 0;
    };
    static constexpr std::uint64_t kLargestFile = 64 * 1024;
    static constexpr std::size_t kMostFiles = 32;
    // Whether a file of `bytes` bytes may go in a batch.
    static bool Takes(std::uint64_t bytes);
    // The most files of a batch under the process's limit of open files: a batch holds two
    // descriptors per file until it places them, and the pool runs many batches at once. kMostFiles
    // from a limit of 4,096 up; fewer (at least 2) under a lower limit.
    static std::size_t MostFiles();

    CEncryptBatchTask(int shareId, std::vector<File> files);
    ~CEncryptBatchTask() override;
    int ProcessTask() override;
    const char* GetThreadName() const override { return "Encrypt Task Thread"; }

  private:
    struct Member {
        std::string name;
        std::unique_ptr<ProgressTicket> progress;
    };
    std::vector<Member> m_members;
};

class CDecryptTask : public CSyncFileObjTask {
  public:
    // `fileName`: the working name. `expected`: the working file as the scan saw it. `bytes`: the
    // encrypted file's size, for the progress shown.
    CDecryptTask(int shareId, std::string fileName, std::optional<ExpectedDestination> expected = std::nullopt,
                 std::uint64_t bytes = 0);
    ~CDecryptTask() override;
    int ProcessTask() override;
    const char* GetThreadName() const override { return "Decrypt Task Thread"; }

  private:
    int Decrypt();

    std::optional<ExpectedDestination> m_expected;
    ProgressTicket m_progress;
};

}  // namespace quorvane
