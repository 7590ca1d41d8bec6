#pragma once
// One file of a share: its relative name, its version (last-write time) and what the engine does with it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/file_naming.h"  // kEncryptedSuffix

namespace quorvane {

// Stored as a signed 32-bit value in the list file; a loaded value outside 0..5 is kept as it is.
enum class FileState : std::int32_t {
    Synced = 0,
    EncryptFailed = 1,
    DecryptFailed = 2,
    EncryptPending = 3,
    DecryptPending = 4,
    Unknown = 5,  // an entry of a folder listing, not yet recorded
};

class CFileInfo {
public:
    CFileInfo() = default;
    CFileInfo(std::string name, std::uint64_t lastWriteTime, std::uint64_t size, FileState state)
        : m_name(std::move(name)), m_lastWriteTime(lastWriteTime), m_size(size), m_state(state) {}

    // Path relative to the share's folder, '/' separated, no leading '/'. Empty: a record without a name.
    std::string m_name;
    // 100 ns ticks since 1601-01-01 UTC; the file's version, compared for equality only.
    std::uint64_t m_lastWriteTime = 0;
    // Kept and copied, never used in a decision.
    std::uint64_t m_size = 0;
    FileState m_state = FileState::Unknown;

    bool operator==(const CFileInfo&) const = default;
};

// The name rule and the index of CFilesList are built around the first ".encrypted" of a name.
// Where the first ".encrypted" starts in `name` (npos when there is none).
inline std::size_t FindEncryptedMark(std::string_view name) { return name.find(kEncryptedSuffix); }

// The part of `name` before its first ".encrypted" (the whole name when it has none): a working
// name and its exchange name share it, and the file list's index is keyed by it.
inline std::string_view FileNameKey(std::string_view name) { return name.substr(0, FindEncryptedMark(name)); }

// Two names denote the same file when they are equal (case-sensitive), or when exactly one of them
// contains ".encrypted" and its part before the first ".encrypted" equals the other one entirely.
// So "a/b.txt" and "a/b.txt.encrypted" are one file; "A/b.txt" and "a/b.txt" are not.
inline bool IsSameFileName(std::string_view recordName, std::string_view name) {
    if (recordName == name) return true;
    const std::size_t recordMark = FindEncryptedMark(recordName);
    const std::size_t nameMark = FindEncryptedMark(name);
    const bool recordHas = recordMark != std::string_view::npos;
    const bool nameHas = nameMark != std::string_view::npos;
    if (recordHas == nameHas) return false;
    return recordHas ? recordName.substr(0, recordMark) == name : name.substr(0, nameMark) == recordName;
}

}  // namespace quorvane
