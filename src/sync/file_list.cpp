#include "sync/file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/text.h"
#include "crypto/file_naming.h"
#include "platform/beneath.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "sync/little_endian.h"
#include "sync/outcome_journal.h"
#include "sync/state_file_reader.h"

namespace quorvane {

// A record and its links: the list order, the chain of records with the same key and the chain of
// records with the same exact name. Owned by the list.
struct CFilesList::Node {
    CFileInfo info;
    // For a pending or failed record: the version both folders held before (none for a file
    // they never agreed on). A Synced record is itself that version.
    std::optional<AgreedVersion> agreed;
    std::uint64_t seq = 0;
    Node* prev = nullptr;
    Node* next = nullptr;
    ChainLinks byKey;
    ChainLinks byName;
    ChainLinks byFolder;
};

namespace {

constexpr std::uint16_t kListMarker = 0xAA11;
constexpr std::uint16_t kListVersion = 1;
constexpr char kLineMarker = '*';
// Line marker, time, size, state, name length.
constexpr std::size_t kFixedRecordSize = 1 + 8 + 8 + 4 + 4;
// Placements kept per file until its outcome: a copy replaced by a newer one after its rename
// still counts, so more than the last one is kept.
constexpr std::size_t kMostUnsettledPlacements = 4;
// Writes are issued in pieces of about this size.
constexpr std::size_t kWriteChunk = 64 * 1024;

void AppendRecord(std::string& out, const CFileInfo& info) {
    // The fixed part goes out in one piece (a list holds up to millions of records). The name's
    // length goes before the name: its place is kept and filled in once the name is written.
    char fixed[kFixedRecordSize];
    fixed[0] = kLineMarker;
    StoreLE(fixed + 1, info.m_lastWriteTime, 8);
    StoreLE(fixed + 9, info.m_size, 8);
    StoreLE(fixed + 17, static_cast<std::uint32_t>(static_cast<std::int32_t>(info.m_state)), 4);
    StoreLE(fixed + 21, 0, 4);
    const std::size_t lengthAt = out.size() + 21;
    out.append(fixed, sizeof fixed);
    const auto units = static_cast<std::uint32_t>(core::AppendUtf16LE(out, info.m_name));
    PatchU32(out, lengthAt, units);
}

// A name as it can safely go into the log: bytes that are not UTF-8 are shown as \xNN.
std::string PrintableName(std::string_view name) {
    if (core::IsValidUtf8(name)) return std::string(name);
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        // One code point at a time: its length from the lead byte, kept when it decodes.
        std::size_t len = 1;
        const auto b0 = static_cast<unsigned char>(name[pos]);
        if (b0 >= 0xF0)
            len = 4;
        else if (b0 >= 0xE0)
            len = 3;
        else if (b0 >= 0xC0)
            len = 2;
        if (pos + len <= name.size() && core::IsValidUtf8(name.substr(pos, len))) {
            out.append(name.substr(pos, len));
            pos += len;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(b0));
            out.append(hex);
            ++pos;
        }
    }
    return out;
}

enum class ParseResult { Ok, Interrupted, Failed };

// Reads the records of a list file's bytes (header included) into `out`; logs what the list file's
// reader reports for each structural fault.
ParseResult ParseListBuffer(std::string_view data, const std::string& path, const IInterrupted* interrupter,
                            std::vector<CFileInfo>& out) {
    if (data.size() < 4 || GetLE(data, 0, 2) != kListMarker) {
        WriteLog(LogLevel::ERROR, "Error in the file structure - wrong marker for file: %s", path);
        return ParseResult::Failed;
    }
    const auto version = static_cast<int>(GetLE(data, 2, 2));
    if (version != kListVersion) {
        WriteLog(LogLevel::ERROR, "Error in the file structure - wrong version (%d) for file: %s", version, path);
        return ParseResult::Failed;
    }
    std::size_t pos = 4;
    while (pos < data.size()) {
        if (IsStopRequested(interrupter)) return ParseResult::Interrupted;
        if (data[pos] != kLineMarker) {
            WriteLog(LogLevel::ERROR, "Error in the file structure - wrong line marker for file: %s", path);
            return ParseResult::Failed;
        }
        if (data.size() - pos < kFixedRecordSize) {
            WriteLog(LogLevel::ERROR, "Error in the file structure - erro string length for file: %s", path);
            return ParseResult::Failed;
        }
        const std::uint64_t time = GetLE(data, pos + 1, 8);
        const std::uint64_t size = GetLE(data, pos + 9, 8);
        const auto state = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(data, pos + 17, 4)));
        const std::uint64_t nameBytes = 2 * GetLE(data, pos + 21, 4);
        const std::size_t nameStart = pos + kFixedRecordSize;
        if (data.size() - nameStart < nameBytes) {
            WriteLog(LogLevel::ERROR, "Error in the file structure - erro string length for file: %s", path);
            return ParseResult::Failed;
        }
        auto name = core::Utf16LEToUtf8(data.substr(nameStart, static_cast<std::size_t>(nameBytes)));
        if (!name) {
            WriteLog(LogLevel::ERROR, "Error in the file structure - invalid UTF-16 name for file: %s", path);
            return ParseResult::Failed;
        }
        out.emplace_back(std::move(*name), time, size, static_cast<FileState>(state));
        pos = nameStart + static_cast<std::size_t>(nameBytes);
    }
    return ParseResult::Ok;
}

}  // namespace

