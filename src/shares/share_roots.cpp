#include "shares/share_roots.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>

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
    if (error != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
}

// Splits off the next space-separated word of `rest`.
std::string_view NextWord(std::string_view& rest) {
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

// A mount point as /proc/self/mountinfo writes it: space, tab, line feed and backslash as \ooo.
std::string DecodeMountInfoPath(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string CanonicalFolder(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

}  // namespace

std::optional<FolderIdentity> ReadFolderIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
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

std::vector<std::string> MountPointsBelow(const std::string& root, const std::optional<std::string>& mountInfo) {
    std::vector<std::string> found;
    const std::optional<std::string> table = mountInfo ? mountInfo : platform::ReadWholeFile("/proc/self/mountinfo");
    if (!table) return found;
    std::string prefix = mountInfo ? root : CanonicalFolder(root);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    prefix.push_back('/');
    std::string_view rest(*table);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // id, parent id, major:minor, root within the file system, mount point, ...
        for (int field = 0; field < 4 && !line.empty(); ++field) (void)NextWord(line);
        const std::string mountPoint = DecodeMountInfoPath(NextWord(line));
        if (mountPoint.size() > prefix.size() && mountPoint.starts_with(prefix))
            found.push_back(mountPoint.substr(prefix.size()));
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

CShareRootsStore::CShareRootsStore(std::string path) : m_path(std::move(path)) {}

std::optional<std::string> CShareRootsStore::DefaultPath() {
    auto folder = core::GetAppDataFolder();
    if (!folder) return std::nullopt;
    return platform::JoinPath(*folder, kFileName);
}

bool CShareRootsStore::Load() {
    std::lock_guard lock(m_mutex);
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
    m_shares = std::move(*shares);
    if (skipped > 0) {
        WriteLog(LogLevel::WARNING, "CShareRootsStore::Load skipped %d damaged lines of %s", skipped, m_path);
        return false;
    }
    return true;
}

bool CShareRootsStore::Save() {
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

std::string CShareRootsStore::Serialize(const std::map<int, ShareRoots>& shares) {
    std::string out = std::string(kHeader) + " " + std::to_string(kVersion) + "\n";
    for (const auto& [id, roots] : shares) {
        for (ShareSide side : {ShareSide::Working, ShareSide::Exchange}) {
            const RootState& root = roots.Side(side);
            if (root.identity) {
                out += "root " + std::to_string(id) + " " + SideName(side) + " " +
                       std::to_string(root.identity->device) + " " + std::to_string(root.identity->inode) + " " +
                       (root.emptyAccepted ? "1" : "0") + "\n";
            }
            for (const auto& mount : root.mounts)
                out += "mount " + std::to_string(id) + " " + SideName(side) + " " + EscapePath(mount) + "\n";
        }
        if (roots.reencryptionOwed) out += "reencrypt " + std::to_string(id) + "\n";
        if (roots.passwordCodePage != 0)
            out += "codepage " + std::to_string(id) + " " + std::to_string(roots.passwordCodePage) + "\n";
    }
    return out;
}

std::optional<std::map<int, ShareRoots>> CShareRootsStore::Parse(std::string_view text, int* skipped) {
    int bad = 0;
    const auto firstEnd = text.find('\n');
    std::string_view header = text.substr(0, firstEnd);
    if (NextWord(header) != kHeader || !ParseNumber<int>(NextWord(header))) return std::nullopt;
    std::map<int, ShareRoots> shares;
    std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : text.substr(firstEnd + 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without its line feed was cut off while written by someone else: not trusted.
        if (end == std::string_view::npos) {
            ++bad;
            break;
        }
        rest = rest.substr(end + 1);
        if (line.empty()) continue;
        const std::string_view kind = NextWord(line);
        if (kind == "reencrypt") {
            const auto id = ParseNumber<int>(NextWord(line));
            if (!id) {
                ++bad;
                continue;
            }
            shares[*id].reencryptionOwed = true;
            continue;
        }
        if (kind == "codepage") {
            const auto id = ParseNumber<int>(NextWord(line));
            const auto codePage = ParseNumber<int>(line);
            if (!id || !codePage || !core::IsKnownPasswordCodePage(*codePage)) {
                ++bad;
                continue;
            }
            shares[*id].passwordCodePage = *codePage;
            continue;
        }
        if (kind != "root" && kind != "mount") continue;  // a later version's fact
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
            root.identity = FolderIdentity{*device, *inode};
            root.emptyAccepted = accepted == "1";
        } else {
            auto path = UnescapePath(line);
            if (!path || path->empty()) {
                ++bad;
                continue;
            }
            auto& mounts = shares[*id].Side(*side).mounts;
            mounts.insert(std::upper_bound(mounts.begin(), mounts.end(), *path), std::move(*path));
        }
    }
    if (skipped != nullptr) *skipped = bad;
    return shares;
}

}  // namespace quorvane
