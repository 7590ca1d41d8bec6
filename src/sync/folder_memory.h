#pragma once
// The folders both sides of a share held when they last agreed, saved as "<id>.folders" beside the
// share's list of versions. A folder's presence has no version of its own: only this memory tells
// a folder made on one side from one deleted on the other. Forgetting is always safe (a folder
// that is not remembered is made on the side that lacks it, never removed), so a file that is
// missing or cannot be read is an empty memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/interrupted.h"

namespace quorvane {

class CFolderMemory {
  public:
    // Path of the memory of share `id`: the application data folder, "/", id, ".folders".
    static std::optional<std::string> GetFilePath(int id);

    // Replaces the memory with the file's. A file that is not there is an empty memory; one that
    // cannot be read or is damaged is logged and is an empty memory too (false).
    bool Load(int id, const IInterrupted* interrupter);
    // Writes the memory when it changed since it was loaded or saved (atomically: the previous
    // file survives a failure).
    [[nodiscard]] bool Save(int id);
    // Deletes the file of share `id`; true when it is gone.
    static bool DeleteFile(int id);

    bool Contains(std::string_view folder) const { return m_folders.count(std::string(folder)) != 0; }
    void Remember(const std::string& folder);
    void Forget(const std::string& folder);
    std::size_t Size() const { return m_folders.size(); }
    const std::unordered_set<std::string>& Remembered() const { return m_folders; }
    bool IsChanged() const { return m_changed; }
    // The folders remembered, sorted.
    std::vector<std::string> Folders() const;

    // The bytes of a memory file for `folders`, and the folders of a memory file's bytes (false
    // for any fault: a bad header, a length past the end, a name that is not a plain relative
    // path, a checksum that does not match; `folders` is then empty). Exposed for tests.
    static std::string Serialize(const std::vector<std::string>& folders);
    [[nodiscard]] static bool Parse(std::string_view bytes, std::vector<std::string>& folders);

  private:
    std::unordered_set<std::string> m_folders;
    bool m_changed = false;
};

}  // namespace quorvane