bool FolderWalkReport::IsUnderUnreadablePath(std::string_view name) const {
    if (unreadablePaths.empty()) return false;
    auto listed = [this](std::string_view path) {
        return std::binary_search(unreadablePaths.begin(), unreadablePaths.end(), path, std::less<>{});
    };
    if (listed("")) return true;  // the root itself
    // The name itself and each folder above it.
    for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        if (listed(name.substr(0, slash))) return true;
    }
    return listed(name);
}

CFilesList::CFilesList() = default;

CFilesList::~CFilesList() {
    std::lock_guard lock(m_lock);
    DeleteAllLocked();
}

std::optional<std::string> CFilesList::GetListFilePath(int id) {
    auto folder = core::GetAppDataFolder();
    if (!folder) return std::nullopt;
    return platform::JoinPath(*folder, std::to_string(id) + ".list");
}

std::size_t CFilesList::GetCount() const {
    std::lock_guard lock(m_lock);
    return m_count;
}

bool CFilesList::IsChanged() const {
    std::lock_guard lock(m_lock);
    return m_changed;
}

std::vector<CFileInfo> CFilesList::GetRecords() const {
    std::lock_guard lock(m_lock);
    std::vector<CFileInfo> out;
    out.reserve(m_count);
    for (const Node* n = m_head; n != nullptr; n = n->next) out.push_back(n->info);
    return out;
}

std::vector<CFileInfo> CFilesList::GetRecordsIn(const ScanScope& scope) const {
    if (scope.IsEverything()) return GetRecords();
    std::lock_guard lock(m_lock);
    std::vector<const Node*> nodes;
    auto collect = [&nodes](const Chain& chain) {
        for (const Node* n = chain.head; n != nullptr; n = n->byFolder.next) nodes.push_back(n);
    };
    for (const auto& folder : scope.ShallowFolders()) {
        if (auto it = m_byFolder.find(folder); it != m_byFolder.end()) collect(it->second);
    }
    // Folders with everything below them: one look at each folder of the list (not at each record).
    if (scope.ReadsWholeFolders()) {
        for (const auto& [folder, chain] : m_byFolder) {
            if (scope.CoversTree(folder)) collect(chain);
        }
    }
    std::sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) { return a->seq < b->seq; });
    std::vector<CFileInfo> out;
    out.reserve(nodes.size());
    for (const Node* n : nodes) out.push_back(n->info);
    return out;
}

void CFilesList::ForEach(const std::function<void(const CFileInfo&)>& visit) const {
    std::lock_guard lock(m_lock);
    for (const Node* n = m_head; n != nullptr; n = n->next) visit(n->info);
}

CFilesList::Node* CFilesList::FindLocked(std::string_view name) const {
    const std::size_t mark = FindEncryptedMark(name);
    if (mark == std::string_view::npos) {
        // Every record keyed by a name without ".encrypted" matches it: the name itself, or an
        // exchange name whose part before ".encrypted" is this name.
        auto it = m_byKey.find(name);
        return it == m_byKey.end() ? nullptr : it->second.head;
    }
    // A name with ".encrypted" matches only itself and its working name (the part before the mark).
    Node* exact = nullptr;
    Node* working = nullptr;
    if (auto it = m_byName.find(name); it != m_byName.end()) exact = it->second.head;
    if (auto it = m_byName.find(name.substr(0, mark)); it != m_byName.end()) working = it->second.head;
    if (exact == nullptr) return working;
    if (working == nullptr) return exact;
    return exact->seq < working->seq ? exact : working;
}

