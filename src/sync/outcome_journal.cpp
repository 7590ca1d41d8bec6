#include "sync/outcome_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <fstream>

#include "core/log.h"
#include "platform/file_system.h"
#include "platform/own_files.h"
#include "sync/file_list.h"
#include "sync/little_endian.h"

namespace quorvane {
namespace {

constexpr std::string_view kMagic = "QRVJ";
constexpr std::uint16_t kJournalVersion = 1;
constexpr std::string_view kListSuffix = ".list";
constexpr std::string_view kJournalSuffix = ".journal";
// An entry: its length and checksum, then one record as the list file stores it.
constexpr std::size_t kEntryHead = 8;
// An entry of a copy about to be placed starts with this (a record starts with '*'), the side,
// device, inode and the path's length.
constexpr char kPlacementMark = 'P';
constexpr std::size_t kPlacementHead = 1 + 1 + 8 + 8 + 4;
// An entry noting the list that replaces the journal's own: the mark and that list's identity.
constexpr char kReplacedMark = 'R';
constexpr std::size_t kReplacedSize = 1 + 4 * 8;
// No record of a list comes near this; a larger length is damage.
constexpr std::uint32_t kLargestEntry = 1 << 20;

std::uint32_t Checksum(std::string_view bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return static_cast<std::uint32_t>(crc);
}

std::string HeaderStart(const std::string& boot) {
    std::string out(kMagic);
    PutU16(out, kJournalVersion);
    PutU16(out, static_cast<std::uint16_t>(boot.size()));
    out.append(boot);
    return out;
}

void PutIdentity(std::string& out, const OutcomeJournal::ListIdentity& list) {
    for (std::uint64_t v : {list.device, list.inode, list.modifiedNs, list.size}) PutU64(out, v);
}

OutcomeJournal::ListIdentity GetIdentity(std::string_view bytes, std::size_t at) {
    return {GetLE(bytes, at, 8), GetLE(bytes, at + 8, 8), GetLE(bytes, at + 16, 8), GetLE(bytes, at + 24, 8)};
}

std::string Header(const std::string& boot, const OutcomeJournal::ListIdentity& list) {
    std::string out = HeaderStart(boot);
    PutIdentity(out, list);
    return out;
}

// The list file's header, put before an entry's record so that the list's own reader reads it.
std::string ListHeader() { return CFilesList::SerializeRecords({}); }

}  // namespace

std::optional<OutcomeJournal::ListIdentity> OutcomeJournal::IdentityOf(const std::string& listPath) {
    struct stat st {};
    if (::lstat(listPath.c_str(), &st) != 0) {
        if (errno == ENOENT) return ListIdentity{};
        return std::nullopt;
    }
    ListIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.modifiedNs =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    id.size = static_cast<std::uint64_t>(st.st_size);
    return id;
}

std::string OutcomeJournal::PathFor(const std::string& listPath) {
    std::string_view stem(listPath);
    if (stem.ends_with(kListSuffix)) stem.remove_suffix(kListSuffix.size());
    return std::string(stem) + std::string(kJournalSuffix);
}

std::string OutcomeJournal::CurrentBoot() {
    static const std::string boot = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string id;
        if (!std::getline(in, id)) return std::string();
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id.size() <= 64 ? id : std::string();
    }();
    return boot;
}

