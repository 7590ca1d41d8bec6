/*
 * Gives a test its own folder under /tmp, removed with the object, and small helpers to write,
 * read and date files. Failed writes and time changes are reported as test failures without
 * stopping the test, while a folder that cannot be made throws.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_system.h"

namespace quorvane::testing {

TempFolder::TempFolder() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/qrv-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = made;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Read-only folders left by tests must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows symbolic links, so links are left out to keep targets
        // outside the folder untouched.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

std::string TempFolder::operator/(std::string_view relative) const { return platform::JoinPath(m_path, relative); }

void WriteFile(const std::string& path, std::string_view content) {
    platform::CreateFolders(platform::ParentPath(path));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) { return platform::PathExists(path); }

void SetMtime(const std::string& path, std::uint64_t fileTime) {
    if (!platform::SetLastWriteTimePath(path, fileTime)) ADD_FAILURE() << "cannot set time of " << path;
}

std::uint64_t GetMtime(const std::string& path) {
    auto st = platform::StatPath(path);
    // A failed stat gives 0 instead of a test failure.
    return st ? st->lastWriteTime : 0;
}

}  // namespace quorvane::testing
