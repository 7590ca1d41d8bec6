// pairs.list as arbitrary bytes: the reader must not crash, read past the buffer or leak, and
// whatever this writer makes of the records it accepted must read back as written.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/file_system.h"
#include "shares/pairs_list.h"

using namespace quorvane;

namespace {

// The pinned data folder, removed when the fuzzer ends.
const std::string& DataFolder() {
    static const fuzz::ScratchDataFolder folder("pairs");
    return folder.Path();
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
    fuzz::WriteInput(platform::JoinPath(folder, "pairs.list"), bytes);
    CPairsList list;
    const bool loaded = list.LoadList();
    if (loaded != records.has_value()) ::abort();
    if (!loaded && list.GetCount() != 0) ::abort();
    list.RemoveAllPairs();
    return 0;
}
