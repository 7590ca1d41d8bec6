#include "shares/pairs_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "core/app_data_folder.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "crypto/file_obj_encryption.h"
#include "platform/file_system.h"
#include "sync/state_file_reader.h"

#ifndef QUORVANE_LIST_PASSPHRASE_TEXT
#error "QUORVANE_LIST_PASSPHRASE_TEXT must be defined by the build"
#endif

namespace quorvane {
namespace {

constexpr const char* kFileName = "pairs.list";
constexpr const char* kListPassPhrase = QUORVANE_LIST_PASSPHRASE_TEXT;
static_assert(std::char_traits<char>::length(QUORVANE_LIST_PASSPHRASE_TEXT) == 22,
              "the list pass phrase has 22 characters");

constexpr std::uint16_t kMarker = 0xAA11;
constexpr std::uint16_t kVersion = 1;
constexpr unsigned char kRecordMarker = 0x2A;
constexpr int kPasswordMethod = 2;  // AES-256-CBC
constexpr std::size_t kBlockUnit = 32;
// Marker, id, reserved, two priorities, W.
constexpr std::size_t kFixedSize = 1 + 4 * 5;

void PutU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(std::string_view data, std::size_t pos) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[pos + static_cast<std::size_t>(i)]);
    return v;
}

std::int32_t GetI32(std::string_view data, std::size_t pos) { return static_cast<std::int32_t>(GetU32(data, pos)); }

void PutText(std::string& out, std::string_view utf8) {
    const std::string utf16 = core::Utf8ToUtf16LE(utf8);
    PutU32(out, static_cast<std::uint32_t>(utf16.size() / 2));
    out.append(utf16);
}

// One record's bytes; nullopt when the password block cannot be encrypted (never written in clear).
std::optional<std::string> SerializeRecord(const CPairsList::PairRecord& r) {
    std::string out;
    out.push_back(static_cast<char>(kRecordMarker));
    PutU32(out, static_cast<std::uint32_t>(r.id));
    PutU32(out, static_cast<std::uint32_t>(r.reserved));
    PutU32(out, static_cast<std::uint32_t>(r.scanPriority));
    PutU32(out, static_cast<std::uint32_t>(r.syncPriority));
    PutText(out, r.workingFolder);
    PutText(out, r.exchangeFolder);
    // The password, zero-filled up to the next multiple of 32 bytes, encrypted in place.
    const std::size_t blockSize = (r.password.size() + kBlockUnit - 1) / kBlockUnit * kBlockUnit;
    PutU32(out, static_cast<std::uint32_t>(blockSize));
    if (blockSize > 0) {
        std::string block(blockSize, '\0');
        std::memcpy(block.data(), r.password.data(), r.password.size());
        if (CFileObjEncryption::EncryptBuf(kPasswordMethod, reinterpret_cast<unsigned char*>(block.data()), blockSize,
                                           kListPassPhrase, nullptr) != kEncryptionSuccess) {
            return std::nullopt;
        }
        out.append(block);
    }
    if (r.shareName) PutText(out, *r.shareName);
    return out;
}

std::string Header() {
    std::string out;
    PutU16(out, kMarker);
    PutU16(out, kVersion);
    return out;
}

CPairsList::PairRecord RecordOf(const Pair& pair) {
    CPairsList::PairRecord r;
    r.id = pair.m_id;
    r.reserved = pair.m_reserved;
    r.scanPriority = pair.m_scanPriority;
    r.syncPriority = pair.m_syncPriority;
    r.workingFolder = pair.m_workingFolder;
    r.exchangeFolder = pair.m_exchangeFolder;
    r.password = pair.GetPassword();
    r.shareName = pair.m_shareName;  // always written in full
    return r;
}

// The shape of the record at `pos`: where its password block ends and where the next record may begin.
// A record of the first version ends at its block; a full record after its share name. When the byte
// after the block is the record marker both readings may be possible (a share name whose length has
// 0x2A as its lowest byte), and both are kept for the caller to decide.
struct RecordShape {
    enum Fault { None, WrongMarker, OutOfBounds } fault = None;
    std::size_t blockStart = 0;
    std::size_t blockEnd = 0;
    std::optional<std::size_t> fullEnd;  // the record read with a share name
    std::optional<std::size_t> v1End;    // the record read without one
};

