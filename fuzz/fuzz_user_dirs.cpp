// ~/.config/user-dirs.dirs as arbitrary bytes: the documents folder read from it. The reader
// must not crash or leak, and must give an absolute path on one line: a value of the file's
// XDG_DOCUMENTS_DIR lines (quotes taken off, $HOME put in) or, failing those, ~/Documents.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/app_paths.h"
#include "platform/file_system.h"

using namespace quorvane;

namespace {

struct Home {
    std::string home;
    std::string dirsFile;
};

// The fake home, removed when the fuzzer ends.
const Home& FakeHome() {
    static const fuzz::ScratchFolder folder("home");
    static const Home fake = [] {
        const std::string config = folder / ".config";
        if (::mkdir(config.c_str(), 0700) != 0) ::abort();
        ::setenv("HOME", folder.Path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        return Home{folder.Path(), platform::JoinPath(config, "user-dirs.dirs")};
    }();
    return fake;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Home& fake = FakeHome();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::WriteInput(fake.dirsFile, bytes);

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
