/*
 * Gathers folders in a deep and a shallow set until the whole share replaces both. Adding and
 * merging keep overlaps as they come; CoversTree resolves them, and the two listing methods use it
 * to drop folders a deep one already reads. Once a scope is the whole share, nothing narrows it
 * again.
 */
#include "sync/scan_scope.h"

namespace quorvane {

// The result is a view into `name` and lives no longer than its text: "a/b/c.txt" gives "a/b",
// "c.txt" gives "".
std::string_view FolderOfName(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

ScanScope ScanScope::Everything() {
    ScanScope scope;
    scope.AddEverything();
    return scope;
}

// Emptying the sets lets two whole-share scopes compare equal, whatever folders they held before.
void ScanScope::AddEverything() {
    m_everything = true;
    m_deep.clear();
    m_shallow.clear();
}

void ScanScope::AddFolder(std::string_view folder, bool withSubfolders) {
    if (m_everything) return;
    if (withSubfolders) {
        if (folder.empty()) {
            AddEverything();
            return;
        }
        m_deep.emplace(folder);
    } else {
        m_shallow.emplace(folder);
    }
    if (m_deep.size() + m_shallow.size() > kMostFolders) AddEverything();
}

void ScanScope::AddFolderOf(std::string_view name) { AddFolder(FolderOfName(name), false); }

void ScanScope::Merge(const ScanScope& other) {
    if (m_everything) return;
    if (other.m_everything) {
        AddEverything();
        return;
    }
    m_deep.insert(other.m_deep.begin(), other.m_deep.end());
    m_shallow.insert(other.m_shallow.begin(), other.m_shallow.end());
    if (m_deep.size() + m_shallow.size() > kMostFolders) AddEverything();
}

// The walk up can stop before the root, because AddFolder turns a deep "" into the whole share.
bool ScanScope::CoversTree(std::string_view folder) const {
    if (m_everything) return true;
    if (m_deep.empty()) return false;
    // The folder itself or one of its ancestors is a deep folder: a look-up per level.
    for (std::string_view level = folder; !level.empty(); level = FolderOfName(level)) {
        if (m_deep.find(level) != m_deep.end()) return true;
    }
    return false;
}

bool ScanScope::CoversFile(std::string_view name) const {
    if (m_everything) return true;
    const std::string_view folder = FolderOfName(name);
    return m_shallow.find(folder) != m_shallow.end() || CoversTree(folder);
}

std::vector<std::string> ScanScope::DeepFolders() const {
    std::vector<std::string> folders;
    if (m_everything) return {std::string()};
    // The parent is tested, since a deep folder covers itself and would always drop out.
    for (const auto& folder : m_deep) {
        // Left out when an ancestor is read with everything below it already.
        if (!CoversTree(FolderOfName(folder))) folders.push_back(folder);
    }
    return folders;
}

std::vector<std::string> ScanScope::ShallowFolders() const {
    std::vector<std::string> folders;
    if (m_everything) return folders;
    for (const auto& folder : m_shallow) {
        // Here the folder itself is tested, so one held in both sets is listed as deep only.
        if (!CoversTree(folder)) folders.push_back(folder);
    }
    return folders;
}

}  // namespace quorvane
