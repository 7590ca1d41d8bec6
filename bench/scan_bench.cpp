// A reconciliation that finds nothing to do, on a share of 100,000 files in 2,000 folders that is
// already in agreement, against `find` over both of its folders printing modification times,
// measured in the same run. Both read the same names and times; the scan also matches every file
// with its record. Rounds alternate after one warm-up round of each; medians are printed, with the
// ratio and the peak resident memory of the process while it scans.
//
// The share is written directly (working files, exchange files of the same last-write times, the
// file list and the pairs list) by a child process, so that the measuring process holds nothing
// but the engine. The scan runs CScanFoldersTask::ProcessTask on this thread, as a task thread
// would after its start delay.
//
// Usage: bench_scan [FILES [FOLDERS [BASE_FOLDER]]]   (defaults 100000, 2000, /tmp)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app_data_folder.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "shares/pair_service.h"
#include "shares/pairs_list.h"
#include "sync/file_list.h"
#include "sync/scan_folders_task.h"
#include "sync/task_runner.h"

using namespace quorvane;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kShare = 0;
constexpr std::uint64_t kBaseTime = 133000000000000000ULL;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A status line of /proc/self/status in KiB ("VmHWM", "VmRSS").
long StatusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return -1;
}

bool WriteFileWithTime(const std::string& path, const std::string& content, std::uint64_t fileTime) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const timespec when = platform::FromFileTime(fileTime);
    const timespec times[2] = {when, when};
    ok = ok && ::futimens(fd, times) == 0;
    return ::close(fd) == 0 && ok;
}

struct Layout {
    std::string working, exchange, data;
};

// Both folders in agreement, with the file list that records them and the pairs list.
bool BuildShare(const Layout& layout, std::size_t files, std::size_t folders) {
    std::vector<CFileInfo> records;
    records.reserve(files);
    const std::size_t tops = std::max<std::size_t>(1, folders / 50);
    for (std::size_t i = 0; i < files; ++i) {
        const std::size_t folder = i % folders;
        const std::string relative = "d" + std::to_string(folder % tops) + "/s" + std::to_string(folder / tops) +
                                     "/file-" + std::to_string(i) + ".txt";
        const std::uint64_t time = kBaseTime + i * 10000;
        const std::string workingPath = platform::JoinPath(layout.working, relative);
        const std::string exchangePath = platform::JoinPath(layout.exchange, relative + ".encrypted");
        if (i < folders) {
            (void)platform::CreateFolders(platform::ParentPath(workingPath));
            (void)platform::CreateFolders(platform::ParentPath(exchangePath));
        }
        const std::string content = "content of file " + std::to_string(i) + "\n";
        // A scan that finds nothing to do reads only names and times: the exchange files need
        // the times, not an encryption.
        if (!WriteFileWithTime(workingPath, content, time) ||
            !WriteFileWithTime(exchangePath, std::string(64, 'x'), time)) {
            std::fprintf(stderr, "cannot write %s\n", workingPath.c_str());
            return false;
        }
        records.emplace_back(relative, time, content.size(), FileState::Synced);
    }
    auto listPath = CFilesList::GetListFilePath(kShare);
    CPairsList::PairRecord pair;
    pair.id = kShare;
    pair.workingFolder = layout.working;
    pair.exchangeFolder = layout.exchange;
    pair.password = "bench password";
    pair.shareName = "Docs";
    auto pairs = CPairsList::SerializeRecords({pair});
    auto pairsPath = CPairsList::GetFileName();
    return listPath && pairs && pairsPath &&
           platform::WriteFileAtomically(*listPath, CFilesList::SerializeRecords(records)) &&
           platform::WriteFileAtomically(*pairsPath, *pairs);
}

double TimeFind(const Layout& layout) {
    const std::string command =
        "find '" + layout.working + "' '" + layout.exchange + "' -printf '%T@ %p\\n' >/dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "find failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

double TimeScan(CPairService& service, CFilesList& list) {
    CScanFoldersTask scan(kShare, ScanDirtyRetry);
    const auto start = Clock::now();
    (void)scan.ProcessTask();
    const double seconds = Seconds(start);
    auto pair = service.GetPairById(kShare);
    if (!pair || pair->m_dirty || list.IsChanged()) {
        std::fprintf(stderr, "the scan found work to do: the share was not built in agreement\n");
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::size_t folders = std::max<std::size_t>(1, argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000);
    const std::string base = argc > 3 ? argv[3] : "/tmp";
    const int rounds = 3;

    std::string pattern = base + "/qrv-scan-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    const Layout layout{root + "/Docs", root + "/Docs.exchange", root + "/data"};
    core::SetAppDataFolderOverride(layout.data);
    struct Cleanup {
        std::string root;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    } cleanup{root};

    const auto buildStart = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) _exit(BuildShare(layout, files, folders) ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cannot build the share\n");
        return 1;
    }
    ::sync();
    std::printf("share: %zu files in %zu folders, each side (built in %.1f s) under %s\n", files, folders,
                Seconds(buildStart), root.c_str());

    // The engine as the program has it, without the watcher (the scan is what is measured).
    auto service = std::make_shared<CPairService>();
    InstallPairService(service);
    auto pair = service->GetPairById(kShare);
    if (!pair) {
        std::fprintf(stderr, "the share did not load\n");
        return 1;
    }
    pair->StopChangeWathcing();
    auto list = pair->GetFilesList(nullptr);
    if (!list || list->GetCount() != files) {
        std::fprintf(stderr, "the file list did not load\n");
        return 1;
    }
    (void)GetTaskRunner();  // a runner exists, as for every scan; it gets no work
    const long rssLoaded = StatusKiB("VmRSS");

    (void)TimeFind(layout);
    (void)TimeScan(*service, *list);
    // The peak from here on is the scans' (clear_refs 5 resets VmHWM to the current size).
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    std::vector<double> findTimes, scanTimes;
    for (int r = 0; r < rounds; ++r) {
        findTimes.push_back(TimeFind(layout));
        scanTimes.push_back(TimeScan(*service, *list));
    }
    const long peak = StatusKiB("VmHWM");

    const double find = Median(findTimes);
    const double scan = Median(scanTimes);
    std::printf("find over both folders:  median %.3f s  (", find);
    for (double t : findTimes) std::printf(" %.3f", t);
    std::printf(" )\nno-change scan:          median %.3f s  (", scan);
    for (double t : scanTimes) std::printf(" %.3f", t);
    std::printf(" )\nratio scan / find:       %.2f  (goal <= 1.5)\n", scan / find);
    std::printf("resident after loading:  %.1f MiB\n", rssLoaded / 1024.0);
    std::printf("peak while scanning:     %.1f MiB  (goal < 150 MiB)\n", peak / 1024.0);

    StopTaskRunner();
    EndPairService();
    return 0;
}