void CFilesList::AppendLocked(CFileInfo info) {
    auto* node = new Node;
    node->info = std::move(info);
    node->seq = m_nextSeq++;
    node->prev = m_tail;
    if (m_tail != nullptr)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;

    LinkAtTail(m_byKey[std::string(FileNameKey(node->info.m_name))], node, &Node::byKey);
    LinkAtTail(m_byName[node->info.m_name], node, &Node::byName);
    LinkAtTail(m_byFolder[std::string(FolderOfName(node->info.m_name))], node, &Node::byFolder);
    ++m_count;
}

void CFilesList::LinkAtTail(Chain& chain, Node* node, ChainLinks Node::*links) {
    (node->*links).prev = chain.tail;
    if (chain.tail != nullptr)
        (chain.tail->*links).next = node;
    else
        chain.head = node;
    chain.tail = node;
}

void CFilesList::UnlinkFrom(Index& index, std::string_view key, Node* node, ChainLinks Node::*links) {
    auto it = index.find(key);
    if (it == index.end()) return;
    Chain& chain = it->second;
    ChainLinks& own = node->*links;
    if (own.prev != nullptr)
        (own.prev->*links).next = own.next;
    else
        chain.head = own.next;
    if (own.next != nullptr)
        (own.next->*links).prev = own.prev;
    else
        chain.tail = own.prev;
    own = ChainLinks{};
    if (chain.head == nullptr) index.erase(it);
}

void CFilesList::UnlinkLocked(Node* node) {
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        m_head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        m_tail = node->prev;

    UnlinkFrom(m_byKey, FileNameKey(node->info.m_name), node, &Node::byKey);
    UnlinkFrom(m_byName, node->info.m_name, node, &Node::byName);
    UnlinkFrom(m_byFolder, FolderOfName(node->info.m_name), node, &Node::byFolder);
    node->prev = node->next = nullptr;
    --m_count;
}

