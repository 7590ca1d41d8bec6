// pairs.list as arbitrary bytes: the reader must not crash, read past the buffer or leak, and
// whatever this writer makes of the records it accepted must read back as written.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "shares/pairs_list.h"

using namespace quorvane;

namespace {

const std::string& DataFolder() {
    static const std::string folder = [] {
        // A memory file system where there is one: each input is written to a file and read back.
        std::string pattern =
            platform::IsDirectory("/dev/shm") ? "/dev/shm/qrv-fuzz-pairs-XXXXXX" : "/tmp/qrv-fuzz-pairs-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) ::abort();
        core::SetAppDataFolderOverride(made);
        core::SetLogSettings({static_cast<LogLevel>(5), false, ""});
        platform::SetDiagnosticOutputEnabled(false);
        return std::string(made);
    }();
    // Removes the folder when the fuzzer ends.
    static const struct Cleanup {
        ~Cleanup() {
            ::unlink(platform::JoinPath(folder, "pairs.list").c_str());
            ::rmdir(folder.c_str());
        }
    } cleanup;
    return folder;
}

bool SameRecords(const std::vector<CPairsList::PairRecord>& a, const std::vector<CPairsList::PairRecord>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].reserved != b[i].reserved || a[i].scanPriority != b[i].scanPriority ||
            a[i].syncPriority != b[i].syncPriority || a[i].workingFolder != b[i].workingFolder ||
            a[i].exchangeFolder != b[i].exchangeFolder || a[i].password != b[i].password ||
            a[i].shareName != b[i].shareName) {
            return false;
        }
    }
    return true;
}

// A plain write: flushing every input to disk would only slow the fuzzer down.
void WriteInput(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !platform::WriteAll(fd, bytes.data(), bytes.size())) ::abort();
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = DataFolder();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The reader on the fuzzer's own buffer, which ends exactly at `size`.
    auto records = CPairsList::ParseRecords(bytes, "fuzz", nullptr);
    if (records) {
        // The writer always writes full records (a first-version record gets its derived name).
        for (auto& r : *records) {
            if (!r.shareName) r.shareName = Pair::DeriveShareName(r.workingFolder);
        }
        auto written = CPairsList::SerializeRecords(*records);
        if (!written) ::abort();
        auto reread = CPairsList::ParseRecords(*written, "fuzz", nullptr);
        if (!reread || !SameRecords(*reread, *records)) ::abort();
    }

    // The whole load (pairs, suspension, watchers) from a file in the pinned data folder. A loaded
    // pair whose folders exist starts a real watcher on their trees: inputs that name existing
    // folders (say "/") stop after the reader, so the fuzzer never watches the machine's folders.
    if (records) {
        for (const auto& r : *records) {
            if (platform::PathExists(r.workingFolder) || platform::PathExists(r.exchangeFolder)) return 0;
        }
    }
    WriteInput(platform::JoinPath(folder, "pairs.list"), bytes);
    CPairsList list;
    const bool loaded = list.LoadList();
    if (loaded != records.has_value()) ::abort();
    if (!loaded && list.GetCount() != 0) ::abort();
    list.RemoveAllPairs();
    return 0;
}
