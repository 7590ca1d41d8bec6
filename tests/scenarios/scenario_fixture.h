#pragma once
// The scenario fixture of the synchronisation loop: both folders of one share (and optionally its
// file list) are built from a compact description, the whole engine runs in-process on them (a
// pinned data folder, no scan start delay, short runner timings) until it is idle, and the whole
// resulting state is compared with the expected one: both trees with contents and last-write
// times, the file list's records and the standing error messages. A mismatch prints both states.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/text.h"
#include "crypto/file_obj_encryption.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "shares/pair_service.h"
#include "shares/pairs_list.h"
#include "support/temp_folder.h"
#include "sync/file_list.h"
#include "sync/folder_memory.h"
#include "sync/scan_folders_task.h"
#include "sync/task_runner.h"
#include "sync/task_test_support.h"
#include "ui/message_service.h"

namespace quorvane::scenario {

using namespace std::chrono_literals;
using testing::Gate;
using testing::ReadFile;
using testing::TempFolder;

// Last-write times of the descriptions: whole seconds after a fixed day in 2020 (well in the
// past, so that an edit made by a test is always newer).
inline constexpr std::uint64_t kBaseTime = 132223104000000000ULL;
inline constexpr std::uint64_t T(int seconds) { return kBaseTime + static_cast<std::uint64_t>(seconds) * 10000000ULL; }
// In an expected state: any time is fine.
inline constexpr std::uint64_t kAnyTime = ~std::uint64_t{0};

// One file of a tree. In the exchange tree a name ending in ".encrypted" holds the plain content
// (the fixture encrypts it when building and decrypts it when capturing); any other name is taken
// byte for byte. In an expected state the name may hold '*' (any run of characters).
struct FileItem {
    std::string name;
    std::string content;
    std::uint64_t time = kAnyTime;
};

struct RecordItem {
    std::string name;
    std::uint64_t time = kAnyTime;
    FileState state = FileState::Synced;
};

// The folders of both trees and what the share remembers of them. In a description: folders to make
// besides those of the files, and the remembered folders to store (none: no file at all). As the
// result of a scan: every folder of each tree, sorted, and the stored memory (none: no file).
struct FolderItems {
    std::vector<std::string> working;
    std::vector<std::string> exchange;
    std::optional<std::vector<std::string>> remembered;
};

struct State {
    std::vector<FileItem> working;
    std::vector<FileItem> exchange;
    // The records of the saved file list; in a description, none means no list file at all.
    std::vector<RecordItem> records;
    // The standing error messages ('*' allowed).
    std::vector<std::string> errors;
    // In an expected state, compared only when given (then exactly, as sets).
    std::optional<FolderItems> folders = std::nullopt;

    // A file in agreement on both sides with its Synced record.
    State& Synced(const std::string& name, const std::string& content, std::uint64_t time) {
        working.push_back({name, content, time});
        exchange.push_back({name + ".encrypted", content, time});
        records.push_back({name, time, FileState::Synced});
        return *this;
    }
    // The same for a file that came from the exchange folder: its record carries the exchange name.
    State& SyncedFromExchange(const std::string& name, const std::string& content, std::uint64_t time) {
        Synced(name, content, time);
        records.back().name += ".encrypted";
        return *this;
    }
};

inline bool GlobMatch(std::string_view pattern, std::string_view text) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == text;
    const auto head = pattern.substr(0, star);
    if (text.substr(0, head.size()) != head) return false;
    pattern.remove_prefix(star + 1);
    text.remove_prefix(head.size());
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
        if (GlobMatch(pattern, text.substr(skip))) return true;
    return false;
}

inline std::string ShowTime(std::uint64_t time) {
    if (time == kAnyTime) return "T(any)";
    if (time >= kBaseTime && (time - kBaseTime) % 10000000ULL == 0)
        return "T(" + std::to_string((time - kBaseTime) / 10000000ULL) + ")";
    return std::to_string(time);
}