void CFilesList::DeleteAllLocked() {
    Node* n = m_head;
    while (n != nullptr) {
        Node* next = n->next;
        delete n;
        n = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
    m_byKey.clear();
    m_byName.clear();
    m_byFolder.clear();
}

void CFilesList::MarkChangedLocked() {
    m_changed = true;
    ++m_generation;
}

void CFilesList::NoteStateChangeLocked(Node* node, FileState next) {
    if (next == FileState::Synced)
        node->agreed.reset();
    else if (node->info.m_state == FileState::Synced)
        node->agreed = AgreedVersion{node->info.m_lastWriteTime, node->info.m_size};
}

std::optional<std::uint64_t> CFilesList::AgreedTime(std::string_view name) const {
    std::lock_guard lock(m_lock);
    const Node* node = FindLocked(name);
    if (node == nullptr) return std::nullopt;
    if (node->info.m_state == FileState::Synced) return node->info.m_lastWriteTime;
    if (!node->agreed) return std::nullopt;
    return node->agreed->lastWriteTime;
}

bool CFilesList::NoteBackedUpVersion(std::string_view name, std::uint64_t lastWriteTime, std::uint64_t size) {
    std::lock_guard journalLock(m_journalMutex);
    std::string recordName;
    {
        std::lock_guard lock(m_lock);
        Node* node = FindLocked(name);
        if (node == nullptr ||
            (node->info.m_state != FileState::EncryptPending && node->info.m_state != FileState::DecryptPending))
            return false;
        node->agreed = AgreedVersion{lastWriteTime, size};
        MarkChangedLocked();
        recordName = node->info.m_name;
    }
    // The journal says what a list saved now would say of the record (its agreed version, in
    // agreement), in the kind of entry every reader of the journal knows: a run killed before the
    // copy ends starts from the backed-up version and does not back it up again. Like an outcome,
    // it stands over the copies of the file noted as placed before it.
    m_unsettledPlacements.erase(recordName);
    JournalEntry entry{CFileInfo(std::move(recordName), lastWriteTime, size, FileState::Synced), std::nullopt};
    if (m_journal) (void)m_journal->Append(entry);
    if (m_savingSince) m_savingSince->push_back(std::move(entry));
    return true;
}

bool CFilesList::RecordAgreedVersion(std::string_view name, std::uint64_t lastWriteTime) {
    std::lock_guard journalLock(m_journalMutex);
    CFileInfo agreed;
    {
        std::lock_guard lock(m_lock);
        Node* node = FindLocked(name);
        if (node == nullptr) return false;
        NoteStateChangeLocked(node, FileState::Synced);
        node->info.m_state = FileState::Synced;
        node->info.m_lastWriteTime = lastWriteTime;
        MarkChangedLocked();
        agreed = node->info;
    }
    m_unsettledPlacements.erase(agreed.m_name);
    JournalEntry entry{std::move(agreed), std::nullopt};
    if (m_journal) (void)m_journal->Append(entry);
    if (m_savingSince) m_savingSince->push_back(std::move(entry));
    return true;
}

void CFilesList::NotePlacing(std::string_view name, std::uint64_t lastWriteTime, JournalPlacement placement) {
    std::lock_guard journalLock(m_journalMutex);
    JournalEntry entry;
    {
        std::lock_guard lock(m_lock);
        const Node* node = FindLocked(name);
        if (node == nullptr) return;
        entry.info = CFileInfo(node->info.m_name, lastWriteTime, node->info.m_size, FileState::Synced);
    }
    entry.placement = std::move(placement);
    if (m_journal) (void)m_journal->Append(entry);
    // A file whose copies keep failing at their rename keeps only its latest few.
    auto& unsettled = m_unsettledPlacements[entry.info.m_name];
    if (unsettled.size() >= kMostUnsettledPlacements) unsettled.erase(unsettled.begin());
    unsettled.push_back(entry);
    if (m_savingSince) m_savingSince->push_back(std::move(entry));
}

std::unique_ptr<CFileInfo> CFilesList::FindFileInfo(std::string_view name, bool remove) {
    std::lock_guard lock(m_lock);
    Node* node = FindLocked(name);
    if (node == nullptr) return nullptr;
    if (!remove) return std::make_unique<CFileInfo>(node->info);
    UnlinkLocked(node);
    auto out = std::make_unique<CFileInfo>(std::move(node->info));
    delete node;
    return out;
}

void CFilesList::UpdateFileInfo(const CFileInfo& entry, FileState state) {
    std::lock_guard lock(m_lock);
    // Search and update under one lock: a scan that removes the record at the same time cannot
    // leave this update writing into a deleted record.
    if (Node* node = FindLocked(entry.m_name)) {
        NoteStateChangeLocked(node, state);
        node->info.m_lastWriteTime = entry.m_lastWriteTime;
        node->info.m_size = entry.m_size;
        node->info.m_state = state;
    } else {
        AppendLocked(CFileInfo(entry.m_name, entry.m_lastWriteTime, entry.m_size, state));
    }
    MarkChangedLocked();
}

bool CFilesList::SetFileState(std::string_view name, FileState state) {
    std::lock_guard lock(m_lock);
    Node* node = FindLocked(name);
    if (node == nullptr) return false;
    NoteStateChangeLocked(node, state);
    node->info.m_state = state;
    MarkChangedLocked();
    return true;
}

bool CFilesList::SetFileState(std::string_view name, FileState state, std::uint64_t lastWriteTime) {
    std::lock_guard lock(m_lock);
    Node* node = FindLocked(name);
    if (node == nullptr) return false;
    NoteStateChangeLocked(node, state);
    node->info.m_state = state;
    node->info.m_lastWriteTime = lastWriteTime;
    MarkChangedLocked();
    return true;
}

bool CFilesList::DropRecordUnlessPlacedCopy(std::string_view name, std::uint64_t device, std::uint64_t inode,
                                            std::uint64_t lastWriteTime) {
    // Under the journal's lock: a copy notes its placement before its rename and records its
    // outcome under this lock too, so a copy that found its destination taken sees either.
    std::lock_guard journalLock(m_journalMutex);
    std::lock_guard lock(m_lock);
    Node* node = FindLocked(name);
    if (node == nullptr) return false;
    if (const auto unsettled = m_unsettledPlacements.find(node->info.m_name);
        unsettled != m_unsettledPlacements.end()) {
        for (const auto& entry : unsettled->second)
            if (entry.placement->device == device && entry.placement->inode == inode) return false;
    }
    const bool synced = node->info.m_state == FileState::Synced;
    if ((synced && node->info.m_lastWriteTime == lastWriteTime) ||
        (!synced && node->agreed && node->agreed->lastWriteTime == lastWriteTime))
        return false;
    UnlinkLocked(node);
    delete node;
    MarkChangedLocked();
    return true;
}

bool CFilesList::RemoveFileInfo(std::string_view name) {
    std::lock_guard lock(m_lock);
    Node* node = FindLocked(name);
    if (node == nullptr) return false;
    UnlinkLocked(node);
    delete node;
    MarkChangedLocked();
    return true;
}

void CFilesList::AddFileInfo(CFileInfo info) {
    std::lock_guard lock(m_lock);
    AppendLocked(std::move(info));
    MarkChangedLocked();
}

void CFilesList::DeleteAll() {
    std::lock_guard lock(m_lock);
    DeleteAllLocked();
    MarkChangedLocked();
}

FolderWalkReport CFilesList::LastWalkReport() const {
    std::lock_guard lock(m_lock);
    return m_lastWalk;
}

bool CFilesList::ReadFolderTree(const std::string& root, const IInterrupted* interrupter, FolderWalkReport* reportOut) {
    FolderWalkReport report;
    std::vector<CFileInfo> found = WalkFolderTree(root, interrupter, report);
    const bool complete = report.complete;
    {
        std::lock_guard lock(m_lock);
        for (auto& info : found) AppendLocked(std::move(info));
        MarkChangedLocked();
        m_lastWalk = report;
    }
    if (reportOut != nullptr) *reportOut = std::move(report);
    return complete;
}

std::vector<CFileInfo> CFilesList::WalkFolderTree(const std::string& root, const IInterrupted* interrupter,
                                                  FolderWalkReport& report) {
    return WalkFolderTree(root, interrupter, report, ScanScope::Everything());
}

std::vector<CFileInfo> CFilesList::WalkFolderTree(const std::string& root, const IInterrupted* interrupter,
                                                  FolderWalkReport& report, const ScanScope& scope) {
    report = FolderWalkReport();
    std::vector<CFileInfo> found;

    struct Frame {
        DIR* dir;
        std::string relative;
        bool deep;  // its subfolders are walked too
    };
    std::vector<Frame> stack;
    auto fullPath = [&root](const std::string& relative) {
        return relative.empty() ? root : platform::JoinPath(root, relative);
    };
    auto unreadable = [&](const std::string& relative, int error) {
        WriteLog(LogLevel::WARNING, "CFilesList::ReadFolderTree cannot read %s: %s", PrintableName(fullPath(relative)),
                 std::strerror(error));
        report.unreadablePaths.push_back(relative);
    };
    // Starts walking a folder opened as `fd` (taken over).
    auto push = [&](int fd, std::string relative, bool deep) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int error = errno;
            ::close(fd);
            unreadable(relative, error);
            return;
        }
        if (!relative.empty() && deep) report.folders.push_back(relative);
        stack.push_back(Frame{dir, std::move(relative), deep});
    };
    // Opens a folder (relative to `parentFd`, never through a symbolic link below the root) for the walk.
    auto enter = [&](int parentFd, const char* name, std::string relative) {
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parentFd == AT_FDCWD ? 0 : O_NOFOLLOW);
        const int fd = ::openat(parentFd, name, flags);
        if (fd < 0) {
            if (errno == ENOENT && parentFd != AT_FDCWD) return;  // removed since it was listed: gone
            unreadable(relative, errno);
            return;
        }
        push(fd, std::move(relative), true);
    };
    // Opens a folder of the scope below the root, never through a link. It holds what the whole
    // walk finds there: nothing when it is not there (or is not a folder any more), when it is
    // reached through a link (reported as a link, as the whole walk reports the link it meets), or
    // when the whole walk never enters it.
    auto enterScoped = [&](int rootFd, const std::string& relative, bool deep) {
        if (IsOutsideWalks(relative)) return;
        platform::UniqueFd fd = relative.empty()
                                    ? platform::UniqueFd(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                                    : platform::OpenBeneath(rootFd, relative, O_RDONLY | O_DIRECTORY);
        if (!fd) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) return;
            if (platform::CrossesLink(error)) {
                report.links.push_back(relative);
                return;
            }
            unreadable(relative, error);
            return;
        }
        push(fd.Release(), relative, deep);
    };

    // Reads the folders on the stack to their end.
    auto walk = [&] {
        while (!stack.empty() && !report.interrupted) {
            if (IsStopRequested(interrupter)) {
                report.interrupted = true;
                break;
            }
            DIR* dir = stack.back().dir;
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) unreadable(stack.back().relative, errno);
                ::closedir(dir);
                stack.pop_back();
                continue;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            const bool deep = stack.back().deep;
            const std::string& parent = stack.back().relative;
            std::string relative = parent.empty() ? std::string(name) : parent + "/" + std::string(name);
            if (!core::IsValidUtf8(name)) {
                WriteLog(LogLevel::WARNING, "CFilesList::ReadFolderTree left out a name that is not valid UTF-8: %s",
                         PrintableName(fullPath(relative)));
                report.invalidNames.push_back(std::move(relative));
                continue;
            }
            const unsigned char type = entry->d_type;
            if (type == DT_LNK) {
                report.links.push_back(std::move(relative));
                continue;
            }
            // The cloud client's own files and folders: left alone on both sides, never descended into.
            if (IsOutsideWalks(name)) continue;
            const int parentFd = ::dirfd(dir);
            const bool encryptedName = name.ends_with(kEncryptedSuffix);
            if (type == DT_DIR) {
                if (encryptedName) report.nonFilesAtEncryptedNames.push_back(relative);
                if (deep) enter(parentFd, entry->d_name, std::move(relative));
                continue;
            }
            if (type == DT_REG && platform::IsTemporaryName(name)) {
                // What a killed run left half written is removed; a live writer's file is skipped.
                if (platform::IsStaleTemporaryName(name)) ::unlinkat(parentFd, entry->d_name, 0);
                continue;
            }
            if (type == DT_REG && IsLeftOutByWalks(name)) continue;
            struct stat st {};
            if (::fstatat(parentFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) unreadable(relative, errno);  // ENOENT: deleted since it was listed
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (encryptedName) report.nonFilesAtEncryptedNames.push_back(relative);
                if (deep) enter(parentFd, entry->d_name, std::move(relative));
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                report.links.push_back(std::move(relative));
                continue;
            }
            // Links are neither listed nor followed; devices, pipes and sockets are not share content.
            if (!S_ISREG(st.st_mode)) {
                if (encryptedName) report.nonFilesAtEncryptedNames.push_back(std::move(relative));
                continue;
            }
            if (platform::IsTemporaryName(name)) {
                if (platform::IsStaleTemporaryName(name)) ::unlinkat(parentFd, entry->d_name, 0);
                continue;
            }
            if (IsLeftOutByWalks(name)) continue;
            found.emplace_back(std::move(relative), platform::ToFileTime(st.st_mtim),
                               static_cast<std::uint64_t>(st.st_size), FileState::Unknown);
        }
    };

    if (IsStopRequested(interrupter)) {
        report.interrupted = true;
    } else if (scope.IsEverything()) {
        enter(AT_FDCWD, root.c_str(), std::string());
        walk();
    } else {
        const platform::UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd) {
            unreadable(std::string(), errno);
        } else {
            for (const auto& folder : scope.DeepFolders()) {
                enterScoped(rootFd.Get(), folder, true);
                walk();
            }
            for (const auto& folder : scope.ShallowFolders()) {
                enterScoped(rootFd.Get(), folder, false);
                walk();
            }
        }
    }
    for (auto& frame : stack) ::closedir(frame.dir);

    std::sort(report.unreadablePaths.begin(), report.unreadablePaths.end());
    report.complete = !report.interrupted && report.unreadablePaths.empty();
    return found;
}

