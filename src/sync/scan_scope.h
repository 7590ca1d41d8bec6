#pragma once
// What one scan reads of a share: the whole share, or some folders, each either with everything
// below it (a folder that was created, moved or deleted) or with its own files only (a folder in
// which files changed). Folders are relative paths, the same on both sides of a share: a working
// file and its encrypted copy always lie in folders of the same relative path.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class ScanScope {
  public:
    // A scope that names this many folders is read whole instead: past it, walking the folders one
    // by one saves nothing over the whole walk.
    static constexpr std::size_t kMostFolders = 4096;

    static ScanScope Everything();

    bool IsEverything() const { return m_everything; }
    bool IsEmpty() const { return !m_everything && m_deep.empty() && m_shallow.empty(); }
    // True when some folder is read with everything below it (the whole share counts).
    bool ReadsWholeFolders() const { return m_everything || !m_deep.empty(); }

    void AddEverything();
    // `folder` is relative, '/'-separated, without a leading or trailing '/'; "" is the root. The
    // root with its subfolders is the whole share.
    void AddFolder(std::string_view folder, bool withSubfolders);
    // The folder of the file or folder `name`, with its own files only.
    void AddFolderOf(std::string_view name);
    void Merge(const ScanScope& other);

    // True when a file named `name` (relative path) lies in a folder the scope reads.
    bool CoversFile(std::string_view name) const;
    // True when `folder` and everything below it is read.
    bool CoversTree(std::string_view folder) const;

    // The folders read with everything below them, none of them below another; sorted.
    std::vector<std::string> DeepFolders() const;
    // The folders read for their own files only, none of them below a deep folder; sorted.
    std::vector<std::string> ShallowFolders() const;

    bool operator==(const ScanScope&) const = default;

  private:
    bool m_everything = false;
    std::set<std::string, std::less<>> m_deep;
    std::set<std::string, std::less<>> m_shallow;
};

// The folder part of a relative name ("" for a name at the root).
std::string_view FolderOfName(std::string_view name);

}  // namespace quorvane
