/*
 * Tells whether a folder is still the one seen earlier, and keeps per-share facts of that kind in
 * a text file. ReadFolderIdentity collects device, inode, file system id and birth time, leaving
 * facts it cannot get as unknown, and IsSameFolder compares two such records by the facts both
 * have. CShareRootsStore holds the records in a map: Load fills it through Parse, Save writes it
 * through Serialize, and the two must agree on every line kind. Set and Forget change memory only
 * until Save. m_mutex guards the map; m_saveMutex, taken before it, orders the writes.
 */
#include "shares/share_roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/password_code_page.h"
#include "crypto/file_naming.h"
#include "platform/file_system.h"
#include "platform/own_files.h"

namespace quorvane {
namespace {

constexpr const char* kFileName = "share-roots.state";
constexpr std::string_view kHeader = "quorvane-share-roots";
constexpr int kVersion = 1;

// These words are part of the file format and must match ParseSide exactly; a line with another
// word counts as damaged.
const char* SideName(ShareSide side) { return side == ShareSide::Working ? "working" : "exchange"; }

std::optional<ShareSide> ParseSide(std::string_view word) {
    if (word == "working") return ShareSide::Working;
    if (word == "exchange") return ShareSide::Exchange;
    return std::nullopt;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view word) {
    Number value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be the number: "12x" stops before its end and is refused, as is a value
    // too large for Number.
    if (error != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
}

// Splits off the next space-separated word of `rest`.
std::string_view NextWord(std::string_view& rest) {
    // Without a space the whole of `rest` is the word and `rest` becomes empty, so further calls
    // give empty words, which ParseNumber and ParseSide refuse. Two spaces in a row give an empty
    // word between them.
    const auto space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

// A path on one line: backslash, line feed and carriage return escaped.
std::string EscapePath(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> UnescapePath(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // A backslash must be followed by one of the three known letters; at the end of the text
        // it makes the whole path unreadable.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// File systems that number their inodes anew at each mount: an inode there names no folder for long.
bool RenumbersInodes(std::uint64_t type) {
    constexpr std::uint64_t kMsdos = 0x4d44;
    constexpr std::uint64_t kExfat = 0x2011BAB0;
    return type == kMsdos || type == kExfat;
}

// f_fsid as one number; 0 where it only repeats the device number (FAT, FUSE and others take it
// from the device node, which tells no disk from another).
std::uint64_t OwnFileSystemId(const struct statfs& fs, unsigned major, unsigned minor) {
    std::uint32_t halves[2];
    static_assert(sizeof(halves) == sizeof(fs.f_fsid));
    std::memcpy(halves, &fs.f_fsid, sizeof(halves));
    const std::uint64_t id = halves[0] | (static_cast<std::uint64_t>(halves[1]) << 32);
    // The kernel's encodings of a device number (new_encode_dev, and the old 16-bit one).
    const std::uint64_t encoded = (minor & 0xffu) | (static_cast<std::uint64_t>(major) << 8) |
                                  (static_cast<std::uint64_t>(minor & ~0xffu) << 12);
    const std::uint64_t old = (static_cast<std::uint64_t>(major) << 8) | (minor & 0xffu);
    // Example: major 8, minor 300 (0x12c) encodes as 0x2c + 0x800 + 0x100000 = 0x10082c, and as
    // 0x82c in the old form; an id equal to either is reported as 0, so that IsSameFolder does not
    // take it for the disk's own.
    if (id == encoded || id == old || id == makedev(major, minor)) return 0;
    return id;
}

// "FSID SECONDS NANOSECONDS" of a "disk" line into `identity` ("- -": no birth time known).
bool ReadDiskFacts(std::string_view line, FolderIdentity& identity) {
    const auto fileSystem = ParseNumber<std::uint64_t>(NextWord(line));
    const std::string_view seconds = NextWord(line);
    const std::string_view nanoseconds = NextWord(line);
    if (!fileSystem) return false;
    std::optional<BirthTime> birth;
    // Only both dashes together mean an unknown birth time; a single dash goes on to the number
    // parsing and fails there.
    if (seconds != "-" || nanoseconds != "-") {
        const auto s = ParseNumber<std::int64_t>(seconds);
        const auto ns = ParseNumber<std::uint32_t>(nanoseconds);
        if (!s || !ns || *ns >= 1'000'000'000u) return false;
        birth = BirthTime{*s, *ns};
    }
    // Assigned only after every field was read, so a bad line leaves the device and inode from the
    // "root" line usable.
    identity.fileSystem = *fileSystem;
    identity.birth = birth;
    return true;
}

}  // namespace

std::optional<FolderIdentity> ReadFolderIdentityOf(int folderFd) {
    struct statx st {};
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself. stx_mask tells which
    // fields the file system really filled in, so a missing birth time stays unknown instead of
    // becoming 1970.
    if (::statx(folderFd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_TYPE) == 0 || !S_ISDIR(st.stx_mode))
        return std::nullopt;
    FolderIdentity identity;
    identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    identity.inode = st.stx_ino;
    if ((st.stx_mask & STATX_BTIME) != 0)
        identity.birth = BirthTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
    struct statfs fs {};
    // When this fails the file system id stays 0, and IsSameFolder falls back to the device
    // number.
    if (::fstatfs(folderFd, &fs) == 0) {
        identity.fileSystem = OwnFileSystemId(fs, st.stx_dev_major, st.stx_dev_minor);
        // The inode is dropped only when a birth time can stand in for it; with neither,
        // IsSameFolder would refuse the folder even against itself.
        if (RenumbersInodes(static_cast<std::uint64_t>(fs.f_type)) && identity.birth) identity.inode = 0;
    }
    return identity;
}

std::optional<FolderIdentity> ReadFolderIdentity(const std::string& path) {
    // O_PATH needs no read permission on the folder itself, so a folder that cannot be listed can
    // still be identified.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto identity = ReadFolderIdentityOf(fd);
    ::close(fd);
    return identity;
}

bool IsSameFolder(const FolderIdentity& remembered, const FolderIdentity& current) {
    // Example: file system ids 55 and 77 mean different folders even when device and inode agree,
    // while 0 and 77 leave the decision to the device numbers.
    const bool sameFileSystem = remembered.fileSystem != 0 && current.fileSystem != 0
                                    ? remembered.fileSystem == current.fileSystem
                                    : remembered.device == current.device;
    // An unknown fact matches anything, so this is no equivalence: two different folders can both
    // match an old record that lacks a birth time. Use operator== to ask whether two records hold
    // the same facts.
    const bool sameInode = remembered.inode == 0 || current.inode == 0 || remembered.inode == current.inode;
    const bool sameBirth = !remembered.birth || !current.birth || *remembered.birth == *current.birth;
    // Neither inode nor birth time known on both sides: nothing tells the folder, so it is not taken.
    const bool folderKnown = (remembered.inode != 0 && current.inode != 0) || (remembered.birth && current.birth);
    return sameFileSystem && sameInode && sameBirth && folderKnown;
}

bool RootLooksEmpty(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The cloud client's own files (a Syncthing folder keeps its ".stfolder") are no content.
        if (name == "." || name == ".." || IsLeftOutByWalks(name)) continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    return empty;
}

CShareRootsStore::CShareRootsStore(std::string path) : m_path(std::move(path)) {}

std::optional<std::string> CShareRootsStore::DefaultPath() {
    auto folder = core::GetAppDataFolder();
    if (!folder) return std::nullopt;
    return platform::JoinPath(*folder, kFileName);
}

bool CShareRootsStore::Load() {
    std::lock_guard lock(m_mutex);
    // Cleared before anything can fail, so a file that cannot be read leaves an empty store, not
    // the earlier content.
    m_shares.clear();
    if (m_path.empty()) return true;
    // Never through a link, never a file that another user placed in the data folder.
    auto bytes = platform::ReadOwnFile(m_path);
    if (!bytes) {
        if (platform::PathExists(m_path)) {
            WriteLog(LogLevel::WARNING, "CShareRootsStore::Load cannot read %s (a link, or not a file of this user?)",
                     m_path);
            return false;
        }
        return true;
    }
    int skipped = 0;
    auto shares = Parse(*bytes, &skipped);
    if (!shares) {
        WriteLog(LogLevel::WARNING, "CShareRootsStore::Load %s is not a state file of share folders; ignored", m_path);
        return false;
    }
    // Taken over before the damaged lines are reported: a false result does not mean that the
    // store is empty.
    m_shares = std::move(*shares);
    if (skipped > 0) {
        WriteLog(LogLevel::WARNING, "CShareRootsStore::Load skipped %d damaged lines of %s", skipped, m_path);
        return false;
    }
    return true;
}

bool CShareRootsStore::Save() {
    // Held from the copy to the end of the write. Otherwise a thread with an older text could
    // write after one with a newer text and undo it on disk. m_mutex is released before the write,
    // so Get and Set do not wait for the disk.
    std::lock_guard saveLock(m_saveMutex);
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        if (m_path.empty()) return true;
        text = Serialize(m_shares);
    }
    if (platform::WriteFileAtomically(m_path, text, 0600)) return true;
    WriteLog(LogLevel::ERROR, "CShareRootsStore::Save cannot write %s", m_path);
    return false;
}

std::optional<ShareRoots> CShareRootsStore::Get(int id) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_shares.find(id);
    if (it == m_shares.end()) return std::nullopt;
    return it->second;
}

void CShareRootsStore::Set(int id, ShareRoots roots) {
    std::lock_guard lock(m_mutex);
    m_shares[id] = std::move(roots);
}

void CShareRootsStore::Forget(int id) {
    std::lock_guard lock(m_mutex);
    m_shares.erase(id);
}

bool CShareRootsStore::SetAndSave(int id, ShareRoots roots) {
    // m_mutex is not held across these calls, as each of them locks it itself and a std::mutex
    // cannot be locked twice by one thread.
    const auto previous = Get(id);
    Set(id, std::move(roots));
    if (Save()) return true;
    if (previous) {
        Set(id, *previous);
    } else {
        Forget(id);
    }
    return false;
}

// A share with nothing but default values gets no line, so after a Load it is unknown to Get. The
// map's order makes equal content give equal text.
std::string CShareRootsStore::Serialize(const std::map<int, ShareRoots>& shares) {
    std::string out = std::string(kHeader) + " " + std::to_string(kVersion) + "\n";
    for (const auto& [id, roots] : shares) {
        for (ShareSide side : {ShareSide::Working, ShareSide::Exchange}) {
            const RootState& root = roots.Side(side);
            // The "root" line must come before its "disk" line, since Parse adds the disk facts to
            // an identity that already exists. Share 7 with device 2049, inode 2 and no further
            // facts gives "root 7 working 2049 2 0" and "disk 7 working 0 - -".
            if (root.identity) {
                out += "root " + std::to_string(id) + " " + SideName(side) + " " +
                       std::to_string(root.identity->device) + " " + std::to_string(root.identity->inode) + " " +
                       (root.emptyAccepted ? "1" : "0") + "\n";
                // A line of its own, which readers of the first version skip.
                const auto& birth = root.identity->birth;
                out += "disk " + std::to_string(id) + " " + SideName(side) + " " +
                       std::to_string(root.identity->fileSystem) + " " +
                       (birth ? std::to_string(birth->seconds) + " " + std::to_string(birth->nanoseconds) : "- -") +
                       "\n";
            }
            for (const auto& mount : root.mounts)
                out += "mount " + std::to_string(id) + " " + SideName(side) + " " + EscapePath(mount) + "\n";
        }
        if (roots.reencryptionOwed) out += "reencrypt " + std::to_string(id) + "\n";
        if (roots.holdEveryDeletion) out += "holddeletions " + std::to_string(id) + "\n";
        if (roots.passwordCodePage != 0)
            out += "codepage " + std::to_string(id) + " " + std::to_string(roots.passwordCodePage) + "\n";
    }
    return out;
}

std::optional<std::map<int, ShareRoots>> CShareRootsStore::Parse(std::string_view text, int* skipped) {
    int bad = 0;
    const auto firstEnd = text.find('\n');
    std::string_view header = text.substr(0, firstEnd);
    // The version must be a number, but its value is not compared, so files of later versions are
    // read as far as their lines are known. An empty file has no header and is refused.
    if (NextWord(header) != kHeader || !ParseNumber<int>(NextWord(header))) return std::nullopt;
    std::map<int, ShareRoots> shares;
    std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : text.substr(firstEnd + 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without its line feed was cut off while written by someone else: not trusted.
        if (end == std::string_view::npos) {
            // A cut line can still look whole: "reencrypt 12" cut to "reencrypt 1" would mark
            // another share.
            ++bad;
            break;
        }
        rest = rest.substr(end + 1);
        if (line.empty()) continue;
        const std::string_view kind = NextWord(line);
        if (kind == "reencrypt" || kind == "holddeletions") {
            const auto id = ParseNumber<int>(NextWord(line));
            if (!id) {
                ++bad;
                continue;
            }
            (kind == "reencrypt" ? shares[*id].reencryptionOwed : shares[*id].holdEveryDeletion) = true;
            continue;
        }
        if (kind == "codepage") {
            const auto id = ParseNumber<int>(NextWord(line));
            const auto codePage = ParseNumber<int>(line);
            // Checked before shares[*id] is touched, because operator[] would create a share for a
            // bad line.
            if (!id || !codePage || !core::IsKnownPasswordCodePage(*codePage)) {
                ++bad;
                continue;
            }
            shares[*id].passwordCodePage = *codePage;
            continue;
        }
        // Not counted as damage, so Load still succeeds. The line is not kept either: the next
        // Save writes the file without it.
        if (kind != "root" && kind != "mount" && kind != "disk") continue;  // a later version's fact
        const auto id = ParseNumber<int>(NextWord(line));
        const auto side = ParseSide(NextWord(line));
        if (!id || !side) {
            ++bad;
            continue;
        }
        if (kind == "root") {
            const auto device = ParseNumber<std::uint64_t>(NextWord(line));
            const auto inode = ParseNumber<std::uint64_t>(NextWord(line));
            const std::string_view accepted = NextWord(line);
            if (!device || !inode || (accepted != "0" && accepted != "1")) {
                ++bad;
                continue;
            }
            RootState& root = shares[*id].Side(*side);
            // Replaces the identity as a whole, with file system and birth time unknown until a
            // "disk" line follows. If a root is given twice, the later line wins and the earlier
            // disk facts are gone.
            root.identity = FolderIdentity{*device, *inode};
            root.emptyAccepted = accepted == "1";
        } else if (kind == "disk") {
            auto& identity = shares[*id].Side(*side).identity;
            if (!identity || !ReadDiskFacts(line, *identity)) ++bad;
        } else {
            // Takes all that is left of the line, so a path with spaces stays in one piece.
            auto path = UnescapePath(line);
            if (!path || path->empty()) {
                ++bad;
                continue;
            }
            auto& mounts = shares[*id].Side(*side).mounts;
            // Inserting at the upper bound keeps the list sorted whatever the order in the file;
            // repeated paths are kept side by side. std::move is only a cast here, so the search
            // still reads the path before insert takes it.
            mounts.insert(std::upper_bound(mounts.begin(), mounts.end(), *path), std::move(*path));
        }
    }
    // Not reached when the header is refused, so the caller has to set its counter beforehand, as
    // Load does.
    if (skipped != nullptr) *skipped = bad;
    return shares;
}

}  // namespace quorvane