bool CFilesList::LastSaveFailed() const {
    std::lock_guard lock(m_lock);
    return m_lastSaveFailed;
}

bool CFilesList::SaveList(int id, const std::function<bool()>& beforeWrite) {
    const bool saved = WriteListFile(id, beforeWrite);
    std::lock_guard lock(m_lock);
    m_lastSaveFailed = !saved;
    return saved;
}

bool CFilesList::WriteListFile(int id, const std::function<bool()>& beforeWrite) {
    std::lock_guard saveLock(m_saveMutex);
    {
        std::lock_guard lock(m_lock);
        if (m_loadFailed) {
            // The file may hold every record of the share; an empty list written over it would lose them.
            WriteLog(LogLevel::ERROR,
                     "CFilesList::SaveList refuses to replace the list of pair %d, which could not be read", id);
            return false;
        }
        if (!m_changed) return true;
    }
    auto path = GetListFilePath(id);
    if (!path) {
        WriteLog(LogLevel::ERROR, "CFilesList::SaveList cannot get app data folder");
        return false;
    }
    std::string records;
    std::uint64_t generation = 0;
    {
        // The records are copied out under the lock; the slow part (writing and flushing) runs
        // without it, so tasks setting states are not held up by the disk. Outcomes recorded from
        // here on are not in this copy: they go into the journal that follows the new list.
        std::lock_guard journalLock(m_journalMutex);
        std::lock_guard lock(m_lock);
        generation = m_generation;
        // Room for the whole list at once (a record's fixed part and its name in UTF-16, mostly).
        records.reserve(std::max(m_lastSavedBytes, m_count * (kFixedRecordSize + 64)) + 4096);
        for (const Node* n = m_head; n != nullptr; n = n->next) AppendAgreedRecord(records, *n);
        m_lastSavedBytes = records.size();
        m_savingSince.emplace();
        // A copy noted before this copy of the records and settled after it is in neither the new
        // list nor the journal that will follow it: the note goes on into that journal. A file no
        // longer listed has nothing left to settle.
        std::erase_if(m_unsettledPlacements, [this](const auto& item) {
            if (FindLocked(item.first) == nullptr) return true;
            m_savingSince->insert(m_savingSince->end(), item.second.begin(), item.second.end());
            return false;
        });
    }
    bool ok = !beforeWrite || beforeWrite();
    // Written to a temporary file that replaces the old list only once complete and flushed: a
    // failure (full disk, crash) leaves the previous list as it was.
    platform::AtomicFileWriter writer(*path, 0600);
    ok = ok && writer.Open();
    if (ok) {
        std::string header;
        PutU16(header, kListMarker);
        PutU16(header, kListVersion);
        ok = writer.Write(header);
        for (std::size_t pos = 0; ok && pos < records.size(); pos += kWriteChunk)
            ok = writer.Write(std::string_view(records).substr(pos, kWriteChunk));
        // Until its journal is restarted after it, the new list is continued by the current one:
        // a run ended in between replays that journal's outcomes onto the new list.
        ok = ok && writer.Commit([this](const struct stat& st) {
            std::lock_guard journalLock(m_journalMutex);
            if (m_journal)
                (void)m_journal->NoteReplacedBy(
                    {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
                     static_cast<std::uint64_t>(st.st_size)});
        });
    }
    RestartJournal(*path, ok);
    if (!ok) return false;
    std::lock_guard lock(m_lock);
    if (m_generation == generation) m_changed = false;
    return true;
}

