#include "crypto/file_obj_encryption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/log.h"
#include "core/message_catalogue.h"
#include "crypto/aes_cbc.h"
#include "crypto/encrypted_format.h"
#include "crypto/file_pipeline.h"
#include "platform/disk_flush.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

using namespace crypto;
using platform::RootedPath;

constexpr std::uint64_t kMaxPlainSize = 0xffffffffULL;

// Key material is wiped when it goes out of scope.
struct Key {
    std::array<unsigned char, 32> bytes{};
    Key(std::string_view password, std::size_t length) : bytes(MakeKey(password, length)) {}
    ~Key() { ::explicit_bzero(bytes.data(), bytes.size()); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// The source, with the size and last-write time seen when it was opened.
class SourceFile {
  public:
    // False with `error` set (errno) when it cannot be opened or is not a regular file; a path that
    // crosses a link below its root gives an error that CrossesLink tells.
    bool Open(const platform::RootedPath& path, int& error) {
        const platform::UniqueFd root = platform::OpenRoot(path.root);
        // O_NONBLOCK: opening a FIFO must not hang; regular files ignore it.
        if (root) m_fd = platform::OpenBeneath(root.Get(), path.relative, O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (!m_fd) {
            error = errno;
            return false;
        }
        struct stat st {};
        if (::fstat(m_fd.Get(), &st) != 0) {
            error = errno;
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        m_size = static_cast<std::uint64_t>(st.st_size);
        m_lastWriteTime = platform::ToFileTime(st.st_mtim);
        return true;
    }

    // True while size and last-write time are still those seen at the start.
    bool Unchanged() const {
        struct stat st {};
        return ::fstat(m_fd.Get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == m_size &&
               platform::ToFileTime(st.st_mtim) == m_lastWriteTime;
    }

    int Fd() const { return m_fd.Get(); }
    std::uint64_t Size() const { return m_size; }
    std::uint64_t LastWriteTime() const { return m_lastWriteTime; }

  private:
    platform::UniqueFd m_fd;
    std::uint64_t m_size = 0;
    std::uint64_t m_lastWriteTime = 0;
};

// The mode of a new file: what the user's umask leaves of 0666.
unsigned NewFileMode() { return 0666 & ~platform::ProcessUmask(); }

// The output goes to a temporary file in the destination's folder and replaces the destination
// only when complete, so a failure or interruption never leaves a damaged destination. Everything
// happens relative to that folder's descriptor, opened below the destination's root without
// following a link. The temporary file is private (0600) until it gets its final mode just before
// the rename, and is removed unless committed.
class OutputFile {
  public:
    OutputFile(const char* operation, const platform::RootedPath& destination)
        : m_operation(operation), m_destination(destination.Full()), m_relative(destination.relative) {
        platform::UniqueFd root = platform::OpenRoot(destination.root);
        if (!root && errno == ENOENT && destination.rootMayBeCreated && platform::CreateFolders(destination.root))
            root = platform::OpenRoot(destination.root);
        if (!root) {
            m_error = errno;
            return;
        }
        // Missing folders are made level by level, none through a link.
        m_folder = platform::OpenParentBeneath(root.Get(), m_relative, /*create=*/true);
        if (!m_folder) m_error = errno;
    }

    ~OutputFile() {
        m_fd.Reset();
        if (!m_tempName.empty()) ::unlinkat(m_folder.Get(), m_tempName.c_str(), 0);
    }

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // kEncryptionSuccess, kEncryptionThroughLink or kEncryptionFailed.
    int Create() {
        if (m_folder) {
            m_tempName = platform::MakeTemporaryName(platform::LastName(m_relative));
            m_fd.Reset(::openat(m_folder.Get(), m_tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (m_fd) return kEncryptionSuccess;
            m_error = errno;
            m_tempName.clear();
        }
        if (platform::CrossesLink(m_error)) {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::%s %s is reached through a link", m_operation,
                     m_destination);
            return kEncryptionThroughLink;
        }
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::%s cannot create a file beside %s, error: %d", m_operation,
                 m_destination, m_error);
        return kEncryptionFailed;
    }

    int Fd() const { return m_fd.Get(); }

    // Gives the output the source's last-write time and flushes it to disk.
    bool Finish(std::uint64_t lastWriteTime) {
        return Seal(lastWriteTime) && Flush();
    }

    // Flushes the sealed output alone.
    bool Flush() const {
        if (platform::FlushFile(m_fd.Get(), m_status)) return true;
        ReportFlushFailure(errno);
        return false;
    }

    // Finish without the flush, for outputs flushed together (platform::FlushFiles).
    bool Seal(std::uint64_t lastWriteTime) {
        m_lastWriteTime = lastWriteTime;
        if (!platform::SetLastWriteTime(m_fd.Get(), lastWriteTime)) {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::%s cannot set the time of %s, error: %d", m_operation,
                     m_destination, errno);
            return false;
        }
        // One look at the output serves the flush and, later, the note of the file placed.
        if (::fstat(m_fd.Get(), &m_status) == 0) return true;
        ReportFlushFailure(errno);
        return false;
    }

    void ReportFlushFailure(int error) const {
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::%s cannot flush %s, error: %d", m_operation, m_destination,
                 error);
        errno = error;
    }

    platform::FileToFlush ToFlush() const { return {m_fd.Get(), &m_status}; }

    // Renames the output over the destination, if the destination is still as expected.
    int Commit(const std::optional<ExpectedDestination>& expected, const BeforePlace& beforePlace) {
        if (beforePlace)
            beforePlace(static_cast<std::uint64_t>(m_status.st_dev), static_cast<std::uint64_t>(m_status.st_ino),
                        m_lastWriteTime);
        const int placed = Place(expected);
        if (placed == kEncryptionSuccess) {
            // On local disks the rename reaches the disk with the next sync of the file system:
            // the share's list of versions is only saved after one (see the scan), and until
            // then a lost rename is seen by the next scan like any other change of the folder.
            m_tempName.clear();
            platform::FlushFolderEntriesAt(m_folder.Get(), m_status.st_dev);
        } else if (placed == kEncryptionDestinationChanged) {
            WriteLog(LogLevel::INFO, "CFileObjEncryption::%s destination changed meanwhile, not replaced: %s",
                     m_operation, m_destination);
        } else {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::%s cannot replace %s, error: %d", m_operation, m_destination,
                     errno);
        }
        return placed;
    }

  private:
    // Gives the output its final mode and closes it: false on failure.
    bool Close(unsigned mode) {
        const bool ok = ::fchmod(m_fd.Get(), mode) == 0;
        const bool closed = ::close(m_fd.Release()) == 0;
        return ok && closed;
    }

    int Place(const std::optional<ExpectedDestination>& expected) {
        const int folder = m_folder.Get();
        const char* from = m_tempName.c_str();
        const std::string name(platform::LastName(m_relative));
        const char* to = name.c_str();
        if (expected && expected->mustBeAbsent) {
            if (!Close(NewFileMode())) return kEncryptionFailed;
            if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return kEncryptionSuccess;
            if (errno == EEXIST) return kEncryptionDestinationChanged;
            if (errno != EINVAL && errno != ENOSYS) return kEncryptionFailed;
            // A file system without the flag: a hard link cannot replace anything either.
            if (::linkat(folder, from, folder, to, 0) == 0) {
                ::unlinkat(folder, from, 0);
                return kEncryptionSuccess;
            }
            if (errno == EEXIST) return kEncryptionDestinationChanged;
            if (platform::StatAt(folder, name)) return kEncryptionDestinationChanged;
            return ::renameat(folder, from, folder, to) == 0 ? kEncryptionSuccess : kEncryptionFailed;
        }
        // One look at the destination: is it as expected, and which mode does it keep? A replaced
        // file keeps its permissions (a private file stays private).
        struct stat st {};
        const bool present = ::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (expected && (!present || platform::ToFileTime(st.st_mtim) != expected->lastWriteTime))
            return kEncryptionDestinationChanged;
        const unsigned mode = present && S_ISREG(st.st_mode) ? st.st_mode & 0777 : NewFileMode();
        if (!Close(mode)) return kEncryptionFailed;
        // renameat replaces a symbolic link itself, never the file it points to.
        return ::renameat(folder, from, folder, to) == 0 ? kEncryptionSuccess : kEncryptionFailed;
    }

    const char* m_operation;
    std::string m_destination;  // as the user knows it, for the log
    std::string m_relative;
    platform::UniqueFd m_folder;
    int m_error = 0;
    std::uint64_t m_lastWriteTime = 0;
    struct stat m_status {};  // of the output, once finished
    std::string m_tempName;
    platform::UniqueFd m_fd;
};

constexpr std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// A source that cannot be opened: logged, and told apart when it is reached through a link.
int SourceNotOpened(const char* operation, const std::string& source, int error) {
    if (platform::CrossesLink(error)) {
        WriteLog(LogLevel::ERROR, "%s - File %s is reached through a link", operation, source);
        return kEncryptionThroughLink;
    }
    WriteLog(LogLevel::ERROR, "%s - Cannot open file %s, error: %d ", operation, source, error);
    return kEncryptionFailed;
}

// Writes the encryption of `sourceFile` into a new `out` beside `destination` and gives it the
// source's last-write time (`sourceTime`); nothing is flushed or placed yet.
int WriteEncryptedOutput(const RootedPath& sourceFile, const std::string& password, const RootedPath& destination,
                         const IInterrupted* interrupter, std::unique_ptr<OutputFile>& out, std::uint64_t& sourceTime) {
    AesCbc cipher;
    {
        const Key key(password, KeyLength(kAlgorithmAes256));
        if (!cipher.Init(kAlgorithmAes256, key.bytes.data(), true)) {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::EncryptFile EVP_CipherInit faild");
            return kEncryptionFailed;
        }
    }
    const std::string source = sourceFile.Full();
    SourceFile src;
    int error = 0;
    if (!src.Open(sourceFile, error)) return SourceNotOpened("EncryptFile", source, error);
    if (IsStopRequested(interrupter)) return kEncryptionFailed;
    if (src.Size() > kMaxPlainSize) {
        WriteLog(LogLevel::ERROR, "EncryptFile - File %s is too large", source);
        return kEncryptionFailed;
    }
    out = std::make_unique<OutputFile>("EncryptFile", destination);
    if (const int created = out->Create(); created != kEncryptionSuccess) return created;
    if (IsStopRequested(interrupter)) return kEncryptionFailed;

    const std::uint64_t size = src.Size();
    if (size > 0) {
        EncryptedFileHeader header;
        header.fileSizeLow = static_cast<std::uint32_t>(size);
        std::array<unsigned char, kHeaderAndMarkerSize> start{};
        const auto headerBytes = header.Serialize();
        std::copy(headerBytes.begin(), headerBytes.end(), start.begin());
        std::fill(start.begin() + kHeaderSize, start.end(), kMarkerByte);
        if (!cipher.Process(&start[kHeaderSize], &start[kHeaderSize], kMarkerSize)) return kEncryptionFailed;

        // The marker and the body are one CBC stream; only the end of the body is padded.
        bool cipherFailed = false;
        const PieceStep step = [&](Piece& piece) {
            if (IsStopRequested(interrupter)) return false;
            const std::size_t padded = RoundUp(piece.length, kPaddingUnit);
            std::memset(piece.data + piece.length, 0, padded - piece.length);
            piece.length = padded;
            if (!cipher.Process(piece.data, piece.data, padded)) {
                cipherFailed = true;
                return false;
            }
            return true;
        };
        // The header and the marker leave with the body's first piece.
        PipelineOptions options;
        options.prefix = start;
        const PipelineResult result = RunPipeline(src.Fd(), 0, size, out->Fd(), step, options);
        switch (result.outcome) {
            case PipelineOutcome::Done:
                break;
            case PipelineOutcome::ReadFailed:
            case PipelineOutcome::SourceEnded:
                if (!src.Unchanged()) break;  // reported below
                WriteLog(LogLevel::ERROR, "EncryptFile - Cannot read file %s, error: %d ", source, result.error);
                return kEncryptionFailed;
            case PipelineOutcome::WriteFailed:
                WriteLog(LogLevel::ERROR, "EncryptFile - Cannot write file %s, error: %d ", destination.Full(),
                         result.error);
                return kEncryptionFailed;
            case PipelineOutcome::Stopped:
                if (cipherFailed) WriteLog(LogLevel::ERROR, "CFileObjEncryption::EncryptFile cipher failed");
                return kEncryptionFailed;
        }
    }
    if (!src.Unchanged()) {
        WriteLog(LogLevel::INFO, "CFileObjEncryption::EncryptFile source changed while it was read: %s", source);
        return kEncryptionSourceChanged;
    }
    if (!out->Seal(src.LastWriteTime())) return kEncryptionFailed;
    sourceTime = src.LastWriteTime();
    return kEncryptionSuccess;
}

int EncryptFileSteps(const RootedPath& sourceFile, const std::string& password, const RootedPath& destination,
                     const IInterrupted* interrupter, const std::optional<ExpectedDestination>& expected,
                     std::uint64_t* copiedTime, const BeforePlace& beforePlace) {
    std::unique_ptr<OutputFile> out;
    std::uint64_t sourceTime = 0;
    if (const int written = WriteEncryptedOutput(sourceFile, password, destination, interrupter, out, sourceTime);
        written != kEncryptionSuccess)
        return written;
    if (!out->Flush()) return kEncryptionFailed;
    if (copiedTime != nullptr) *copiedTime = sourceTime;
    return out->Commit(expected, beforePlace);
}

// The log lines of every encryption's end.
void LogEncryptionEnd(int result, const std::string& source, const std::string& destination) {
    if (result == kEncryptionSuccess)
        WriteLog(LogLevel::DEBUG, "SUCCESS on file encryption: %s -> %s", source, destination);
    else if (result == kEncryptionFailed || result == kEncryptionThroughLink)
        WriteLog(LogLevel::ERROR, "File is not encrypted: %s -> %s", source, destination);
}

// Reads the header and the marker, and checks them in the order every reader uses.
// kEncryptionSuccess lets the body be read; anything else ends the call with that result.
struct BodyPlan {
    std::uint32_t algorithm = kAlgorithmNone;
    std::uint64_t bodyOffset = kHeaderAndMarkerSize;
    std::uint64_t bodyLength = 0;
    std::uint64_t plainSize = 0;
};

int CheckEncryptedFile(const std::string& source, const SourceFile& src, const std::string& password, AesCbc& cipher,
                       BodyPlan& plan) {
    const std::uint64_t size = src.Size();
    if (size > kMaxPlainSize) {
        WriteLog(LogLevel::ERROR, "DecryptFile - Encripted file %s is too large", source);
        return kEncryptionFailed;
    }
    if (size > 0 && size < kHeaderAndMarkerSize) {
        WriteLog(LogLevel::ERROR,
                 "DecryptFile - Encripted file %s is not empty, but its size is less than header+ encr marker", source);
        return kEncryptionFailed;
    }
    if (size == 0) return kEncryptionSuccess;  // an empty plain file

    std::array<unsigned char, kHeaderAndMarkerSize> start{};
    const ssize_t headerRead = ::pread(src.Fd(), start.data(), kHeaderSize, 0);
    if (headerRead != static_cast<ssize_t>(kHeaderSize)) {
        WriteLog(LogLevel::ERROR, "DecryptFile - Cannot read file %s, error: %d ", source, headerRead < 0 ? errno : 0);
        return kEncryptionFailed;
    }
    const EncryptedFileHeader header = EncryptedFileHeader::Parse(start.data());
    if (size == kHeaderAndMarkerSize) {
        // Header and marker alone stand for an empty plain file, whatever they hold; but a header
        // of this format that promises content belongs to a file cut short after its marker.
        if (header.headerSize == kHeaderSize && header.version == kFormatVersion &&
            (header.fileSizeLow != 0 || header.fileSizeHigh != 0)) {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile the body of %s is missing", source);
            return kEncryptionFailed;
        }
        return kEncryptionSuccess;
    }
    if (header.version != kFormatVersion) {
        GetMessageService().PostUserMessage(0, MessageError, core::MessageTextOrEmpty("CFileObjEncryption.DecryptFile"),
                                            source);
        WriteLog(LogLevel::ERROR, "DecryptFile - Wrong file version (%d) for file %s  ",
                 static_cast<int>(header.version), source);
        return kEncryptionFailed;
    }
    if (header.headerSize != kHeaderSize) {
        WriteLog(LogLevel::ERROR, "DecryptFile - Wrong header size (%d) for file %s  ",
                 static_cast<std::int32_t>(header.headerSize), source);
        return kEncryptionFailed;
    }
    if (header.fileSizeHigh != 0) {
        WriteLog(LogLevel::ERROR, "DecryptFile - fileSizeHigh > 0 (%d) for file %s ",
                 static_cast<std::int32_t>(header.fileSizeHigh), source);
        return kEncryptionFailed;
    }
    if (header.fileSizeLow > size) {
        WriteLog(LogLevel::ERROR, "DecryptFile - header.fileSizeLow > than file size (%d) for file %s ",
                 static_cast<std::int32_t>(header.fileSizeLow), source);
        return kEncryptionFailed;
    }
    if (header.algorithm > kAlgorithmAes256) {
        WriteLog(LogLevel::ERROR, "DecryptFile - Unknown header.algorithm (%d) for file %s ",
                 static_cast<std::int32_t>(header.algorithm), source);
        return kEncryptionFailed;
    }
    unsigned char* marker = &start[kHeaderSize];
    if (::pread(src.Fd(), marker, kMarkerSize, kHeaderSize) != static_cast<ssize_t>(kMarkerSize)) {
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile Cannot read encr marker from file %s", source);
        return kEncryptionFailed;
    }
    if (header.algorithm != kAlgorithmNone) {
        const Key key(password, KeyLength(header.algorithm));
        if (!cipher.Init(header.algorithm, key.bytes.data(), false) || !cipher.Process(marker, marker, kMarkerSize)) {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile EVP_CipherInit faild");
            return kEncryptionFailed;
        }
        if (!std::all_of(marker, marker + kMarkerSize, [](unsigned char c) { return c == kMarkerByte; })) {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile Wrong password for file %s", source);
            return kEncryptionWrongPassword;
        }
    }
    plan.algorithm = header.algorithm;
    plan.bodyLength = size - kHeaderAndMarkerSize;
    plan.plainSize = header.fileSizeLow;
    // The body is read in a fixed number of 16384-byte chunks, each of which must add to the
    // plain file: so the plain size lies within the last chunk. A body shorter than the plain
    // size is a damaged file, not a shorter plain file.
    const std::uint64_t chunks = (plan.bodyLength + kReadChunkSize - 1) / kReadChunkSize;
    // A cipher text is whole blocks: a body that ends inside one was cut short, and its last
    // block would decrypt to other bytes.
    if (plan.algorithm != kAlgorithmNone && plan.bodyLength % 16 != 0) {
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile the body of %s does not end on a cipher block",
                 source);
        return kEncryptionFailed;
    }
    if (plan.plainSize <= (chunks - 1) * kReadChunkSize || plan.plainSize > plan.bodyLength) {
        WriteLog(LogLevel::ERROR,
                 "CFileObjEncryption::DecryptFile conflict between encr file size and initial file size for file %s",
                 source);
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile wrong file encryption %s", source);
        return kEncryptionFailed;
    }
    return kEncryptionSuccess;
}

int DecryptFileSteps(const RootedPath& sourceFile, const RootedPath& destination, const std::string& password,
                     const IInterrupted* interrupter, const std::optional<ExpectedDestination>& expected,
                     std::uint64_t* copiedTime, const BeforePlace& beforePlace) {
    const std::string source = sourceFile.Full();
    SourceFile src;
    int error = 0;
    if (!src.Open(sourceFile, error)) return SourceNotOpened("DecryptFile", source, error);
    AesCbc cipher;
    BodyPlan plan;
    if (const int checked = CheckEncryptedFile(source, src, password, cipher, plan); checked != kEncryptionSuccess)
        return checked;
    if (plan.bodyLength > 0 && IsStopRequested(interrupter)) return kEncryptionFailed;

    OutputFile out("DecryptFile", destination);
    if (const int created = out.Create(); created != kEncryptionSuccess) return created;

    std::uint64_t produced = 0;
    bool cipherFailed = false;
    bool paddingDamaged = false;
    const PieceStep step = [&](Piece& piece) {
        if (IsStopRequested(interrupter)) return false;
        if (plan.algorithm != kAlgorithmNone) {
            const std::size_t blocks = RoundUp(piece.length, 16);
            std::memset(piece.data + piece.length, 0, blocks - piece.length);
            if (!cipher.Process(piece.data, piece.data, blocks)) {
                cipherFailed = true;
                return false;
            }
        }
        const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(piece.length, plan.plainSize - produced));
        // Every writer of the current algorithm pads with zero bytes: anything else after the
        // content is damage in the last blocks, or a size in the header made smaller.
        if (plan.algorithm == kAlgorithmAes256 &&
            std::any_of(piece.data + kept, piece.data + piece.length, [](unsigned char c) { return c != 0; })) {
            paddingDamaged = true;
            return false;
        }
        piece.length = kept;
        produced += piece.length;
        return true;
    };
    const PipelineResult result = RunPipeline(src.Fd(), plan.bodyOffset, plan.bodyLength, out.Fd(), step);
    if (result.outcome != PipelineOutcome::Done) {
        const bool changed =
            (result.outcome == PipelineOutcome::ReadFailed || result.outcome == PipelineOutcome::SourceEnded) &&
            !src.Unchanged();
        if (!changed) {
            if (result.outcome == PipelineOutcome::WriteFailed)
                WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile Error file writing %s", destination.Full());
            if (cipherFailed) WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile cipher failed");
            if (paddingDamaged)
                WriteLog(LogLevel::ERROR,
                         "CFileObjEncryption::DecryptFile %s holds other bytes than zeros after its content", source);
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptFile wrong file encryption %s", source);
            return kEncryptionFailed;
        }
    }
    if (!src.Unchanged()) {
        WriteLog(LogLevel::INFO, "CFileObjEncryption::DecryptFile source changed while it was read: %s", source);
        return kEncryptionSourceChanged;
    }
    if (!out.Finish(src.LastWriteTime())) return kEncryptionFailed;
    if (copiedTime != nullptr) *copiedTime = src.LastWriteTime();
    return out.Commit(expected, beforePlace);
}

}  // namespace