RecordShape ScanRecord(std::string_view data, std::size_t pos) {
    RecordShape shape;
    const std::size_t size = data.size();
    if (static_cast<unsigned char>(data[pos]) != kRecordMarker) {
        shape.fault = RecordShape::WrongMarker;
        return shape;
    }
    auto fits = [size](std::size_t at, std::uint64_t length) { return at <= size && length <= size - at; };
    if (!fits(pos, kFixedSize)) {
        shape.fault = RecordShape::OutOfBounds;
        return shape;
    }
    std::size_t at = pos + 17;
    for (int text = 0; text < 2; ++text) {  // the working folder, then the exchange folder
        if (!fits(at, 4)) {
            shape.fault = RecordShape::OutOfBounds;
            return shape;
        }
        const std::uint64_t bytes = 2ULL * GetU32(data, at);
        at += 4;
        if (!fits(at, bytes)) {
            shape.fault = RecordShape::OutOfBounds;
            return shape;
        }
        at += static_cast<std::size_t>(bytes);
    }
    if (!fits(at, 4)) {
        shape.fault = RecordShape::OutOfBounds;
        return shape;
    }
    const std::uint32_t blockSize = GetU32(data, at);
    at += 4;
    if (blockSize % kBlockUnit != 0 || !fits(at, blockSize)) {
        shape.fault = RecordShape::OutOfBounds;
        return shape;
    }
    shape.blockStart = at;
    shape.blockEnd = at + blockSize;
    const std::size_t rest = size - shape.blockEnd;
    const bool markerFollows = rest > 0 && static_cast<unsigned char>(data[shape.blockEnd]) == kRecordMarker;
    if (rest < 4 || markerFollows) shape.v1End = shape.blockEnd;
    if (rest >= 4) {
        const std::uint64_t nameBytes = 2ULL * GetU32(data, shape.blockEnd);
        if (fits(shape.blockEnd + 4, nameBytes))
            shape.fullEnd = shape.blockEnd + 4 + static_cast<std::size_t>(nameBytes);
    }
    if (!shape.fullEnd && !shape.v1End) shape.fault = RecordShape::OutOfBounds;
    return shape;
}

// Decodes the record at `pos` whose shape is known, as a full record or one of the first version.
std::optional<CPairsList::PairRecord> DecodeRecord(std::string_view data, std::size_t pos, const RecordShape& shape,
                                                   bool full) {
    CPairsList::PairRecord r;
    r.id = GetI32(data, pos + 1);
    r.reserved = GetI32(data, pos + 5);
    r.scanPriority = GetI32(data, pos + 9);
    r.syncPriority = GetI32(data, pos + 13);
    std::size_t at = pos + 17;
    auto text = [&data, &at]() -> std::optional<std::string> {
        const std::size_t bytes = 2 * static_cast<std::size_t>(GetU32(data, at));
        auto out = core::Utf16LEToUtf8(data.substr(at + 4, bytes));
        at += 4 + bytes;
        return out;
    };
    auto working = text();
    auto exchange = text();
    if (!working || !exchange) return std::nullopt;
    // A folder with a zero character would name another folder (the part before it) in every
    // system call: such a record is damaged, not a share to act on.
    if (working->find('\0') != std::string::npos || exchange->find('\0') != std::string::npos) return std::nullopt;
    r.workingFolder = std::move(*working);
    r.exchangeFolder = std::move(*exchange);
    const std::size_t blockSize = shape.blockEnd - shape.blockStart;
    if (blockSize > 0) {
        std::string block(data.substr(shape.blockStart, blockSize));
        // Not checked: a different pass phrase gives a wrong password, not a rejected record.
        (void)CFileObjEncryption::DecryptBuf(kPasswordMethod, reinterpret_cast<unsigned char*>(block.data()), blockSize,
                                             kListPassPhrase, nullptr);
        r.password.assign(block.c_str());  // up to the first zero byte
    }
    if (full) {
        at = shape.blockEnd;
        auto name = text();
        if (!name) return std::nullopt;
        r.shareName = std::move(*name);
    } else {
        WriteLog(LogLevel::INFO, "CPair: Read pair file of v1");
    }
    return r;
}

}  // namespace

CPairsList::~CPairsList() { RemoveAllPairs(); }

const char* CPairsList::PassPhrase() { return kListPassPhrase; }

std::optional<std::string> CPairsList::GetFileName() {
    auto folder = core::GetAppDataFolder();
    if (!folder) {
        WriteLog(LogLevel::ERROR, "CPairsList::GetFileName cannot get app data folder");
        return std::nullopt;
    }
    return platform::JoinPath(*folder, kFileName);
}

