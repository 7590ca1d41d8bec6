// A .list file as arbitrary bytes: the reader must not crash, read past the buffer or leak, and
// whatever it accepts must be written back byte for byte.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "sync/file_list.h"

using namespace quorvane;

namespace {

const std::string& DataFolder() {
    static const std::string folder = [] {
        // A memory file system where there is one: each input is written to a file and read back.
        std::string pattern =
            platform::IsDirectory("/dev/shm") ? "/dev/shm/qrv-fuzz-list-XXXXXX" : "/tmp/qrv-fuzz-list-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) ::abort();
        core::SetAppDataFolderOverride(made);
        // Every rejected input logs; keep the fuzzer's output readable and fast.
        core::SetLogSettings({static_cast<LogLevel>(5), false, ""});
        platform::SetDiagnosticOutputEnabled(false);
        return std::string(made);
    }();
    // Removes the folder when the fuzzer ends.
    static const struct Cleanup {
        ~Cleanup() {
            ::unlink(platform::JoinPath(folder, "0.list").c_str());
            ::rmdir(folder.c_str());
        }
    } cleanup;
    return folder;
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
    std::vector<CFileInfo> records;
    const bool parsed = CFilesList::ParseRecords(bytes, "fuzz.list", nullptr, records);
    if (parsed) {
        if (CFilesList::SerializeRecords(records) != bytes) ::abort();
    }

    // The whole load from a file in the pinned data folder.
    WriteInput(platform::JoinPath(folder, "0.list"), bytes);
    CFilesList list;
    const bool loaded = list.LoadList(0, nullptr);
    if (loaded != parsed) ::abort();
    if (loaded ? list.GetRecords() != records : list.GetCount() != 0) ::abort();
    return 0;
}