inline std::string ShowContent(const std::string& content) {
    std::string out = "\"";
    for (unsigned char c : content.substr(0, 48)) {
        if (c >= 0x20 && c < 0x7F && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (content.size() > 48) out += "...(" + std::to_string(content.size()) + " bytes)";
    return out + "\"";
}

inline std::string StateName(FileState state) {
    static const char* const names[] = {"Synced",         "EncryptFailed",  "DecryptFailed",
                                        "EncryptPending", "DecryptPending", "Unknown"};
    const auto value = static_cast<int>(state);
    return value >= 0 && value <= 5 ? names[value] : "state " + std::to_string(value);
}

inline std::string Render(const State& state) {
    std::ostringstream out;
    out << "  working folder:\n";
    for (const auto& f : state.working)
        out << "    " << f.name << "  " << ShowTime(f.time) << "  " << ShowContent(f.content) << "\n";
    out << "  exchange folder:\n";
    for (const auto& f : state.exchange)
        out << "    " << f.name << "  " << ShowTime(f.time) << "  " << ShowContent(f.content) << "\n";
    out << "  file list:\n";
    for (const auto& r : state.records)
        out << "    " << r.name << "  " << ShowTime(r.time) << "  " << StateName(r.state) << "\n";
    out << "  errors:\n";
    for (const auto& e : state.errors) out << "    " << e << "\n";
    if (state.folders) {
        const auto list = [&out](const char* title, const std::vector<std::string>& folders) {
            out << "  " << title << ":";
            for (const auto& f : folders) out << " [" << f << "]";
            out << "\n";
        };
        list("working folders", state.folders->working);
        list("exchange folders", state.folders->exchange);
        if (state.folders->remembered)
            list("remembered folders", *state.folders->remembered);
        else
            out << "  remembered folders: no file\n";
    }
    return out.str();
}

// Pairs each expected item with the first unmatched actual one it fits; false when any is left.
template <typename Item, typename Fits>
bool SameItems(const std::vector<Item>& expected, const std::vector<Item>& actual, Fits fits) {
    if (expected.size() != actual.size()) return false;
    std::vector<bool> used(actual.size(), false);
    for (const auto& e : expected) {
        bool found = false;
        for (std::size_t i = 0; i < actual.size() && !found; ++i) {
            if (!used[i] && fits(e, actual[i])) used[i] = found = true;
        }
        if (!found) return false;
    }
    return true;
}

inline std::string WorkingForm(const std::string& name) {
    return name.ends_with(".encrypted") ? name.substr(0, name.size() - 10) : name;
}

inline bool TimeFits(std::uint64_t expected, std::uint64_t actual) {
    return expected == kAnyTime || expected == actual;
}

inline bool StatesMatch(const State& expected, const State& actual) {
    const auto file = [](const FileItem& e, const FileItem& a) {
        return GlobMatch(e.name, a.name) && e.content == a.content && TimeFits(e.time, a.time);
    };
    // A record may carry the working name or the exchange name of its file (the name rule makes
    // them one): compared by the working form.
    const auto record = [](const RecordItem& e, const RecordItem& a) {
        return GlobMatch(WorkingForm(e.name), WorkingForm(a.name)) && e.state == a.state && TimeFits(e.time, a.time);
    };
    const auto error = [](const std::string& e, const std::string& a) { return GlobMatch(e, a); };
    const auto sameSet = [](std::vector<std::string> e, std::vector<std::string> a) {
        std::sort(e.begin(), e.end());
        std::sort(a.begin(), a.end());
        return e == a;
    };
    const auto folders = [&](const FolderItems& e, const FolderItems& a) {
        return sameSet(e.working, a.working) && sameSet(e.exchange, a.exchange) &&
               e.remembered.has_value() == a.remembered.has_value() &&
               (!e.remembered || sameSet(*e.remembered, *a.remembered));
    };
    return SameItems(expected.working, actual.working, file) && SameItems(expected.exchange, actual.exchange, file) &&
           SameItems(expected.records, actual.records, record) && SameItems(expected.errors, actual.errors, error) &&
           (!expected.folders || (actual.folders && folders(*expected.folders, *actual.folders)));
}

// Polls `condition` until it holds or the one deadline passes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 60s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A message sink for tests: answers password prompts through `answer` and counts them; can run
// a hook for every message shown (on the posting thread, as the real sinks are called).
class TestSink : public IShowMessage {
  public:
    void ShowMessage(MessagePtr message) override {
        std::function<void(const CMessage&)> hook;
        {
            std::lock_guard lock(m_mutex);
            hook = onMessage;
        }
        if (hook) hook(*message);
    }
    bool AskPassword(const std::string& prompt, std::string& password, std::size_t) override {
        ++prompts;
        {
            std::lock_guard lock(m_mutex);
            lastPrompt = prompt;
        }
        if (!answer) return false;
        password = *answer;
        return true;
    }
    void UpdateErrorsMenu() override {}

    std::optional<std::string> answer;  // none: the prompt is cancelled
    std::atomic<int> prompts{0};
    std::mutex m_mutex;
    std::string lastPrompt;
    std::function<void(const CMessage&)> onMessage;
};

// A task of no share that holds a place in the runner's pool until its gate opens: with a pool of
// one place it keeps the tasks queued behind it from starting.
class BlockingTask : public CTask {
  public:
    BlockingTask(std::string name, std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<bool>> started)
        : CTask(kNoShare, 0, 0),
          m_id(TaskIdentity("BLOCK" + name)),
          m_gate(std::move(gate)),
          m_started(std::move(started)) {}
    int ProcessTask() override {
        *m_started = true;
        return m_gate->Wait(*this) ? 0 : 1;
    }
    std::uint32_t GetTaskId() const override { return m_id; }
    int GetPriority() const override { return 0; }

    static constexpr int kNoShare = 999;

  private:
    std::uint32_t m_id;
    std::shared_ptr<Gate> m_gate;
    std::shared_ptr<std::atomic<bool>> m_started;
};

// Takes the permission override away from this thread (and the threads it starts afterwards), so
// that a root test process meets folder permissions as any user does. Restored on destruction.
class WithoutPermissionOverride {
  public:
    WithoutPermissionOverride() {
        if (::geteuid() != 0) return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (!m_dropped) return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        (void)::syscall(SYS_capset, &header, m_saved);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

  private:
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// Sends every log line (DEBUG and up) to a file for the life of the object, and not to standard
// error; counts lines that hold a text.
class LogFile {
  public:
    explicit LogFile(std::string path) : m_path(std::move(path)) {
        platform::SetDiagnosticOutputEnabled(false);
        core::SetLogSettings({LogLevel::DEBUG, true, m_path});
    }
    ~LogFile() {
        core::ResetLogSettings();
        platform::SetDiagnosticOutputEnabled(true);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    std::string Text() const { return core::Utf16LEToUtf8(ReadFile(m_path)).value_or(""); }
    // Searched in the file's own encoding: the file may end in half a line while it grows.
    int Count(const std::string& text) const {
        const std::string all = ReadFile(m_path);
        const std::string wanted = core::Utf8ToUtf16LE(text);
        int count = 0;
        for (auto at = all.find(wanted); at != std::string::npos; at = all.find(wanted, at + wanted.size())) ++count;
        return count;
    }

  private:
    std::string m_path;
};

// True when this thread cannot list `folder`.
inline bool CannotList(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return true;
    ::closedir(dir);
    return false;
}

class ScenarioTest : public ::testing::Test {
  protected:
    // Not 0: messages posted without the share's id would otherwise pass for the share's.
    static constexpr int kShare = 3;

    ScenarioTest()
        : m_data(m_root / "data"),
          m_working(m_root / "Docs"),
          m_exchange(m_root / "Docs.exchange"),
          m_scratch(m_root / "scratch") {}

    void SetUp() override {
        core::SetAppDataFolderOverride(m_data);
        ASSERT_TRUE(platform::CreateFolders(m_working));
        ASSERT_TRUE(platform::CreateFolders(m_exchange));
        ASSERT_TRUE(platform::CreateFolders(m_scratch));
        ClearMessages();
        CScanFoldersTask::NoteProgress(kShare);  // no retry back-off left over from another test
        // QRV_SCENARIO_LOG=<file> keeps a DEBUG log of the scenarios for a look at a failure.
        if (const char* log = std::getenv("QRV_SCENARIO_LOG")) core::SetLogSettings({LogLevel::DEBUG, true, log});
    }

    void TearDown() override {
        StopEngine();
        GetMessageService().SetMessageSink(nullptr);
        ClearMessages();
        CScanFoldersTask::SetDefaultStartDelay(5000);
        core::SetAppDataFolderOverride("");
    }

    static void ClearMessages() {
        GetMessageService().RemoveMessages(MessageError, -1);
        GetMessageService().RemoveMessages(MessageInformation, -1);
    }

    // Engine options of the scenarios: no scan delay, runner and remover woken by their events
    // (a long idle wait, so that nothing but the test's own scan starts the work), an availability
    // sweep on every wake of the runner.
    static app::EngineOptions Options() {
        app::EngineOptions options;
        options.scanStartDelayMs = 0;
        options.watchMounts = false;
        options.runnerTimings.wait = 5s;
        options.runnerTimings.availabilityInterval = 1ms;
        options.runnerTimings.rescanInterval = std::chrono::hours(1);
        options.runnerTimings.poolFullWaitStep = 5ms;
        options.runnerTimings.threadRetryDelay = 10ms;
        return options;
    }

    // ---- building the world ----

    void WriteWorking(const FileItem& file) { WritePlain(platform::JoinPath(m_working, file.name), file); }

    void WriteExchange(const FileItem& file, const std::string& password) {
        const std::string path = platform::JoinPath(m_exchange, file.name);
        if (!file.name.ends_with(".encrypted") || file.content.starts_with(kLinkPrefix)) {
            WritePlain(path, file);
            return;
        }
        const std::string plain = m_scratch + "/plain";
        testing::WriteFile(plain, file.content);
        testing::SetMtime(plain, file.time == kAnyTime ? T(0) : file.time);
        ASSERT_TRUE(platform::CreateFolders(platform::ParentPath(path)));
        ASSERT_EQ(CFileObjEncryption::EncryptFile(plain, password, path, nullptr), kEncryptionSuccess) << path;
    }

    void WriteRecords(const std::vector<RecordItem>& records) {
        std::vector<CFileInfo> infos;
        for (const auto& r : records) infos.emplace_back(r.name, r.time, 0, r.state);
        auto path = CFilesList::GetListFilePath(kShare);
        ASSERT_TRUE(path);
        ASSERT_TRUE(platform::WriteFileAtomically(*path, CFilesList::SerializeRecords(infos)));
    }

    void WritePairsList() {
        CPairsList::PairRecord record;
        record.id = kShare;
        record.workingFolder = m_working;
        record.exchangeFolder = m_exchange;
        record.password = m_password;
        record.shareName = "Docs";
        auto bytes = CPairsList::SerializeRecords({record});
        ASSERT_TRUE(bytes);
        auto path = CPairsList::GetFileName();
        ASSERT_TRUE(path);
        ASSERT_TRUE(platform::WriteFileAtomically(*path, *bytes));
    }

    void WriteRememberedFolders(const std::vector<std::string>& folders) {
        auto path = CFolderMemory::GetFilePath(kShare);
        ASSERT_TRUE(path);
        ASSERT_TRUE(platform::WriteFileAtomically(*path, CFolderMemory::Serialize(folders)));
    }

    // Writes both trees (a file whose content is "symlink -> TARGET" is made a symbolic link),
    // the extra folders, the file list (when the description has records), the remembered folders
    // (when given) and the pairs list.
    void Build(const State& initial) {
        for (const auto& f : initial.working) WriteWorking(f);
        for (const auto& f : initial.exchange) WriteExchange(f, m_password);
        if (initial.folders) {
            for (const auto& f : initial.folders->working) ASSERT_TRUE(platform::CreateFolders(WorkingPath(f)));
            for (const auto& f : initial.folders->exchange) ASSERT_TRUE(platform::CreateFolders(ExchangePath(f)));
            if (initial.folders->remembered) WriteRememberedFolders(*initial.folders->remembered);
        }
        if (!initial.records.empty()) WriteRecords(initial.records);
        WritePairsList();
    }

    // ---- running the engine ----

    void StartEngine(app::EngineOptions options = Options()) {
        m_engine = std::make_unique<app::Engine>(options);
        std::string error;
        ASSERT_TRUE(m_engine->Start(&error)) << error;
        // The watcher claims the share before any scan: a share without one would be rescanned.
        auto pair = GetPair();
        ASSERT_TRUE(pair);
        ASSERT_TRUE(WaitFor([&] { return pair->m_watchable.load() || pair->m_suspended.load(); }));
    }

    void StopEngine() {
        if (m_engine) m_engine->Stop();
        m_engine.reset();
    }

    std::shared_ptr<Pair> GetPair() {
        auto service = CurrentPairService();
        return service ? service->GetPairById(kShare) : nullptr;
    }

    void SubmitScan(ScanMode mode) { SubmitTask(std::make_unique<CScanFoldersTask>(kShare, mode)); }

    void Settle() { ASSERT_TRUE(m_engine->WaitUntilIdle(120s)) << "the engine did not settle\n" << Render(Capture()); }

    // Builds the world, starts the engine, runs one scan in `mode` and waits until all is done.
    void Run(const State& initial, ScanMode mode = ScanFull) {
        Build(initial);
        StartEngine();
        SubmitScan(mode);
        Settle();
    }

    // ---- the resulting state ----

    std::vector<FileItem> ReadTree(const std::string& root, bool exchange) {
        std::vector<FileItem> files;
        std::error_code ec;
        namespace fs = std::filesystem;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const auto status = it->symlink_status(ec);
            const std::string relative = it->path().lexically_relative(root).string();
            if (fs::is_symlink(status)) {
                files.push_back({relative, "symlink -> " + fs::read_symlink(it->path(), ec).string(), 0});
                continue;
            }
            if (!fs::is_regular_file(status)) continue;
            const std::string path = it->path().string();
            FileItem file{relative, ReadFile(path), testing::GetMtime(path)};
            if (exchange && relative.ends_with(".encrypted")) file.content = Decrypted(path);
            files.push_back(std::move(file));
        }
        std::sort(files.begin(), files.end(), [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
        return files;
    }

    std::string Decrypted(const std::string& path) {
        const std::string out = m_scratch + "/decrypted";
        ::unlink(out.c_str());
        const int result = CFileObjEncryption::DecryptFile(path, out, m_password, nullptr);
        if (result == kEncryptionWrongPassword) return "<encrypted with another password>";
        if (result != kEncryptionSuccess) return "<not decryptable>";
        return ReadFile(out);
    }

    static std::vector<RecordItem> ToItems(const std::vector<CFileInfo>& infos) {
        std::vector<RecordItem> items;
        for (const auto& info : infos) items.push_back({info.m_name, info.m_lastWriteTime, info.m_state});
        return items;
    }

    std::vector<RecordItem> SavedRecords() {
        auto path = CFilesList::GetListFilePath(kShare);
        std::vector<CFileInfo> infos;
        if (!path || !testing::FileExists(*path)) return {};
        EXPECT_TRUE(CFilesList::ParseRecords(ReadFile(*path), *path, nullptr, infos));
        return ToItems(infos);
    }

    std::vector<RecordItem> RecordsInMemory() {
        auto pair = GetPair();
        auto list = pair ? pair->GetFilesList(nullptr) : nullptr;
        return list ? ToItems(list->GetRecords()) : std::vector<RecordItem>{};
    }

    static std::vector<std::string> Errors() {
        std::vector<std::string> errors;
        for (const auto& m : GetMessageService().Messages())
            if (m->Type() == MessageError) errors.push_back(m->Text());
        return errors;
    }

    // Every folder below `root` (links not followed), relative and sorted.
    static std::vector<std::string> ReadFolders(const std::string& root) {
        std::vector<std::string> folders;
        std::error_code ec;
        namespace fs = std::filesystem;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (fs::is_directory(it->symlink_status(ec))) folders.push_back(it->path().lexically_relative(root));
        }
        std::sort(folders.begin(), folders.end());
        return folders;
    }

    std::optional<std::vector<std::string>> SavedFolderMemory() {
        auto path = CFolderMemory::GetFilePath(kShare);
        if (!path || !testing::FileExists(*path)) return std::nullopt;
        std::vector<std::string> folders;
        if (!CFolderMemory::Parse(ReadFile(*path), folders)) return std::vector<std::string>{"<damaged>"};
        return folders;
    }

    State Capture() {
        State state;
        state.errors = Errors();  // first: capturing decrypts files, which must not add to them
        state.working = ReadTree(m_working, false);
        state.exchange = ReadTree(m_exchange, true);
        state.records = SavedRecords();
        state.folders = FolderItems{ReadFolders(m_working), ReadFolders(m_exchange), SavedFolderMemory()};
        return state;
    }

    // The whole state must be as expected; the saved file list must also be the one in memory.
    void ExpectState(const State& expected) {
        const State actual = Capture();
        EXPECT_TRUE(StatesMatch(expected, actual)) << "Expected:\n"
                                                   << Render(expected) << "Actual:\n"
                                                   << Render(actual);
        if (m_engine) {
            State memory;
            memory.records = RecordsInMemory();
            State saved;
            saved.records = actual.records;
            EXPECT_TRUE(StatesMatch(saved, memory)) << "The saved file list is not the one in memory:\nSaved:\n"
                                                    << Render(saved) << "In memory:\n"
                                                    << Render(memory);
        }
    }

    std::string WorkingPath(const std::string& name) const { return platform::JoinPath(m_working, name); }
    std::string ExchangePath(const std::string& name) const { return platform::JoinPath(m_exchange, name); }

    TempFolder m_root;
    const std::string m_data;
    const std::string m_working;
    const std::string m_exchange;
    const std::string m_scratch;
    std::string m_password = "correct horse";
    std::unique_ptr<app::Engine> m_engine;

  private:
    static constexpr std::string_view kLinkPrefix = "symlink -> ";

    static void WritePlain(const std::string& path, const FileItem& file) {
        if (file.content.starts_with(kLinkPrefix)) {
            ASSERT_TRUE(platform::CreateFolders(platform::ParentPath(path)));
            ASSERT_EQ(::symlink(file.content.substr(kLinkPrefix.size()).c_str(), path.c_str()), 0) << path;
            return;
        }
        testing::WriteFile(path, file.content);
        testing::SetMtime(path, file.time == kAnyTime ? T(0) : file.time);
    }
};

}  // namespace quorvane::scenario