std::optional<std::string> CPairsList::SerializeRecords(const std::vector<PairRecord>& records) {
    std::string out = Header();
    for (const auto& r : records) {
        auto bytes = SerializeRecord(r);
        if (!bytes) return std::nullopt;
        out.append(*bytes);
    }
    return out;
}

std::optional<std::vector<CPairsList::PairRecord>> CPairsList::ParseRecords(std::string_view data,
                                                                            const std::string& path,
                                                                            const IInterrupted* interrupter) {
    if (data.size() < 4 || GetU32(data, 0) != (kMarker | (static_cast<std::uint32_t>(kVersion) << 16))) {
        WriteLog(LogLevel::ERROR, "Error in the file structure - wrong marker or version for file: %s", path);
        return std::nullopt;
    }
    const std::size_t end = data.size();
    // Every position where a record may begin, with the shape found there. Each record has at most
    // two readings, and each position is scanned once, so the work stays linear in the records.
    std::map<std::size_t, RecordShape> shapes;
    std::vector<std::size_t> pending{4};
    while (!pending.empty()) {
        if (IsStopRequested(interrupter)) return std::nullopt;
        const std::size_t pos = pending.back();
        pending.pop_back();
        if (pos == end || shapes.count(pos) != 0) continue;
        const RecordShape& shape = shapes.emplace(pos, ScanRecord(data, pos)).first->second;
        if (shape.fullEnd) pending.push_back(*shape.fullEnd);
        if (shape.v1End) pending.push_back(*shape.v1End);
    }
    // Whether the rest of the file from each position reads as whole records (successors lie after).
    std::map<std::size_t, bool> readsToEnd;
    auto reads = [&](std::optional<std::size_t> next) { return next && (*next == end || readsToEnd[*next]); };
    for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) {
        const RecordShape& shape = it->second;
        readsToEnd[it->first] = shape.fault == RecordShape::None && (reads(shape.fullEnd) || reads(shape.v1End));
    }
    if (end > 4 && !readsToEnd[4]) {
        // Tell a wrong record marker met on the plain reading (first version when the marker follows).
        std::size_t pos = 4;
        while (pos != end) {
            const RecordShape& shape = shapes[pos];
            if (shape.fault == RecordShape::WrongMarker) {
                WriteLog(LogLevel::ERROR, "Error in the file structure - wrong line marker");
                break;
            }
            if (shape.fault != RecordShape::None) break;
            pos = shape.v1End ? *shape.v1End : *shape.fullEnd;
        }
        return std::nullopt;
    }
    std::vector<PairRecord> records;
    std::size_t pos = 4;
    while (pos != end) {
        if (IsStopRequested(interrupter)) return std::nullopt;
        const RecordShape& shape = shapes[pos];
        // A full record is preferred whenever the rest of the file then reads: so every file this
        // writer produces (which always writes full records) reads back as written.
        const bool full = reads(shape.fullEnd);
        auto record = DecodeRecord(data, pos, shape, full);
        if (!record) {
            WriteLog(LogLevel::ERROR, "Error in the file structure - a text is not valid in file: %s", path);
            return std::nullopt;
        }
        records.push_back(std::move(*record));
        pos = full ? *shape.fullEnd : *shape.v1End;
    }
    return records;
}

bool CPairsList::LoadList(const IInterrupted* interrupter) {
    RemoveAllPairs();
    auto path = GetFileName();
    if (!path) return false;
    std::string buffer;
    std::string problem;
    const StateFileRead read = ReadStateFile(*path, interrupter, buffer, &problem);
    if (read == StateFileRead::CannotOpen) {  // no file before the first share is created
        std::lock_guard lock(m_addDeleteMutex);
        m_loadFailed = false;
        m_loadProblem.clear();
        return false;
    }
    std::optional<std::vector<PairRecord>> records;
    if (read == StateFileRead::Ok) {
        records = ParseRecords(buffer, *path, interrupter);
        if (!records) problem = IsStopRequested(interrupter) ? "interrupted" : "damaged";
    }
    if (!records) {
        WriteLog(LogLevel::ERROR, "Error during %s file loading", kFileName);
        RemoveAllPairs();
        MarkLoadFailed(std::move(problem));
        return false;
    }
    {
        std::lock_guard lock(m_addDeleteMutex);
        m_loadFailed = false;
        m_loadProblem.clear();
    }
    for (auto& r : *records) {
        auto pair = std::make_shared<Pair>(r.id, r.reserved, r.scanPriority, r.syncPriority, std::move(r.workingFolder),
                                           std::move(r.exchangeFolder), std::move(r.password), std::move(r.shareName));
        // A missing folder does not reject the pair: it waits, suspended, for its folders to come back.
        if (!pair->IsAvailable()) pair->SetSuspended(true);
        AddTail(pair);
        pair->StartWatching();
    }
    WriteLog(LogLevel::DEBUG, "%s has been SUCCESSEFULLY loaded from file", kFileName);
    return true;
}