int CFileObjEncryption::EncryptFile(const RootedPath& sourceFile, const std::string& password,
                                    const RootedPath& destinationFile, const IInterrupted* interrupter,
                                    const std::optional<ExpectedDestination>& expected, std::uint64_t* copiedTime,
                                    const BeforePlace& beforePlace) {
    const std::string source = sourceFile.Full();
    const std::string destination = destinationFile.Full();
    WriteLog(LogLevel::DEBUG, "CFileObjEncryption::EncryptFile: %s -> %s", source, destination);
    if (IsStopRequested(interrupter)) return kEncryptionInterrupted;
    const int result =
        EncryptFileSteps(sourceFile, password, destinationFile, interrupter, expected, copiedTime, beforePlace);
    LogEncryptionEnd(result, source, destination);
    return result;
}

void CFileObjEncryption::EncryptFiles(std::vector<FileEncryption>& files, const std::string& password,
                                      const IInterrupted* interrupter, const std::function<void(FileEncryption&)>& ended) {
    // Each output is written in turn; the finished ones are flushed together and then placed in turn.
    std::vector<std::unique_ptr<OutputFile>> outputs(files.size());
    std::vector<platform::FileToFlush> toFlush;
    std::vector<std::size_t> flushIndex(files.size(), 0);  // of the written files, into toFlush
    for (std::size_t i = 0; i < files.size(); ++i) {
        FileEncryption& file = files[i];
        file.result = kEncryptionInterrupted;
        WriteLog(LogLevel::DEBUG, "CFileObjEncryption::EncryptFile: %s -> %s", file.source.Full(),
                 file.destination.Full());
        if (IsStopRequested(interrupter)) break;
        errno = 0;
        file.result = WriteEncryptedOutput(file.source, password, file.destination, interrupter, outputs[i],
                                           file.copiedTime);
        file.error = errno;
        if (file.result != kEncryptionSuccess) {
            outputs[i].reset();
            continue;
        }
        flushIndex[i] = toFlush.size();
        toFlush.push_back(outputs[i]->ToFlush());
    }
    const std::vector<int> flushErrors = platform::FlushFiles(toFlush);
    for (std::size_t i = 0; i < files.size(); ++i) {
        FileEncryption& file = files[i];
        if (outputs[i]) {
            OutputFile& out = *outputs[i];
            if (const int error = flushErrors[flushIndex[i]]; error != 0) {
                out.ReportFlushFailure(error);
                file.result = kEncryptionFailed;
                file.error = error;
            } else if (IsStopRequested(interrupter)) {
                file.result = kEncryptionFailed;  // stopped after the work began
            } else if (file.stillWanted && !file.stillWanted()) {
                file.result = kEncryptionInterrupted;
            } else {
                errno = 0;
                file.result = out.Commit(file.expected, file.beforePlace);
                file.error = errno;
            }
            outputs[i].reset();  // a temporary file not placed goes at once
        }
        LogEncryptionEnd(file.result, file.source.Full(), file.destination.Full());
        if (ended) ended(file);
    }
}

