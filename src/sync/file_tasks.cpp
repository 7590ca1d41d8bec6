#include "sync/file_tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/text.h"
#include "crypto/file_naming.h"
#include "platform/beneath.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "platform/open_files.h"
#include "shares/pair.h"
#include "shares/pair_service.h"
#include "sync/file_list.h"
#include "sync/list_checkpoints.h"
#include "sync/password_requests.h"
#include "sync/scan_folders_task.h"
#include "sync/sync_progress.h"
#include "sync/sync_tally.h"
#include "sync/task_runner.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

// File tasks in existence, per share.
std::mutex g_liveMutex;
std::unordered_map<int, int> g_liveFileTasks;

void CountFileTask(int shareId, int change) {
    std::lock_guard lock(g_liveMutex);
    if ((g_liveFileTasks[shareId] += change) == 0) g_liveFileTasks.erase(shareId);
}

constexpr std::size_t kPromptPathLength = 30;

std::uint32_t Identity(const char* kind, int shareId, const std::string& fileName) {
    return TaskIdentity(core::FormatText("%s%d%s", kind, shareId, fileName));
}

std::shared_ptr<Pair> FindPair(int shareId) {
    auto service = CurrentPairService();
    return service ? service->GetPairById(shareId) : nullptr;
}

// A destination that changed since the scan decided, or a source that changed while it was
// read: nothing was written. The record is dropped, so the next scan meets both sides as they
// are now and a conflict keeps a backup; the share stays dirty for that scan.
void LeaveForNextScan(int shareId, CFilesList* list, const std::string& name, bool dropRecord) {
    if (list != nullptr && dropRecord) (void)list->RemoveFileInfo(name);
    if (auto service = CurrentPairService()) service->SetDirtyPair(shareId, true);
}

// The outcome of a task is kept in the list in memory and saved by the next checkpoint or clean
// scan. A scan that ran while this task was under way may already have saved the list and called
// the share clean, so the share is marked dirty again: the scan that follows looks at it.
void RecordOutcome(int shareId, CFilesList* list, const std::string& name, FileState state) {
    if (list != nullptr) (void)list->SetFileState(name, state);
    if (auto service = CurrentPairService()) service->SetDirtyPair(shareId, true);
    NoteListOutcome(shareId);
    if (state != FileState::EncryptFailed) return;
    // A file left under the old password: the re-encryption of a password change stays owed.
    if (auto pair = FindPair(shareId)) {
        auto underWay = Pair::Reencryption::UnderWay;
        pair->m_reencryption.compare_exchange_strong(underWay, Pair::Reencryption::Failed);
    }
}

std::uint64_t NowFileTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return platform::ToFileTime(now);
}

