#pragma once
#include <sys/stat.h>
// File operations that the engine needs, with errno kept inside this layer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::platform {

struct FileStat {
    bool isDirectory = false;
    bool isRegular = false;
    bool isSymlink = false;
    std::uint64_t size = 0;
    std::uint64_t lastWriteTime = 0;  // 100 ns ticks since 1601
};

// lstat: a symbolic link is reported as a link, never followed. nullopt when absent.
std::optional<FileStat> StatPath(const std::string& path);
// fstatat of `name` in the folder `folderFd`, never following a link; nullopt (errno set) when absent.
std::optional<FileStat> StatAt(int folderFd, const std::string& name);
// stat through links; nullopt when absent.
std::optional<FileStat> StatPathFollow(const std::string& path);
bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);

// Temporary files of the engine: ".~qrv-" ... ".tmp". Every folder walk skips them
// and common cloud clients do not upload names of this shape.
bool IsTemporaryName(std::string_view fileName);
// The marker that our temporary names carry: a short token of this machine (/etc/machine-id)
// and this installation, so that a file another computer or installation wrote (brought by the
// cloud client) or a user's file of that shape is never taken for ours. `seed` is the data
// folder; set once at start-up. Unset, the token is made from the machine and the user id.
void SetTemporaryMarkerSeed(std::string_view seed);
std::string TemporaryMarker();
// True for a temporary file of this installation (it carries our marker) left behind by a
// process that no longer runs (a killed or crashed run): its name carries the writer's pid. A
// temporary file of this process, or of a running quorvane process, is never stale.
bool IsStaleTemporaryName(std::string_view fileName);
// Removes stale temporary files directly inside `folder` (the data folder at start-up): ours,
// and those of the unmarked form that earlier versions wrote, since only we write there.
void RemoveStaleTemporaryFiles(const std::string& folder);
// A fresh temporary name for a file that will become `finalName` (in the same folder).
std::string MakeTemporaryName(std::string_view finalName);
// A fresh temporary path in `folder` for a file that will become `finalName`.
std::string MakeTemporaryPath(const std::string& folder, std::string_view finalName);

// The folder part of a '/' separated path ("" for a bare name, "/" for the root).
std::string ParentPath(const std::string& path);
// The last element of a '/' separated path.
std::string_view FileNamePart(std::string_view path);
// folder + '/' + name, without doubling a trailing '/'.
std::string JoinPath(std::string_view folder, std::string_view name);

// Creates the folder and any missing parents, one level after the other; true when it exists
// afterwards.
bool CreateFolders(const std::string& path, unsigned mode = 0777);

// write(2) until done, retrying EINTR; false on error (errno set). Honours the fault seam.
bool WriteAll(int fd, const void* data, std::size_t size);
// Reads up to `size` bytes, retrying EINTR; returns bytes read or -1.
long long ReadSome(int fd, void* data, std::size_t size);

// Sets the last-write time (100 ns ticks since 1601) with full precision; access time kept.
bool SetLastWriteTime(int fd, std::uint64_t fileTime);
bool SetLastWriteTimePath(const std::string& path, std::uint64_t fileTime);

// fsync of a folder, so that a rename inside it survives a power cut.
bool SyncFolder(const std::string& folder);

// Reads a whole (small) file; nullopt on error.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Writes a file by replacing it atomically: the content goes to a temporary file in the
// same folder, is flushed, and is renamed over `path`; the folder is flushed last. The
// temporary file is private (0600) until it is given `mode` just before the rename.
// A failure at any point leaves the old file exactly as it was.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(std::string path, unsigned mode = 0600);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    [[nodiscard]] bool Open();
    [[nodiscard]] bool Write(const void* data, std::size_t size);
    [[nodiscard]] bool Write(std::string_view data) { return Write(data.data(), data.size()); }
    // Flush, rename over the destination, flush the folder. False leaves the old file.
    [[nodiscard]] bool Commit();
    // The same, telling `beforeRename` the finished file's status (as fstat(2) gives it, and as it
    // stays through the rename) once it is flushed, just before it replaces the destination.
    [[nodiscard]] bool Commit(const std::function<void(const struct stat&)>& beforeRename);
    // Drops the temporary file (also done by the destructor when not committed).
    void Abort();

  private:
    std::string m_path;
    std::string m_tempPath;
    unsigned m_mode;
    int m_fd = -1;
    bool m_failed = false;
};

// Convenience: AtomicFileWriter over a whole buffer.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode = 0600);

}  // namespace quorvane::platform