int CFileObjEncryption::DecryptFile(const RootedPath& sourceFile, const RootedPath& destinationFile,
                                    const std::string& password, const IInterrupted* interrupter,
                                    const std::optional<ExpectedDestination>& expected, std::uint64_t* copiedTime,
                                    const BeforePlace& beforePlace) {
    const std::string source = sourceFile.Full();
    const std::string destination = destinationFile.Full();
    WriteLog(LogLevel::DEBUG, "CFileObjEncryption::DecryptFile: %s -> %s ", source, destination);
    if (IsStopRequested(interrupter)) return kEncryptionInterrupted;
    const int result =
        DecryptFileSteps(sourceFile, destinationFile, password, interrupter, expected, copiedTime, beforePlace);
    if (result == kEncryptionSuccess)
        WriteLog(LogLevel::DEBUG, "SUCCESS on file decryption: %s -> %s", source, destination);
    else if (result == kEncryptionFailed || result == kEncryptionThroughLink)
        WriteLog(LogLevel::ERROR, "File is not decrypted: %s -> %s", source, destination);
    return result;
}

int CFileObjEncryption::CheckPassword(const RootedPath& sourceFile, const std::string& password) {
    const std::string source = sourceFile.Full();
    SourceFile src;
    int error = 0;
    if (!src.Open(sourceFile, error)) return kEncryptionFailed;
    // Header and marker alone stand for an empty file whatever they hold: only a body tells.
    if (src.Size() <= kHeaderAndMarkerSize) return kEncryptionFailed;
    AesCbc cipher;
    BodyPlan plan;
    const int checked = CheckEncryptedFile(source, src, password, cipher, plan);
    if (checked == kEncryptionSuccess && plan.algorithm == kAlgorithmNone) return kEncryptionFailed;
    return checked;
}