void CFilesList::RestartJournal(const std::string& listPath, bool listReplaced) {
    std::lock_guard journalLock(m_journalMutex);
    std::vector<JournalEntry> since = m_savingSince ? std::move(*m_savingSince) : std::vector<JournalEntry>{};
    m_savingSince.reset();
    // A list that was not replaced is still the one the journal continues, outcomes since included.
    if (!listReplaced) return;
    if (!m_journal) m_journal = std::make_unique<OutcomeJournal>(OutcomeJournal::PathFor(listPath));
    const auto identity = OutcomeJournal::IdentityOf(listPath);
    // Without a new journal, outcomes stay in memory until the next save, as without a journal.
    if (identity) (void)m_journal->Restart(*identity, since);
}

void CFilesList::AppendAgreedRecord(std::string& out, const Node& node) {
    const FileState state = node.info.m_state;
    if (state == FileState::EncryptFailed || state == FileState::DecryptFailed) {
        // A failed copy keeps its state, and the version both sides held before it: read back, a
        // side that still holds that version is no edit to keep (the table copies the same way
        // whichever of the two versions the record holds).
        if (node.agreed)
            AppendRecord(out, CFileInfo(node.info.m_name, node.agreed->lastWriteTime, node.agreed->size, state));
        else
            AppendRecord(out, node.info);
        return;
    }
    if (state != FileState::EncryptPending && state != FileState::DecryptPending) {
        AppendRecord(out, node.info);
        return;
    }
    // A copy under way is not what the folders agreed on: a run that ends before it finishes must
    // meet the version both folders held before, or no record for a file they never agreed on.
    if (node.agreed)
        AppendRecord(out,
                     CFileInfo(node.info.m_name, node.agreed->lastWriteTime, node.agreed->size, FileState::Synced));
}

