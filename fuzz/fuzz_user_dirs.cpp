// ~/.config/user-dirs.dirs as arbitrary bytes: the documents folder read from it. The reader
// must not crash or leak, and must give an absolute path on one line: a value of the file's
// XDG_DOCUMENTS_DIR lines (quotes taken off, $HOME put in) or, failing those, ~/Documents.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/app_paths.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

using namespace quorvane;

namespace {

struct Home {
    std::string home;
    std::string dirsFile;
};

const Home& FakeHome() {
    static const Home fake = [] {
        std::string pattern =
            platform::IsDirectory("/dev/shm") ? "/dev/shm/qrv-fuzz-home-XXXXXX" : "/tmp/qrv-fuzz-home-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ::abort();
        const std::string config = platform::JoinPath(pattern, ".config");
        if (::mkdir(config.c_str(), 0700) != 0) ::abort();
        ::setenv("HOME", pattern.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        platform::SetDiagnosticOutputEnabled(false);
        return Home{pattern, platform::JoinPath(config, "user-dirs.dirs")};
    }();
    // Removes the fake home when the fuzzer ends.
    static const struct Cleanup {
        ~Cleanup() {
            ::unlink(fake.dirsFile.c_str());
            ::rmdir(platform::ParentPath(fake.dirsFile).c_str());
            ::rmdir(fake.home.c_str());
        }
    } cleanup;
    return fake;
}

void WriteInput(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !platform::WriteAll(fd, bytes.data(), bytes.size())) ::abort();
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Home& fake = FakeHome();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    WriteInput(fake.dirsFile, bytes);

    const auto folder = platform::DocumentsFolder();
    if (!folder || folder->empty() || (*folder)[0] != '/') ::abort();
    if (folder->find('\n') != std::string::npos) ::abort();
    if (*folder == platform::JoinPath(fake.home, "Documents")) return 0;
    // Anything else comes from the file: its tail (after $HOME) is in the input.
    std::string_view tail(*folder);
    if (tail.starts_with(fake.home)) tail.remove_prefix(fake.home.size());
    if (!tail.empty() && bytes.find(tail) == std::string_view::npos) ::abort();
    return 0;
}
