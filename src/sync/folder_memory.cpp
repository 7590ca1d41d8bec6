#include "sync/folder_memory.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_system.h"
#include "sync/little_endian.h"
#include "sync/state_file_reader.h"

namespace quorvane {
namespace {

// Layout: marker, version, count (u32), then per folder its length (u32) and its bytes, then the
// CRC-32 of everything before it.
constexpr std::uint16_t kMemoryMarker = 0xAA12;
constexpr std::uint16_t kMemoryVersion = 1;
constexpr std::size_t kHeaderSize = 2 + 2 + 4;
constexpr std::size_t kChecksumSize = 4;

std::uint32_t Checksum(std::string_view bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - pos, 1u << 30);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + pos), static_cast<uInt>(piece));
        pos += piece;
    }
    return static_cast<std::uint32_t>(crc);
}

// A relative folder path as the walks give them: not empty, no leading or trailing '/', no empty,
// "." or ".." part, valid UTF-8 without NUL. Anything else in the file is damage.
bool IsPlainRelativePath(std::string_view path) {
    if (path.empty() || !core::IsValidUtf8(path) || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

std::optional<std::string> CFolderMemory::GetFilePath(int id) {
    auto folder = core::GetAppDataFolder();
    if (!folder) return std::nullopt;
    return platform::JoinPath(*folder, std::to_string(id) + ".folders");
}

void CFolderMemory::Remember(const std::string& folder) {
    if (m_folders.insert(folder).second) m_changed = true;
}

void CFolderMemory::Forget(const std::string& folder) {
    if (m_folders.erase(folder) != 0) m_changed = true;
}

std::vector<std::string> CFolderMemory::Folders() const {
    std::vector<std::string> folders(m_folders.begin(), m_folders.end());
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::string CFolderMemory::Serialize(const std::vector<std::string>& folders) {
    std::string out;
    PutU16(out, kMemoryMarker);
    PutU16(out, kMemoryVersion);
    PutU32(out, static_cast<std::uint32_t>(folders.size()));
    for (const auto& folder : folders) {
        PutU32(out, static_cast<std::uint32_t>(folder.size()));
        out += folder;
    }
    PutU32(out, Checksum(out));
    return out;
}

bool CFolderMemory::Parse(std::string_view bytes, std::vector<std::string>& result) {
    result.clear();
    std::vector<std::string> folders;
    if (bytes.size() < kHeaderSize + kChecksumSize) return false;
    const std::string_view body = bytes.substr(0, bytes.size() - kChecksumSize);
    if (GetLE(bytes, body.size(), 4) != Checksum(body)) return false;
    if (GetLE(body, 0, 2) != kMemoryMarker || GetLE(body, 2, 2) != kMemoryVersion) return false;
    const std::uint64_t count = GetLE(body, 4, 4);
    std::size_t pos = kHeaderSize;
    // Every folder takes at least five bytes: a count beyond that is damage, not a reason to reserve.
    if (count > (body.size() - pos) / 5) return false;
    folders.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (body.size() - pos < 4) return false;
        const std::uint64_t length = GetLE(body, pos, 4);
        pos += 4;
        if (length > body.size() - pos) return false;
        const std::string_view folder = body.substr(pos, static_cast<std::size_t>(length));
        if (!IsPlainRelativePath(folder)) return false;
        folders.emplace_back(folder);
        pos += static_cast<std::size_t>(length);
    }
    if (pos != body.size()) return false;
    result = std::move(folders);
    return true;
}

bool CFolderMemory::Load(int id, const IInterrupted* interrupter) {
    m_folders.clear();
    m_changed = false;
    const auto path = GetFilePath(id);
    if (!path) {
        WriteLog(LogLevel::ERROR, "CFolderMemory::Load cannot get app data folder");
        return false;
    }
    std::string bytes;
    std::string problem;
    const StateFileRead read = ReadStateFile(*path, interrupter, bytes, &problem);
    if (read == StateFileRead::CannotOpen) return true;  // nothing remembered yet
    std::vector<std::string> folders;
    if (read != StateFileRead::Ok || !Parse(bytes, folders)) {
        // Nothing remembered: folders on one side only are made on the other, none is removed.
        WriteLog(LogLevel::WARNING, "CFolderMemory::Load cannot use %s (%s); no folder is remembered", *path,
                 read == StateFileRead::Ok ? std::string("damaged") : problem);
        // Written anew by the next save, whatever it holds.
        m_changed = true;
        return false;
    }
    m_folders.reserve(folders.size());
    for (auto& folder : folders) m_folders.insert(std::move(folder));
    return true;
}

bool CFolderMemory::Save(int id) {
    if (!m_changed) return true;
    const auto path = GetFilePath(id);
    if (!path) {
        WriteLog(LogLevel::ERROR, "CFolderMemory::Save cannot get app data folder");
        return false;
    }
    // A temporary file renamed over the old one once complete and flushed: a failure leaves the
    // previous memory as it was.
    if (!platform::WriteFileAtomically(*path, Serialize(Folders()), 0600)) {
        WriteLog(LogLevel::ERROR, "CFolderMemory::Save cannot write %s", *path);
        return false;
    }
    m_changed = false;
    return true;
}

bool CFolderMemory::DeleteFile(int id) {
    const auto path = GetFilePath(id);
    if (!path) return false;
    if (::unlink(path->c_str()) == 0 || errno == ENOENT) return true;
    WriteLog(LogLevel::ERROR, "CFolderMemory::DeleteFile cannot remove %s, error: %d", *path, errno);
    return false;
}

}  // namespace quorvane