std::string CFilesList::SerializeRecords(const std::vector<CFileInfo>& records) {
    std::string out;
    PutU16(out, kListMarker);
    PutU16(out, kListVersion);
    for (const auto& info : records) AppendRecord(out, info);
    return out;
}

bool CFilesList::ParseRecords(std::string_view bytes, const std::string& path, const IInterrupted* interrupter,
                              std::vector<CFileInfo>& records) {
    return ParseListBuffer(bytes, path, interrupter, records) == ParseResult::Ok;
}

bool CFilesList::LoadList(int id, const IInterrupted* interrupter, const PlacementCheck& placed) {
    DeleteAll();
    {
        // What the journal read below holds replaces what this list noted before.
        std::lock_guard journalLock(m_journalMutex);
        m_unsettledPlacements.clear();
    }
    auto path = GetListFilePath(id);
    if (!path) {
        WriteLog(LogLevel::ERROR, "CFilesList::LoadList cannot get app data folder");
        return false;
    }
    std::string buffer;
    std::string problem;
    const StateFileRead read = ReadStateFile(*path, interrupter, buffer, &problem);
    // A missing list is the normal state of a new share.
    const bool missing = read == StateFileRead::CannotOpen;
    std::vector<CFileInfo> records;
    bool ok = read == StateFileRead::Ok;
    if (ok) {
        const ParseResult parsed = ParseListBuffer(buffer, *path, interrupter, records);
        ok = parsed == ParseResult::Ok;
        if (!ok) problem = parsed == ParseResult::Interrupted ? "interrupted" : "damaged";
    }
    {
        std::lock_guard lock(m_lock);
        DeleteAllLocked();
        if (ok) {
            for (auto& info : records) {
                const bool failed =
                    info.m_state == FileState::EncryptFailed || info.m_state == FileState::DecryptFailed;
                AppendLocked(std::move(info));
                // A failed record is saved with the version both sides held before (see
                // AppendAgreedRecord): read back, that version is what a retry may replace.
                if (failed) m_tail->agreed = AgreedVersion{m_tail->info.m_lastWriteTime, m_tail->info.m_size};
            }
            WriteLog(LogLevel::DEBUG, "List has been SUCCESSEFULLY loaded from file");
        } else if (!missing) {
            WriteLog(LogLevel::ERROR, "Error during .list file loading");
        }
        m_loadFailed = !ok && !missing;
        m_loadProblem = m_loadFailed ? std::move(problem) : std::string();
        // A share without a list file yet keeps the change of the clearing: its first clean scan
        // writes one.
        if (!missing) m_changed = false;
        ++m_generation;
    }
    // A list that could not be read keeps its journal as it is, for the read that succeeds.
    if (ok || missing) ReplayJournal(*path, placed);
    return ok;
}