// A copy found its destination taken: the record of the file goes to the next scan, unless the file
// there is a copy that another task of this program placed meanwhile (a file of a batch that also
// got a task of its own), whose record must stay.
void LeaveTakenDestination(int shareId, CFilesList* list, const std::string& name,
                           const platform::RootedPath& destination) {
    if (list != nullptr) {
        struct stat st {};
        const platform::UniqueFd root = platform::OpenRoot(destination.root);
        const platform::UniqueFd folder =
            root ? platform::OpenParentBeneath(root.Get(), destination.relative, false) : platform::UniqueFd();
        const std::string last(platform::LastName(destination.relative));
        if (folder && ::fstatat(folder.Get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            (void)list->DropRecordUnlessPlacedCopy(name, static_cast<std::uint64_t>(st.st_dev),
                                                   static_cast<std::uint64_t>(st.st_ino),
                                                   platform::ToFileTime(st.st_mtim));
        else
            (void)list->RemoveFileInfo(name);
    }
    LeaveForNextScan(shareId, list, name, /*dropRecord=*/false);
}

// Sets the last-write time of the file `path` to `time` while it still has the time `seen`: a file
// changed since is the user's newer version and keeps its own. Opened below its root, never
// through a link.
bool RetimeIfUnchanged(const platform::RootedPath& path, std::uint64_t seen, std::uint64_t time) {
    const platform::UniqueFd root = platform::OpenRoot(path.root);
    if (!root) return false;
    const platform::UniqueFd file = platform::OpenBeneath(root.Get(), path.relative, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!file) return false;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || platform::ToFileTime(st.st_mtim) != seen) return false;
    if (platform::SetLastWriteTime(file.Get(), time)) return true;
    WriteLog(LogLevel::WARNING, "CEncryptTask cannot set the time of %s, error: %d", path.Full(), errno);
    return false;
}

// A copy made: both sides now hold the version copied, which is recorded. It is not always the
// version the scan saw: a source rewritten between the scan and the copy is copied as it is now,
// and recorded under the scan's version it would look like a change made elsewhere to the next
// scan, a conflict kept as a needless backup.
void RecordCopy(int shareId, CFilesList* list, const std::string& name, std::uint64_t copiedTime) {
    if (list != nullptr) (void)list->RecordAgreedVersion(name, copiedTime);
    if (auto service = CurrentPairService()) service->SetDirtyPair(shareId, true);
    NoteListOutcome(shareId);
}

std::mutex g_beforePlacingMutex;
std::function<void(const std::string&)> g_beforePlacing;

// Tells the list, just before a copy is renamed into place, which file is about to be there: a run
// killed between the rename and its outcome still counts the copy as made when it starts again.
BeforePlace NotePlacing(CFilesList* list, const std::string& name, const platform::RootedPath& destination,
                        bool exchangeSide) {
    if (list == nullptr) return {};
    return [list, &name, &destination, exchangeSide](std::uint64_t device, std::uint64_t inode, std::uint64_t time) {
        list->NotePlacing(name, time, JournalPlacement{exchangeSide, destination.relative, device, inode});
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(g_beforePlacingMutex);
            hook = g_beforePlacing;
        }
        if (hook) hook(name);
    };
}

// A destination that is there but is no regular file (a symbolic link, a folder) is not a newer
// version of the file: it stays in the way of every retry, so it is a failure the user is told of.
bool IsObstacle(const platform::RootedPath& destination) {
    const platform::UniqueFd root = platform::OpenRoot(destination.root);
    if (!root) return false;
    const platform::UniqueFd folder = platform::OpenParentBeneath(root.Get(), destination.relative, false);
    if (!folder) return false;
    const auto st = platform::StatAt(folder.Get(), std::string(platform::LastName(destination.relative)));
    return st && !st->isRegular;
}

// Which side of a copy refused with kEncryptionThroughLink lies behind the link: the source when
// it cannot be opened for that reason, else the destination. For the user's message.
const std::string& PathThroughLink(const platform::RootedPath& source, const std::string& sourcePath,
                                   const std::string& destinationPath) {
    const platform::UniqueFd root = platform::OpenRoot(source.root);
    if (!root) return destinationPath;
    const platform::UniqueFd file =
        platform::OpenBeneath(root.Get(), source.relative, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    return !file && platform::CrossesLink(errno) ? sourcePath : destinationPath;
}

// A file reached through a link below a share root is left alone. Told once per share and file:
// every full scan meets it again, and the error list would grow with each one.
void ReportThroughLink(int shareId, CFilesList* list, const std::string& name, const std::string& path,
                       FileState failed) {
    GetMessageService().PostTextOnce(shareId, MessageError,
                                     core::FormatText("File %s is reached through a link and is left alone", path));
    // Recorded as failed: retries leave it alone, and only a full scan tries it again.
    RecordOutcome(shareId, list, name, failed);
}

// File names longer than this are refused by the common Linux file systems.
constexpr long kDefaultNameLimit = 255;

// The nearest folder of `path` that exists (missing folders of a destination are made by the copy).
std::string ExistingFolderOf(const std::string& path) {
    std::string folder = platform::ParentPath(path);
    while (!folder.empty() && folder != "/" && !platform::IsDirectory(folder)) folder = platform::ParentPath(folder);
    return folder.empty() ? std::string("/") : folder;
}

}  // namespace