std::vector<JournalEntry> OutcomeJournal::ReadEntries(const std::string& journalPath, const ListIdentity& list) {
    std::vector<JournalEntry> entries;
    const std::string boot = CurrentBoot();
    if (boot.empty()) return entries;
    const auto bytes = platform::ReadOwnFile(journalPath);
    if (!bytes) return entries;
    const std::string start = HeaderStart(boot);
    const std::size_t headerSize = start.size() + 4 * 8;
    if (bytes->size() < headerSize || std::string_view(*bytes).substr(0, start.size()) != start) {
        WriteLog(LogLevel::INFO, "The journal %s is of an earlier boot and is not used", journalPath);
        return entries;
    }
    bool continuesList = GetIdentity(*bytes, start.size()) == list;
    const std::string listHeader = ListHeader();
    std::string_view rest = std::string_view(*bytes).substr(headerSize);
    while (rest.size() >= kEntryHead) {
        const auto length = static_cast<std::uint32_t>(GetLE(rest, 0, 4));
        const auto checksum = static_cast<std::uint32_t>(GetLE(rest, 4, 4));
        if (length > kLargestEntry || rest.size() - kEntryHead < length) break;
        std::string_view record = rest.substr(kEntryHead, length);
        if (Checksum(record) != checksum) break;
        if (!record.empty() && record.front() == kReplacedMark) {
            if (record.size() != kReplacedSize) break;
            continuesList = continuesList || GetIdentity(record, 1) == list;
            rest.remove_prefix(kEntryHead + length);
            continue;
        }
        JournalEntry entry;
        if (!record.empty() && record.front() == kPlacementMark) {
            // The mark, the side, device and inode, the path's length and bytes, then the record.
            if (record.size() < kPlacementHead) break;
            JournalPlacement placement;
            placement.exchangeSide = record[1] != 0;
            placement.device = GetLE(record, 2, 8);
            placement.inode = GetLE(record, 10, 8);
            const auto pathLength = static_cast<std::size_t>(GetLE(record, 18, 4));
            if (record.size() - kPlacementHead < pathLength) break;
            placement.relative.assign(record.substr(kPlacementHead, pathLength));
            record.remove_prefix(kPlacementHead + pathLength);
            entry.placement = std::move(placement);
        }
        std::vector<CFileInfo> one;
        if (!CFilesList::ParseRecords(listHeader + std::string(record), journalPath, nullptr, one) || one.size() != 1)
            break;
        entry.info = std::move(one.front());
        entries.push_back(std::move(entry));
        rest.remove_prefix(kEntryHead + length);
    }
    if (!continuesList) {
        WriteLog(LogLevel::INFO, "The journal %s is of an earlier list and is not used", journalPath);
        return {};
    }
    if (!rest.empty())
        WriteLog(LogLevel::INFO, "The journal %s ends in an entry cut short; it is left out", journalPath);
    return entries;
}

OutcomeJournal::OutcomeJournal(std::string journalPath) : m_path(std::move(journalPath)) {}

OutcomeJournal::~OutcomeJournal() = default;

std::string OutcomeJournal::EncodeEntry(const JournalEntry& entry) {
    std::string record;
    if (entry.placement) {
        record.push_back(kPlacementMark);
        record.push_back(entry.placement->exchangeSide ? 1 : 0);
        PutU64(record, entry.placement->device);
        PutU64(record, entry.placement->inode);
        PutU32(record, static_cast<std::uint32_t>(entry.placement->relative.size()));
        record.append(entry.placement->relative);
    }
    // The record as the list file stores it, without the list's header.
    record.append(CFilesList::SerializeRecords({entry.info}).substr(4));
    return Frame(record);
}

std::string OutcomeJournal::Frame(const std::string& record) {
    std::string out;
    PutU32(out, static_cast<std::uint32_t>(record.size()));
    PutU32(out, Checksum(record));
    out.append(record);
    return out;
}

bool OutcomeJournal::Restart(const ListIdentity& list, const std::vector<JournalEntry>& entries) {
    std::lock_guard lock(m_mutex);
    m_fd.Reset();
    const std::string boot = CurrentBoot();
    if (boot.empty()) return false;
    std::string content = Header(boot, list);
    for (const auto& entry : entries) content.append(EncodeEntry(entry));
    // A journal that already says this (a start after a clean stop) is only opened: nothing is
    // written to the data folder that need not be.
    const auto present = platform::ReadOwnFile(m_path);
    if (!(present && *present == content) && !platform::WriteFileAtomically(m_path, content, 0600)) {
        // The journal stays as it was: it continues an older list, or holds what is in memory now.
        WriteLog(LogLevel::WARNING, "The journal %s cannot be written, error: %d", m_path, errno);
        return false;
    }
    m_fd = platform::UniqueFd(platform::OpenOwnFile(m_path, O_WRONLY | O_APPEND));
    return static_cast<bool>(m_fd);
}

bool OutcomeJournal::Append(const JournalEntry& entry) { return AppendBytes(EncodeEntry(entry)); }

bool OutcomeJournal::NoteReplacedBy(const ListIdentity& next) {
    std::string record(1, kReplacedMark);
    PutIdentity(record, next);
    return AppendBytes(Frame(record));
}

bool OutcomeJournal::AppendBytes(const std::string& bytes) {
    std::lock_guard lock(m_mutex);
    if (!m_fd) return false;
    // One write: a kill leaves the entry whole or cut short, and a cut entry fails its checksum.
    const ssize_t written = ::write(m_fd.Get(), bytes.data(), bytes.size());
    if (written == static_cast<ssize_t>(bytes.size())) return true;
    // A short write leaves a damaged tail that ends reading there: nothing more is appended.
    WriteLog(LogLevel::WARNING, "The journal %s cannot be written, error: %d", m_path, errno);
    m_fd.Reset();
    return false;
}

void OutcomeJournal::Remove() {
    std::lock_guard lock(m_mutex);
    m_fd.Reset();
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        WriteLog(LogLevel::WARNING, "The journal %s cannot be removed, error: %d", m_path, errno);
}

}  // namespace quorvane