bool CFilesList::LoadFailed() const {
    std::lock_guard lock(m_lock);
    return m_loadFailed;
}

std::string CFilesList::LoadProblem() const {
    std::lock_guard lock(m_lock);
    return m_loadProblem;
}

void CFilesList::ReplayJournal(const std::string& listPath, const PlacementCheck& placed) {
    const auto identity = OutcomeJournal::IdentityOf(listPath);
    const std::string journalPath = OutcomeJournal::PathFor(listPath);
    std::vector<JournalEntry> read;
    if (identity) read = OutcomeJournal::ReadEntries(journalPath, *identity);
    // A copy about to be placed counts only when no later entry tells an outcome of the file and
    // the file it placed is found at its place: the run ended between the rename and its outcome.
    // A later placement of the same file says nothing of this one's: a copy stopped by a newer one
    // after its rename, the newer one killed before its own, leaves the first copy in place.
    std::unordered_map<std::string, std::size_t> lastOutcomeOf;
    for (std::size_t i = 0; i < read.size(); ++i)
        if (!read[i].placement) lastOutcomeOf[read[i].info.m_name] = i;
    std::vector<JournalEntry> entries;
    for (std::size_t i = 0; i < read.size(); ++i) {
        JournalEntry& entry = read[i];
        if (entry.placement) {
            const auto outcome = lastOutcomeOf.find(entry.info.m_name);
            if (outcome != lastOutcomeOf.end() && outcome->second > i) continue;
            if (!placed || !placed(*entry.placement)) continue;
            entry.placement.reset();
        }
        entries.push_back(std::move(entry));
    }
    {
        std::lock_guard lock(m_lock);
        for (const auto& entry : entries) {
            if (Node* node = FindLocked(entry.info.m_name)) {
                NoteStateChangeLocked(node, entry.info.m_state);
                node->info.m_lastWriteTime = entry.info.m_lastWriteTime;
                node->info.m_size = entry.info.m_size;
                node->info.m_state = entry.info.m_state;
            } else {
                AppendLocked(entry.info);
            }
        }
        if (!entries.empty()) MarkChangedLocked();
    }
    if (!entries.empty())
        WriteLog(LogLevel::INFO, "%zu versions agreed on since the list %s was saved are taken from its journal",
                 entries.size(), listPath);
    std::lock_guard journalLock(m_journalMutex);
    if (!m_journal) m_journal = std::make_unique<OutcomeJournal>(journalPath);
    // The entries are kept in the journal until a save of the list holds them.
    if (identity) (void)m_journal->Restart(*identity, entries);
}

}  // namespace quorvane
