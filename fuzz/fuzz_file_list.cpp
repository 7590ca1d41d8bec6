// A .list file as arbitrary bytes: the reader must not crash, read past the buffer or leak, and
// whatever it accepts must be written back byte for byte.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/file_system.h"
#include "sync/file_list.h"

using namespace quorvane;

namespace {

// The pinned data folder, removed when the fuzzer ends.
const std::string& DataFolder() {
    static const fuzz::ScratchDataFolder folder("list");
    return folder.Path();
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
    fuzz::WriteInput(platform::JoinPath(folder, "0.list"), bytes);
    CFilesList list;
    const bool loaded = list.LoadList(0, nullptr);
    if (loaded != parsed) ::abort();
    if (loaded ? list.GetRecords() != records : list.GetCount() != 0) ::abort();
    return 0;
}
