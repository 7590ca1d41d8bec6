#pragma once
// What the program remembers about the two folders of each share, beside pairs.list (whose
// format other computers and older versions read, so it stays as it is): the identity of each root
// (its file system and its place in it, see FolderIdentity), whether the user accepted a root as
// empty, the mount points of other file systems found below each root, whether the share's files
// still wait to be encrypted anew after a password change, and the code page its password is typed
// in. A root whose identity changed is not the share's folder any
// more (an unmounted disk leaves an empty mount point; a folder renamed away and replaced), and a
// sub-mount that vanished leaves a hole that must not be taken for deleted files.
//
// The file "share-roots.state" is text, one fact per line, versioned; lines a reader does not know
// are skipped, so that it stays readable forever. A damaged or missing file only means that the
// shares adopt the identities their folders have now.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mount_points.h"

namespace quorvane {

enum class ShareSide { Working, Exchange };

struct BirthTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const BirthTime&) const = default;
};

// Which folder a root is. A device number belongs to the device node, not to the disk (a second
// disk plugged in where the first was gets the same one; the same disk under another node gets
// another), and the root folder of a file system has a fixed inode; so the file system is known by
// the identity it carries itself where it has one (statfs' f_fsid, which ext4, btrfs, xfs and
// tmpfs derive from their UUID), and the folder by its birth time as well as its inode. Zero or
// none means not known: records written before these facts were kept have device and inode only.
struct FolderIdentity {
    FolderIdentity() = default;
    FolderIdentity(std::uint64_t device_, std::uint64_t inode_, std::uint64_t fileSystem_ = 0,
                   std::optional<BirthTime> birth_ = std::nullopt)
        : device(device_), inode(inode_), fileSystem(fileSystem_), birth(birth_) {}
    std::uint64_t device = 0;
    std::uint64_t inode = 0;  // 0 where the file system numbers its inodes anew at each mount (FAT)
    std::uint64_t fileSystem = 0;
    std::optional<BirthTime> birth;
    bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder at `path` (links followed); none when it is missing or not a folder.
std::optional<FolderIdentity> ReadFolderIdentity(const std::string& path);
// The same for an open folder (an O_PATH descriptor is enough).
std::optional<FolderIdentity> ReadFolderIdentityOf(int folderFd);

// Whether the folder read now as `current` is the one remembered as `remembered`: the same file
// system (by its own identity where both know it, else by device) and the same folder in it (by
// inode and birth time, each where both know it). The same disk under another device number is
// still the same folder; another disk mounted at the same place is not.
bool IsSameFolder(const FolderIdentity& remembered, const FolderIdentity& current);

// Mount points of other file systems strictly below a root, relative to it.
using platform::MountPointsBelow;

// True when the folder holds no entry but ignored names and the engine's temporary files. A folder
// that cannot be listed is not called empty (its walk reports it).
bool RootLooksEmpty(const std::string& path);

// What is remembered of one root.
struct RootState {
    std::optional<FolderIdentity> identity;
    // The user confirmed the root as it is while it was empty: its emptiness does not suspend the
    // share until the root has held something again.
    bool emptyAccepted = false;
    std::vector<std::string> mounts;  // relative mount points below the root, sorted
};

struct ShareRoots {
    RootState working;
    RootState exchange;
    // The password changed and not every file has been encrypted with the new one yet: the share's
    // next scan re-encrypts them, also after a restart or once a missing folder is back.
    bool reencryptionOwed = false;
    // The user accepted the folders as they are now: every deletion that follows from it is held
    // and shown first, whatever the share's size, until a whole scan finds none left or the user
    // confirms them or has them restored.
    bool holdEveryDeletion = false;
    // The code page in which the share's password was turned into bytes when it was set; typed
    // passwords of this share are converted with it, whatever the locale of a later run. 0: none
    // stored yet (a share of an older version), the share adopts the program's current one.
    int passwordCodePage = 0;
    RootState& Side(ShareSide side) { return side == ShareSide::Working ? working : exchange; }
    const RootState& Side(ShareSide side) const { return side == ShareSide::Working ? working : exchange; }
};

class CShareRootsStore {
  public:
    // The store of the file at `path`; an empty path keeps it in memory only.
    explicit CShareRootsStore(std::string path = {});

    // The application data folder + "/share-roots.state"; none when the folder is unknown.
    static std::optional<std::string> DefaultPath();

    // Replaces the content with the file's. A missing file gives an empty store (true); a damaged
    // one keeps what could be read (false, logged).
    bool Load();
    // Writes the whole store atomically (mode 0600).
    [[nodiscard]] bool Save();

    std::optional<ShareRoots> Get(int id) const;
    void Set(int id, ShareRoots roots);
    void Forget(int id);
    // Sets `roots` for share `id` and saves the store; when the save fails, what the share had
    // before is put back (nothing, if it had nothing), so memory never holds what the file lacks.
    [[nodiscard]] bool SetAndSave(int id, ShareRoots roots);

    // The file's text for `shares`, and the shares of a file's text (none when the header is not
    // this format's; lines that cannot be read are skipped and counted in `skipped`).
    static std::string Serialize(const std::map<int, ShareRoots>& shares);
    static std::optional<std::map<int, ShareRoots>> Parse(std::string_view text, int* skipped = nullptr);

  private:
    std::string m_path;
    std::mutex m_saveMutex;  // the newest content is the last one written
    mutable std::mutex m_mutex;
    std::map<int, ShareRoots> m_shares;
};

}  // namespace quorvane
