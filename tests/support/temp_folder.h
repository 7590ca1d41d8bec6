#pragma once
// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Path of `relative` inside the folder.
    std::string operator/(std::string_view relative) const;

private:
    std::string m_path;
};

// Small file helpers for fixtures.
void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void SetMtime(const std::string& path, std::uint64_t fileTime);
std::uint64_t GetMtime(const std::string& path);

}  // namespace quorvane::testing