int CFileObjEncryption::EncryptBuf(int algorithm, unsigned char* buffer, std::size_t size, const char* key,
                                   const IInterrupted* interrupter) {
    WriteLog(LogLevel::DEBUG, "CFileObjEncryption::EncryptBuf");
    if (size % kPaddingUnit != 0) {
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::EncryptBuf - bufSize (%d) is not multiple of 32", size);
        return kEncryptionFailed;
    }
    const std::size_t keyLength = KeyLength(static_cast<std::uint32_t>(algorithm));
    if (key == nullptr || keyLength == 0) {
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::EncryptBuf - key is not defined or wrong encryption algorithm");
        return kEncryptionFailed;
    }
    if (IsStopRequested(interrupter)) return kEncryptionInterrupted;
    AesCbc cipher;
    {
        const Key keyBytes(std::string_view(key, ::strnlen(key, kPasswordBufferSize - 1)), keyLength);
        if (!cipher.Init(static_cast<std::uint32_t>(algorithm), keyBytes.bytes.data(), true)) {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::EncryptBuf EVP_CipherInit faild");
            return kEncryptionFailed;
        }
    }
    if (IsStopRequested(interrupter)) return kEncryptionFailed;
    if (size > 0 && !cipher.Process(buffer, buffer, size)) return kEncryptionFailed;
    return IsStopRequested(interrupter) ? kEncryptionFailed : kEncryptionSuccess;
}