std::string FileFailureReason(FileFailure cause, bool encrypting) {
    switch (cause) {
        case FileFailure::NameTooLong:
            return encrypting ? "its name with \".encrypted\" added would be longer than the 255 bytes a file name may "
                                "have; give it a shorter name"
                              : "its name is longer than the file system of the working folder allows";
        case FileFailure::PermissionDenied:
            return encrypting ? "permission denied: it cannot be read, or the exchange folder cannot be written"
                              : "permission denied: it cannot be read, or the working folder cannot be written";
        case FileFailure::DiskFull:
            return encrypting ? "the disk of the exchange folder is full" : "the disk of the working folder is full";
        case FileFailure::ReadOnly:
            return encrypting ? "the exchange folder lies on a read-only file system"
                              : "the working folder lies on a read-only file system";
        case FileFailure::SourceGone:
            return "it vanished while it was copied";
        case FileFailure::InTheWay:
            return encrypting ? "something that is not a file stands at its place in the exchange folder"
                              : "something that is not a file stands at its place in the working folder";
        case FileFailure::WrongPassword:
            return "it came with another password than the share's";
        case FileFailure::Damaged:
            return "it is damaged, or it is not an encrypted file";
        case FileFailure::Unknown:
            break;
    }
    return {};
}

namespace {

std::string WithReason(std::string text, FileFailure cause, bool encrypting) {
    const std::string reason = FileFailureReason(cause, encrypting);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

}  // namespace

std::string EncryptFailureText(const std::string& path, FileFailure cause) {
    const std::string format = core::MessageTextOrEmpty("CEncryptTask.ProcessTask");
    return WithReason(core::FormatText(format.empty() ? "Cannot encrypt file %s" : format, path), cause, true);
}

std::string DecryptFailureText(const std::string& path, FileFailure cause) {
    return WithReason(core::FormatText("Cannot decrypt file %s", path), cause, false);
}

FileFailure DiagnoseCopyFailure(const platform::RootedPath& source, const platform::RootedPath& destination,
                                int error) {
    const std::string destinationPath = destination.Full();
    const std::string folder = ExistingFolderOf(destinationPath);
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = kDefaultNameLimit;
    if (platform::LastName(destination.relative).size() > static_cast<std::size_t>(limit) || error == ENAMETOOLONG)
        return FileFailure::NameTooLong;
    const std::string sourcePath = source.Full();
    const auto sourceStat = platform::StatPath(sourcePath);
    if (!sourceStat) return FileFailure::SourceGone;
    if (IsObstacle(destination)) return FileFailure::InTheWay;
    struct statvfs fs {};
    const bool known = ::statvfs(folder.c_str(), &fs) == 0;
    if (known && (fs.f_flag & ST_RDONLY) != 0) return FileFailure::ReadOnly;
    // The copy's partial file is gone by now: less room than the whole file needs tells it too.
    const bool noRoom = known && sourceStat->size > static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (error == ENOSPC || error == EDQUOT || noRoom) return FileFailure::DiskFull;
    if (::access(sourcePath.c_str(), R_OK) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return FileFailure::PermissionDenied;
    return FileFailure::Unknown;
}

std::uint64_t FreshLastWriteTime(std::uint64_t copiedTime, std::uint64_t now) {
    constexpr std::uint64_t kTwoSeconds = 20000000ULL;  // in 100 ns ticks
    const std::uint64_t earliest = std::max(copiedTime + kTwoSeconds, now);
    return (earliest + kTwoSeconds - 1) / kTwoSeconds * kTwoSeconds;
}

std::uint64_t MoveToFreshTime(const platform::RootedPath& working, const platform::RootedPath& exchange,
                              std::uint64_t copiedTime) {
    const std::uint64_t fresh = FreshLastWriteTime(copiedTime, NowFileTime());
    if (!RetimeIfUnchanged(working, copiedTime, fresh)) return copiedTime;
    if (RetimeIfUnchanged(exchange, copiedTime, fresh)) return fresh;
    if (RetimeIfUnchanged(working, fresh, copiedTime)) return copiedTime;
    // Neither could be set back: recorded under the time the working file was given, so the next
    // scan meets both sides as they are.
    return fresh;
}

void SetBeforePlacingHook(std::function<void(const std::string& fileName)> hook) {
    std::lock_guard lock(g_beforePlacingMutex);
    g_beforePlacing = std::move(hook);
}

bool HasFileTasks(int shareId) {
    std::lock_guard lock(g_liveMutex);
    return g_liveFileTasks.contains(shareId);
}

namespace {

// What came of one file's encryption, for SettleEncryption.
struct EncryptionEnd {
    const platform::RootedPath& sourceFile;
    const platform::RootedPath& destinationFile;
    int result;
    int error;  // errno left by a failure
    std::uint64_t copiedTime;
};

// Records the end of one file's encryption by `task` in the share's list and tells the user of a
// failure. `freshTime`: see CEncryptTask.
void SettleEncryption(const IInterrupted& task, Pair& pair, CFilesList* list, const std::string& fileName,
                      const EncryptionEnd& end, bool freshTime) {
    const int id = pair.m_id;
    const std::string source = end.sourceFile.Full();
    const std::string destination = end.destinationFile.Full();
    std::uint64_t copiedTime = end.copiedTime;
    FileFailure cause = FileFailure::Unknown;
    switch (end.result) {
        case kEncryptionSuccess:
            WriteLog(LogLevel::DEBUG, "File %s has been encrypted", source);
            if (freshTime) copiedTime = MoveToFreshTime(end.sourceFile, end.destinationFile, copiedTime);
            RecordCopy(id, list, fileName, copiedTime);
            CScanFoldersTask::NoteProgress(id);
            SyncTally::NoteEncrypted();
            SyncActivityWatch::Note(SyncActivity::Encrypted, pair.m_shareName, fileName);
            break;
        case kEncryptionInterrupted:
            WriteLog(LogLevel::DEBUG, "File %s - encryption INTERRUPED", fileName);
            break;
        case kEncryptionSourceChanged:
            WriteLog(LogLevel::INFO, "File %s changed while it was encrypted; it is tried again later", source);
            LeaveForNextScan(id, list, fileName, /*dropRecord=*/false);
            break;
        case kEncryptionThroughLink:
            ReportThroughLink(id, list, fileName, PathThroughLink(end.sourceFile, source, destination),
                              FileState::EncryptFailed);
            break;
        case kEncryptionDestinationChanged:
            if (!IsObstacle(end.destinationFile)) {
                WriteLog(LogLevel::INFO, "File %s changed since the scan; it is not replaced", destination);
                LeaveTakenDestination(id, list, fileName, end.destinationFile);
                break;
            }
            WriteLog(LogLevel::ERROR, "CEncryptTask::ProcessTask - %s is in the way and is not a file", destination);
            cause = FileFailure::InTheWay;
            [[fallthrough]];
        default:
            if (task.IsInterrupted()) {
                // Stopped half way by a newer task for the same file: that task reports.
                WriteLog(LogLevel::DEBUG, "File %s - encryption INTERRUPED", fileName);
                break;
            }
            if (cause == FileFailure::Unknown)
                cause = DiagnoseCopyFailure(end.sourceFile, end.destinationFile, end.error);
            GetMessageService().PostText(id, MessageError, EncryptFailureText(source, cause));
            RecordOutcome(id, list, fileName, FileState::EncryptFailed);
            break;
    }
}

// The exchange name of the working file `fileName`; false, with the user told and the file recorded
// as failed, for a name that cannot have one.
bool EncryptedNameOrReport(int shareId, CFilesList* list, const std::string& fileName, std::string& encryptedName) {
    if (GetEncryptedFileName(fileName, encryptedName)) return true;
    GetMessageService().PostUserMessage(shareId, MessageError, core::MessageTextOrEmpty("CEncryptTask.alreadyencr"),
                                        fileName);
    RecordOutcome(shareId, list, fileName, FileState::EncryptFailed);
    WriteLog(LogLevel::ERROR, "CEncryptTask::ProcessTask - Cannot get encrypted file name for %s", fileName);
    return false;
}

std::string BatchIdentityText(const std::vector<CEncryptBatchTask::File>& files) {
    std::string text;
    for (const auto& file : files) (text += file.name) += '\n';
    return text;
}

}  // namespace

CEncryptTask::CEncryptTask(int shareId, std::string fileName, std::optional<ExpectedDestination> expected,
                           bool freshTime, std::uint64_t bytes)
    : CSyncFileObjTask(shareId, fileName, Identity("ENCR", shareId, fileName)),
      m_expected(expected),
      m_freshTime(freshTime),
      m_progress(bytes) {
    CountFileTask(shareId, 1);
}

CEncryptTask::~CEncryptTask() { CountFileTask(GetShareId(), -1); }

int CEncryptTask::ProcessTask() {
    m_progress.Start(m_fileName);
    const int result = Encrypt();
    m_progress.End(result == 0);
    return result;
}

int CEncryptTask::Encrypt() {
    WriteLog(LogLevel::DEBUG, "Started encryption task for file ");
    if (IsInterrupted()) return 1;
    const int id = GetShareId();
    auto pair = FindPair(id);
    std::shared_ptr<CFilesList> list = pair ? pair->GetFilesList(this) : nullptr;
    if (!pair) {
        WriteLog(LogLevel::ERROR, "CEncryptTask::ProcessTask pair if not found - %d", id);
    } else {
        if (IsInterrupted()) return 1;
        const platform::RootedPath sourceFile(pair->m_workingFolder, m_fileName);
        std::string encryptedName;
        if (EncryptedNameOrReport(id, list.get(), m_fileName, encryptedName)) {
            const platform::RootedPath destinationFile(pair->m_exchangeFolder, encryptedName);
            if (IsInterrupted()) return 1;
            std::uint64_t copiedTime = 0;
            errno = 0;
            const int result = CFileObjEncryption::EncryptFile(
                sourceFile, pair->GetPassword(), destinationFile, this, m_expected, &copiedTime,
                NotePlacing(list.get(), m_fileName, destinationFile, true));
            const int error = errno;
            SettleEncryption(*this, *pair, list.get(), m_fileName, {sourceFile, destinationFile, result, error, copiedTime},
                             m_freshTime);
        }
    }
    if (IsInterrupted()) return 1;
    WriteLog(LogLevel::DEBUG, "End processing the Encryption task for file %s", m_fileName);
    return 0;
}

CEncryptBatchTask::CEncryptBatchTask(int shareId, std::vector<File> files)
    : CSyncFileObjTask(shareId, files.empty() ? std::string() : platform::ParentPath(files.front().name),
                       Identity("ENCB", shareId, BatchIdentityText(files))) {
    m_members.reserve(files.size());
    for (auto& file : files) m_members.push_back({std::move(file.name), std::make_unique<ProgressTicket>(file.bytes)});
    CountFileTask(shareId, 1);
}

CEncryptBatchTask::~CEncryptBatchTask() { CountFileTask(GetShareId(), -1); }

bool CEncryptBatchTask::Takes(std::uint64_t bytes) { return bytes < kLargestFile; }

std::size_t CEncryptBatchTask::MostFiles() {
    // Two descriptors per file in each of the pool's tasks at once, with room left for the rest.
    constexpr std::size_t kDescriptorsPerFile = 128;
    return std::clamp<std::size_t>(platform::OpenFileLimit() / kDescriptorsPerFile, 2, kMostFiles);
}

int CEncryptBatchTask::ProcessTask() {
    WriteLog(LogLevel::DEBUG, "Started the encryption of %d files in folder \"%s\"", static_cast<int>(m_members.size()),
             m_fileName);
    if (IsInterrupted()) return 1;
    const int id = GetShareId();
    auto pair = FindPair(id);
    if (!pair) {
        WriteLog(LogLevel::ERROR, "CEncryptBatchTask::ProcessTask pair if not found - %d", id);
        return IsInterrupted() ? 1 : 0;
    }
    std::shared_ptr<CFilesList> list = pair->GetFilesList(this);
    // Reserved: the placement notes refer to the paths in place.
    std::vector<FileEncryption> files;
    std::vector<Member*> encrypted;
    files.reserve(m_members.size());
    for (Member& member : m_members) {
        std::string encryptedName;
        if (!EncryptedNameOrReport(id, list.get(), member.name, encryptedName)) {
            member.progress->End(true);
            continue;
        }
        member.progress->Start(member.name);
        FileEncryption& file = files.emplace_back(FileEncryption{
            platform::RootedPath(pair->m_workingFolder, member.name),
            platform::RootedPath(pair->m_exchangeFolder, encryptedName), ExpectedDestination{true, 0}, {}, {}});
        file.beforePlace = NotePlacing(list.get(), member.name, file.destination, true);
        // A task of the file's own, asked for by a later scan, does the newer work: the file is left to it.
        file.stillWanted = [id, &member] {
            return !GetTaskRunner().HasSimilarTask(Identity("ENCR", id, member.name));
        };
        encrypted.push_back(&member);
    }
    // Each file's outcome is recorded right after its rename, as a task of its own records it: until
    // then only the journal's note of the placement tells of the copy, and a save of the list
    // meanwhile would drop that note.
    CFileObjEncryption::EncryptFiles(files, pair->GetPassword(), this, [&](FileEncryption& file) {
        Member& member = *encrypted[static_cast<std::size_t>(&file - files.data())];
        SettleEncryption(*this, *pair, list.get(), member.name,
                         {file.source, file.destination, file.result, file.error, file.copiedTime}, false);
        member.progress->End(file.result != kEncryptionInterrupted && !IsInterrupted());
    });
    if (IsInterrupted()) return 1;
    WriteLog(LogLevel::DEBUG, "Ended the encryption of the files in folder \"%s\"", m_fileName);
    return 0;
}

CDecryptTask::CDecryptTask(int shareId, std::string fileName, std::optional<ExpectedDestination> expected,
                           std::uint64_t bytes)
    : CSyncFileObjTask(shareId, fileName, Identity("DECR", shareId, fileName)),
      m_expected(expected),
      m_progress(bytes) {
    CountFileTask(shareId, 1);
}

CDecryptTask::~CDecryptTask() { CountFileTask(GetShareId(), -1); }

namespace {

// A file under another password than the share's: the task does not wait for the user. It parks
// the file with the share's password request and leaves its record pending; the answer brings a
// scan that takes it up again.
CPasswordRequests::Step StepAside(int shareId, const platform::RootedPath& source, const std::string& fileName,
                                  const std::string& destination, std::string& password) {
    const std::string shown = core::EscapeControlCharacters(ShortenPath(destination, kPromptPathLength));
    WriteLog(LogLevel::DEBUG, "Wrong password for file %s", shown);
    return PasswordRequests().StepAside(shareId, password, WaitingDecryption{fileName, source, shown});
}

}  // namespace

int CDecryptTask::ProcessTask() {
    m_progress.Start(m_fileName);
    const int result = Decrypt();
    m_progress.End(result == 0);
    return result;
}

int CDecryptTask::Decrypt() {
    WriteLog(LogLevel::DEBUG, "Start Decryption task for file ");
    if (IsInterrupted()) return 1;
    const int id = GetShareId();
    auto pair = FindPair(id);
    if (!pair) {
        WriteLog(LogLevel::ERROR, "CDecryptTask::ProcessTask - Pair is not found %d", id);
    } else {
        if (IsInterrupted()) return 1;
        std::string encryptedName;
        if (!GetEncryptedFileName(m_fileName, encryptedName)) encryptedName = m_fileName;
        const platform::RootedPath sourceFile(pair->m_exchangeFolder, encryptedName);
        const platform::RootedPath destinationFile(pair->m_workingFolder, m_fileName);
        const std::string source = sourceFile.Full();
        const std::string destination = destinationFile.Full();
        if (IsInterrupted()) return 1;
        std::shared_ptr<CFilesList> list = pair->GetFilesList(this);
        std::string password = pair->GetPassword().substr(0, 99);
        bool failed = false;
        bool passwordDeclined = false;
        FileFailure cause = FileFailure::Unknown;
        for (bool again = true; again;) {
            again = false;
            std::uint64_t copiedTime = 0;
            // Every file is tried, also while the share's password is asked for: only those that
            // the password does not open wait for the answer.
            errno = 0;
            const int result =
                CFileObjEncryption::DecryptFile(sourceFile, destinationFile, password, this, m_expected, &copiedTime,
                                                NotePlacing(list.get(), m_fileName, destinationFile, false));
            const int error = errno;
            switch (result) {
                case kEncryptionSuccess:
                    WriteLog(LogLevel::INFO, "File %s has been decrypted", destination);
                    RecordCopy(id, list.get(), m_fileName, copiedTime);
                    CScanFoldersTask::NoteProgress(id);
                    SyncTally::NoteDecrypted();
                    SyncActivityWatch::Note(SyncActivity::Decrypted, pair->m_shareName, m_fileName);
                    break;
                case kEncryptionInterrupted:
                    WriteLog(LogLevel::DEBUG, "File %s - decryption INTERRUPED", m_fileName);
                    break;
                case kEncryptionWrongPassword:
                    switch (StepAside(id, sourceFile, m_fileName, destination, password)) {
                        case CPasswordRequests::Step::TryAgain:
                            again = !IsInterrupted();
                            break;
                        case CPasswordRequests::Step::Wait:
                            LeaveForNextScan(id, list.get(), m_fileName, /*dropRecord=*/false);
                            break;
                        case CPasswordRequests::Step::Fail:
                            failed = true;
                            passwordDeclined = true;
                            cause = FileFailure::WrongPassword;
                            break;
                    }
                    break;
                case kEncryptionSourceChanged:
                    WriteLog(LogLevel::INFO, "File %s changed while it was decrypted; it is tried again later", source);
                    LeaveForNextScan(id, list.get(), m_fileName, /*dropRecord=*/false);
                    break;
                case kEncryptionThroughLink:
                    ReportThroughLink(id, list.get(), m_fileName, PathThroughLink(sourceFile, source, destination),
                                      FileState::DecryptFailed);
                    break;
                case kEncryptionDestinationChanged:
                    if (IsObstacle(destinationFile)) {
                        WriteLog(LogLevel::ERROR, "CDecryptTask::ProcessTask - %s is in the way and is not a file",
                                 destination);
                        failed = true;
                        cause = FileFailure::InTheWay;
                        break;
                    }
                    WriteLog(LogLevel::INFO, "File %s changed since the scan; it is not replaced", destination);
                    LeaveForNextScan(id, list.get(), m_fileName, /*dropRecord=*/true);
                    break;
                case kEncryptionFailed:
                    // Stopped half way by a newer task for the same file: that task reports.
                    failed = !IsInterrupted();
                    if (failed) {
                        cause = DiagnoseCopyFailure(sourceFile, destinationFile, error);
                        // A file that no password opens is not the share's password at fault.
                        if (cause == FileFailure::Unknown &&
                            CFileObjEncryption::CheckPassword(sourceFile, password) == kEncryptionFailed)
                            cause = FileFailure::Damaged;
                    }
                    break;
                default:
                    break;
            }
        }
        if (failed) {
            WriteLog(LogLevel::ERROR, "Cannot decrypt file %s", source);
            // A file refused for want of a password may have been listed already by the declined
            // question it waited for.
            if (passwordDeclined)
                GetMessageService().PostTextOnce(id, MessageError, DecryptFailureText(source, cause));
            else
                GetMessageService().PostText(id, MessageError, DecryptFailureText(source, cause));
            RecordOutcome(id, list.get(), m_fileName, FileState::DecryptFailed);
        }
    }
    if (IsInterrupted()) return 1;
    WriteLog(LogLevel::DEBUG, "Ended decryption task for file ");
    return 0;
}

}  // namespace quorvane
