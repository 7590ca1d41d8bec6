#pragma once
// What the program remembers about the two folders of each share, beside pairs.list (whose
// format other computers and older versions read, so it stays as it is): the identity (device and
// inode) of each root, whether the user accepted a root as empty, the mount points of other
// file systems found below each root, whether the share's files still wait to be encrypted
// anew after a password change, and the code page its password is typed in. A root whose identity changed is not the share's folder any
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

namespace quorvane {

enum class ShareSide { Working, Exchange };

struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder at `path` (links followed); none when it is missing or not a folder.
std::optional<FolderIdentity> ReadFolderIdentity(const std::string& path);

// Mount points of other file systems strictly below `root`, as paths relative to it, sorted. Read
// from /proc/self/mountinfo (`mountInfo` replaces its content in tests).
std::vector<std::string> MountPointsBelow(const std::string& root,
                                          const std::optional<std::string>& mountInfo = std::nullopt);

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