bool CPairsList::SaveList() {
    auto path = GetFileName();
    if (!path) return false;
    // The whole save holds the lock, so two saves cannot put an older list in place after a newer one.
    std::lock_guard lock(m_addDeleteMutex);
    if (m_loadFailed) {
        WriteLog(LogLevel::ERROR, "CPairsList::SaveList refuses to write %s: the stored list could not be read", *path);
        return false;
    }
    // A temporary file replaces the old list only once complete and flushed: a failed save (a full
    // disk, a crash) leaves the previous list intact. Mode 0600: the file holds the share passwords.
    platform::AtomicFileWriter writer(*path, 0600);
    if (!writer.Open()) return false;
    bool ok = writer.Write(Header());
    for (const auto& pair : m_pairs) {
        if (!ok) break;
        auto bytes = SerializeRecord(RecordOf(*pair));
        ok = bytes && writer.Write(*bytes);
    }
    return ok && writer.Commit();
}

bool CPairsList::LoadFailed() const {
    std::lock_guard lock(m_addDeleteMutex);
    return m_loadFailed;
}

std::string CPairsList::LoadProblem() const {
    std::lock_guard lock(m_addDeleteMutex);
    return m_loadProblem;
}

void CPairsList::MarkLoadFailed(std::string problem) {
    std::lock_guard lock(m_addDeleteMutex);
    m_loadFailed = true;
    m_loadProblem = std::move(problem);
}

void CPairsList::AcceptLoss() {
    std::lock_guard lock(m_addDeleteMutex);
    m_loadFailed = false;
    m_loadProblem.clear();
}

namespace {

std::optional<std::string> RefusalMarkerPath() {
    auto path = CPairsList::GetFileName();
    if (!path) return std::nullopt;
    return *path + ".refused";
}

}  // namespace

std::optional<CPairsList::Refusal> CPairsList::StandingRefusal() {
    auto marker = RefusalMarkerPath();
    if (!marker) return std::nullopt;
    std::string content;
    const StateFileRead read = ReadStateFile(*marker, nullptr, content);
    if (read == StateFileRead::CannotOpen) return std::nullopt;
    // A marker that cannot be read still stands: what it would say is only lost.
    Refusal refusal;
    if (read == StateFileRead::Ok) {
        const auto end = content.find('\n');
        refusal.keptFile = content.substr(0, end);
        if (end != std::string::npos) {
            refusal.problem = content.substr(end + 1);
            if (auto next = refusal.problem.find('\n'); next != std::string::npos) refusal.problem.resize(next);
        }
    }
    if (refusal.problem.empty()) refusal.problem = "unknown";
    return refusal;
}

CPairsList::Refusal CPairsList::RefuseDamagedFile(const std::string& problem) {
    Refusal refusal;
    refusal.problem = problem.empty() ? "damaged" : problem;
    auto path = GetFileName();
    auto marker = RefusalMarkerPath();
    if (!path || !marker) return refusal;
    // Kept aside, never copied: a file that cannot be read cannot be copied either, and a moved file
    // is the very one the user had.
    if (auto kept = KeepStateFileAside(*path, "unreadable")) refusal.keptFile = std::move(*kept);
    if (!platform::WriteFileAtomically(*marker, refusal.keptFile + "\n" + refusal.problem + "\n", 0600))
        WriteLog(LogLevel::ERROR, "Cannot write %s; the list of shares is refused for this run only", *marker);
    return refusal;
}

bool CPairsList::ClearRefusal() {
    auto marker = RefusalMarkerPath();
    if (!marker) return false;
    if (::unlink(marker->c_str()) == 0 || errno == ENOENT) return true;
    WriteLog(LogLevel::ERROR, "Cannot remove %s (%s)", *marker, std::strerror(errno));
    return false;
}

std::string CPairsList::RefusalText(const Refusal& refusal) {
    const std::string path = GetFileName().value_or(kFileName);
    const std::string where = refusal.keptFile.empty() ? "was left in place" : "was kept as " + refusal.keptFile;
    return core::FormatText(
        "The list of shares %s could not be read (%s) and %s; no share is synchronised and none can be added until "
        "you act: put a good copy back as %s and run `quorvane share restore`, or accept the loss with `quorvane "
        "share add --start-over ...` (the shares' files stay where they are)",
        path, refusal.problem, where, path);
}

