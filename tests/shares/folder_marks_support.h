#pragma once
// The folder icons of an installation, placed in a scratch data folder named by XDG_DATA_DIRS,
// and the question whether the desktop's folder metadata store works on this machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/folder_metadata.h"
#include "support/temp_folder.h"

namespace quorvane::testing {

// Sets (or, with nullopt, removes) one environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class InstalledFolderIcons {
  public:
    InstalledFolderIcons() {
        std::filesystem::create_directories(Places());
        WriteFile(WorkingIcon(), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        WriteFile(ExchangeIcon(), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    }
    InstalledFolderIcons(const InstalledFolderIcons&) = delete;
    InstalledFolderIcons& operator=(const InstalledFolderIcons&) = delete;

    const std::string& DataFolder() const { return m_data.Path(); }
    std::string Places() const { return m_data / "icons/hicolor/scalable/places"; }
    std::string WorkingIcon() const { return Places() + "/quorvane-shared-folder.svg"; }
    std::string ExchangeIcon() const { return Places() + "/quorvane-exchange-folder.svg"; }

  private:
    TempFolder m_data;
    ScopedEnv m_dataDirs{"XDG_DATA_DIRS", m_data.Path()};
};

// Whether a custom icon set on a folder here reads back: a session bus and GIO's metadata store.
inline bool FolderMetadataWorks() {
    TempFolder probe;
    WriteFile(probe / "icon.svg", "<svg/>");
    const bool works = platform::SetFolderCustomIcon(probe.Path(), probe / "icon.svg") &&
                       platform::GetFolderCustomIcon(probe.Path()) == probe / "icon.svg";
    (void)platform::ClearFolderCustomIcon(probe.Path());
    return works;
}

}  // namespace quorvane::testing

// Skips a test that needs the desktop's folder metadata store where it cannot work; a run that
// provides one (QUORVANE_EXPECT_FOLDER_METADATA set) fails instead, so a broken store is noticed.
#define QUORVANE_REQUIRE_FOLDER_METADATA()                                                               \
    if (!::quorvane::testing::FolderMetadataWorks()) {                                                   \
        if (std::getenv("QUORVANE_EXPECT_FOLDER_METADATA")) FAIL() << "the folder metadata store fails"; \
        GTEST_SKIP() << "no folder metadata store here (no session bus, or GIO without gvfs)";           \
    }