int CFileObjEncryption::DecryptBuf(int algorithm, unsigned char* buffer, std::size_t size, const char* key,
                                   const IInterrupted* interrupter) {
    if (size % kPaddingUnit != 0) {
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptBuf - bufSize (%d) is not multiple of 32", size);
        return kEncryptionFailed;
    }
    const std::size_t keyLength = KeyLength(static_cast<std::uint32_t>(algorithm));
    if (key == nullptr || keyLength == 0) {
        WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptBuf - key is not defined or wrong encryption algorithm");
        return kEncryptionFailed;
    }
    WriteLog(LogLevel::DEBUG, "CFileObjEncryption::DecryptBuf");
    if (IsStopRequested(interrupter)) return kEncryptionInterrupted;
    AesCbc cipher;
    {
        const Key keyBytes(std::string_view(key, ::strnlen(key, kPasswordBufferSize - 1)), keyLength);
        if (!cipher.Init(static_cast<std::uint32_t>(algorithm), keyBytes.bytes.data(), false)) {
            WriteLog(LogLevel::ERROR, "CFileObjEncryption::DecryptBuf EVP_CipherInit faild");
            return kEncryptionFailed;
        }
    }
    if (size > 0 && !cipher.Process(buffer, buffer, size)) return kEncryptionFailed;
    return kEncryptionSuccess;
}

}  // namespace quorvane