CPairsList::RestoreResult CPairsList::RestoreRefusedList(std::string& text) {
    auto path = GetFileName();
    if (!path) {
        text = "the application data folder cannot be used";
        return RestoreResult::Failed;
    }
    const auto standing = StandingRefusal();
    std::string source = *path;
    std::string buffer;
    std::string problem;
    StateFileRead read = ReadStateFile(source, nullptr, buffer, &problem);
    if (read == StateFileRead::CannotOpen && standing && !standing->keptFile.empty()) {
        source = standing->keptFile;
        read = ReadStateFile(source, nullptr, buffer, &problem);
    }
    if (read == StateFileRead::CannotOpen) {
        if (!standing) {
            text = "there are no shares yet; nothing to restore";
            return RestoreResult::NothingToRestore;
        }
        text = "neither " + *path + " nor the kept file is there; put a good copy back as " + *path;
        return RestoreResult::Failed;
    }
    std::optional<std::vector<PairRecord>> records;
    if (read == StateFileRead::Ok) {
        records = ParseRecords(buffer, source, nullptr);
        if (!records) problem = "damaged";
    }
    if (!records) {
        if (!standing) {
            text = RefusalText(RefuseDamagedFile(problem));
            return RestoreResult::Failed;
        }
        text = source + " still cannot be read (" + problem + "); put a good copy back as " + *path +
               " and run `quorvane share restore` again";
        return RestoreResult::Failed;
    }
    const std::string count = std::to_string(records->size()) + (records->size() == 1 ? " share" : " shares");
    if (!standing) {
        text = "the list of shares " + *path + " reads well (" + count + "); nothing to restore";
        return RestoreResult::NothingToRestore;
    }
    // The kept file stays as it is: a copy of it goes back in place.
    if (source != *path && !platform::WriteFileAtomically(*path, buffer, 0600)) {
        text = "cannot write " + *path;
        return RestoreResult::Failed;
    }
    if (!ClearRefusal()) {
        text = "cannot remove the refusal's marker beside " + *path;
        return RestoreResult::Failed;
    }
    WriteLog(LogLevel::INFO, "The list of shares was restored from %s", source);
    text = "the list of shares was read from " + source + ": " + count;
    return RestoreResult::Restored;
}

void CPairsList::RemoveAllPairs() {
    std::vector<std::shared_ptr<Pair>> removed;
    {
        std::lock_guard lock(m_addDeleteMutex);
        removed.swap(m_pairs);
    }
    // Pairs that threads still hold stay valid, but no longer watch their folders.
    for (auto& pair : removed) pair->StopChangeWathcing();
}

void CPairsList::AddTail(std::shared_ptr<Pair> pair) {
    std::lock_guard lock(m_addDeleteMutex);
    m_pairs.push_back(std::move(pair));
}

std::shared_ptr<Pair> CPairsList::RemoveAt(std::size_t index) {
    std::lock_guard lock(m_addDeleteMutex);
    if (index >= m_pairs.size()) return nullptr;
    auto pair = std::move(m_pairs[index]);
    m_pairs.erase(m_pairs.begin() + static_cast<std::ptrdiff_t>(index));
    return pair;
}

void CPairsList::InsertAt(std::size_t index, std::shared_ptr<Pair> pair) {
    std::lock_guard lock(m_addDeleteMutex);
    m_pairs.insert(m_pairs.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_pairs.size())), std::move(pair));
}

bool CPairsList::SetAt(std::size_t index, std::shared_ptr<Pair> pair) {
    std::lock_guard lock(m_addDeleteMutex);
    if (index >= m_pairs.size()) return false;
    m_pairs[index] = std::move(pair);
    return true;
}

std::shared_ptr<Pair> CPairsList::GetAt(std::size_t index) const {
    std::lock_guard lock(m_addDeleteMutex);
    return index < m_pairs.size() ? m_pairs[index] : nullptr;
}

std::size_t CPairsList::GetCount() const {
    std::lock_guard lock(m_addDeleteMutex);
    return m_pairs.size();
}

std::vector<std::shared_ptr<Pair>> CPairsList::GetPairs() const {
    std::lock_guard lock(m_addDeleteMutex);
    return m_pairs;
}

}  // namespace quorvane
