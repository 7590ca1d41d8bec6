#pragma once
// Encrypts plain files into the exchange format and back, and buffers in place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/interrupted.h"
#include "platform/beneath.h"

namespace quorvane {

// Results of every operation.
enum EncryptionResult : int {
    kEncryptionSuccess = 0,
    kEncryptionInterrupted = 1,         // stopped before anything was done
    kEncryptionWrongPassword = 2,       // DecryptFile only; the destination was not touched
    kEncryptionFailed = 3,              // also a stop after work began; the destination is as it was
    kEncryptionSourceChanged = 4,       // the source changed while it was read: try again later
    kEncryptionDestinationChanged = 5,  // the destination is no longer as expected: not replaced
    kEncryptionThroughLink = 6,         // a path crosses a symbolic link below its root: nothing done
};

// What the caller expects to find at the destination when the result is put in place.
// The destination is replaced only while it is still so; otherwise the result is
// kEncryptionDestinationChanged and nothing is written.
struct ExpectedDestination {
    bool mustBeAbsent = false;        // no file may be there
    std::uint64_t lastWriteTime = 0;  // else: the file there has this last-write time
};

// Told, just before a finished output is renamed over its destination, which file is about to
// take its place (its device and inode) and the last-write time it carries: once it has, the
// caller can tell that the copy happened even if it never learns the outcome (a kill).
using BeforePlace = std::function<void(std::uint64_t device, std::uint64_t inode, std::uint64_t lastWriteTime)>;

// File operations write to a temporary file beside the destination (missing folders are
// created), give it the source's last-write time, flush it, and only then rename it over the
// destination; any other outcome leaves the destination as it was and no temporary file
// behind. Source and destination are each a root and a path below it, which is never resolved
// through a symbolic link (kEncryptionThroughLink). The temporary file is private (0600) until
// it gets its final mode just before the rename: a replaced file keeps its permissions, a new
// one gets what the umask leaves of 0666. A symbolic link at the destination is replaced
// itself, never written through. No state survives a call; calls may run on any number of
// threads at once.
//
// `copiedTime`, when given, receives on success the last-write time of the version of the source
// that was copied, which the destination now has too: the source may have changed since the
// caller chose to copy it.
// One file of CFileObjEncryption::EncryptFiles: what to encrypt where, and what came of it.
struct FileEncryption {
    platform::RootedPath source;
    platform::RootedPath destination;
    std::optional<ExpectedDestination> expected;
    BeforePlace beforePlace;
    // Asked just before the file is put in place: false leaves it out (kEncryptionInterrupted).
    std::function<bool()> stillWanted;
    int result = kEncryptionInterrupted;  // as EncryptFile returns it
    int error = 0;                        // the errno left by a failure
    std::uint64_t copiedTime = 0;         // as EncryptFile's `copiedTime`, on success
};

class CFileObjEncryption {
  public:
    // Plain `source` into the encrypted format (AES-256-CBC) at `destination`: 0, 1, 3, 4, 5 or 6.
    [[nodiscard]] static int EncryptFile(const platform::RootedPath& source, const std::string& password,
                                         const platform::RootedPath& destination, const IInterrupted* interrupter,
                                         const std::optional<ExpectedDestination>& expected = std::nullopt,
                                         std::uint64_t* copiedTime = nullptr, const BeforePlace& beforePlace = {});
    // EncryptFile for each of `files` in turn, with one flush for all of them: every output is
    // written first, then they go to disk together, then each is put in place. For many small
    // files, whose flushes would each cost more than their writing. A stop leaves the files not
    // yet placed as they were. `ended`, when given, is called for each file in turn as soon as its
    // result is final (right after its rename), before the next file is placed: a caller that
    // records what was placed does so as promptly as for a single file.
    static void EncryptFiles(std::vector<FileEncryption>& files, const std::string& password,
                             const IInterrupted* interrupter, const std::function<void(FileEncryption&)>& ended = {});
    // Encrypted `source` (algorithm 0, 1 or 2) into the plain file `destination`: 0 to 6. A file
    // of a higher format version is also reported to the user.
    [[nodiscard]] static int DecryptFile(const platform::RootedPath& source, const platform::RootedPath& destination,
                                         const std::string& password, const IInterrupted* interrupter,
                                         const std::optional<ExpectedDestination>& expected = std::nullopt,
                                         std::uint64_t* copiedTime = nullptr, const BeforePlace& beforePlace = {});
    // Whether `password` opens the encrypted file `source`, told by its marker alone:
    // kEncryptionSuccess when the marker decrypts, kEncryptionWrongPassword when it does not,
    // kEncryptionFailed when the file tells nothing (no body, unencrypted, damaged, unreadable).
    [[nodiscard]] static int CheckPassword(const platform::RootedPath& source, const std::string& password);
    // Algorithm 1 (AES-128-CBC) or 2 (AES-256-CBC); `size` a multiple of 32; `key` zero-terminated
    // (nullptr: no key, a failure). In place.
    [[nodiscard]] static int EncryptBuf(int algorithm, unsigned char* buffer, std::size_t size, const char* key,
                                        const IInterrupted* interrupter);
    [[nodiscard]] static int DecryptBuf(int algorithm, unsigned char* buffer, std::size_t size, const char* key,
                                        const IInterrupted* interrupter);
};

}  // namespace quorvane
