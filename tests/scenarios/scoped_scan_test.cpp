// Scans that read only the folders where the watcher saw changes: whatever happens to a share, a
// scan of those folders (with the retries it leads to) ends where a scan of the whole share ends;
// what no change report names waits for a whole scan, and every fallback reads the whole share.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "scenario_fixture.h"
#include "shares/folder_watcher.h"

namespace quorvane::scenario {
namespace {

namespace fs = std::filesystem;

// Names made of letters only: the digits of backup names (their date and time) are the one thing
// two runs may write differently.
std::string Letters(unsigned value) {
    std::string name;
    do {
        name.insert(name.begin(), static_cast<char>('a' + value % 26));
        value /= 26;
    } while (value != 0);
    return name;
}

// Backup names carry the time they were made: every digit becomes '#'.
State WithoutStamps(State state) {
    const auto blur = [](std::string& name) {
        for (char& c : name)
            if (c >= '0' && c <= '9') c = '#';
    };
    for (auto& f : state.working) blur(f.name);
    for (auto& f : state.exchange) blur(f.name);
    for (auto& r : state.records) blur(r.name);
    for (auto& e : state.errors) blur(e);
    return state;
}

class ScopedScanTest : public ScenarioTest {
  protected:
    // The engine without a watcher: nothing scans but what the test asks for (and the retries
    // that follow), so each run is the same whatever the timing.
    static app::EngineOptions Unwatched() {
        app::EngineOptions options = Options();
        options.watchFolders = false;
        return options;
    }

    void StartUnwatched() {
        m_engine = std::make_unique<app::Engine>(Unwatched());
        std::string error;
        ASSERT_TRUE(m_engine->Start(&error)) << error;
        ASSERT_TRUE(GetPair());
    }

    // A scan for changes that reads `scope` (the whole share when it is empty).
    void ScanForChanges(const ScanScope& scope) {
        auto pair = GetPair();
        ASSERT_TRUE(pair);
        (void)pair->TakeScanScope();
        pair->AddToScanScope(scope);
        pair->m_dirty = true;
        SubmitScan(ScanOnChange);
        Settle();
    }

    void Reset() {
        StopEngine();
        ClearMessages();
        for (const std::string& folder : {m_working, m_exchange, m_data}) {
            fs::remove_all(folder);
            ASSERT_TRUE(platform::CreateFolders(folder));
        }
        CScanFoldersTask::NoteProgress(kShare);
    }

    // A share in agreement: files spread over a few levels of folders.
    State Baseline(std::mt19937& random) {
        const std::vector<std::string> folders = {"", "da", "db", "da/dc", "db/dd/de", "df"};
        State state;
        for (unsigned i = 0; i < 14; ++i) {
            const std::string& folder = folders[random() % folders.size()];
            const std::string name = (folder.empty() ? "" : folder + "/") + "f" + Letters(i) + ".txt";
            state.Synced(name, "base " + name, T(10 + static_cast<int>(i)));
        }
        // Remembered as both sides hold them, as after the scans that made the share agree.
        FolderItems remembered;
        remembered.remembered.emplace();
        for (const auto& file : state.working) {
            for (std::string_view folder = FolderOfName(file.name); !folder.empty(); folder = FolderOfName(folder))
                remembered.remembered->emplace_back(folder);
        }
        std::sort(remembered.remembered->begin(), remembered.remembered->end());
        remembered.remembered->erase(std::unique(remembered.remembered->begin(), remembered.remembered->end()),
                                     remembered.remembered->end());
        state.folders = remembered;
        // What no scan takes part in: a cloud client's kept versions and cache, on either side and
        // at some depth, and names that are never synchronised.
        state.exchange.push_back({".stversions/da/fold.txt.encrypted", "kept version", T(5)});
        state.exchange.push_back({".stversions/fkept.txt.encrypted", "kept version", T(6)});
        state.working.push_back({".dropbox.cache/db/fcache.txt", "cached", T(7)});
        state.working.push_back({"da/Thumbs.db", "thumbnails", T(8)});
        state.exchange.push_back({"db/desktop.ini", "settings", T(9)});
        return state;
    }

    // Outside both folders of the share: what links made by the changes lead to.
    std::string Outside() const { return m_scratch + "/outside"; }

    // Every file of a tree below `root`, by relative path, sorted (links are neither).
    static std::vector<std::string> FilesOf(const std::string& root) {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (fs::is_regular_file(entry.symlink_status()))
                files.push_back(entry.path().lexically_relative(root).string());
        std::sort(files.begin(), files.end());
        return files;
    }
    static std::vector<std::string> FoldersOf(const std::string& root) {
        std::vector<std::string> folders;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (fs::is_directory(entry.symlink_status()))
                folders.push_back(entry.path().lexically_relative(root).string());
        std::sort(folders.begin(), folders.end());
        return folders;
    }

    // One random change of either tree; the same seed makes the same changes.
    void Change(std::mt19937& random, unsigned step) {
        const std::string tag = Letters(step + 100);
        const int time = 1000 + static_cast<int>(step) * 10;
        const bool working = random() % 3 != 0;  // the working side changes more often
        const std::string& root = working ? m_working : m_exchange;
        const auto files = FilesOf(root);
        const auto folders = FoldersOf(root);
        auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        const std::string someFolder = folders.empty() || random() % 4 == 0 ? std::string() : pick(folders);
        const auto under = [](const std::string& folder, const std::string& name) {
            return folder.empty() ? name : folder + "/" + name;
        };
        switch (random() % 11) {
            case 0:  // a file edited
            case 1:
                if (files.empty()) break;
                if (working)
                    WriteWorking({pick(files), "edit " + tag, T(time)});
                else
                    WriteExchange({pick(files), "edit " + tag, T(time)}, m_password);
                break;
            case 2:  // a file deleted
                if (!files.empty()) fs::remove(platform::JoinPath(root, pick(files)));
                break;
            case 3: {  // a file made, in a folder that may be new
                const std::string folder = random() % 3 == 0 ? under(someFolder, "n" + tag) : someFolder;
                const std::string name = under(folder, "f" + tag + ".txt") + (working ? "" : ".encrypted");
                if (working)
                    WriteWorking({name, "new " + tag, T(time)});
                else
                    WriteExchange({name, "new " + tag, T(time)}, m_password);
                break;
            }
            case 4:  // an empty folder made
                ASSERT_TRUE(platform::CreateFolders(platform::JoinPath(root, under(someFolder, "e" + tag))));
                break;
            case 5:  // a folder deleted with everything in it
                if (!folders.empty()) fs::remove_all(platform::JoinPath(root, pick(folders)));
                break;
            case 6: {  // a folder renamed (or moved up to the root)
                if (folders.empty()) break;
                const std::string from = pick(folders);
                fs::rename(platform::JoinPath(root, from), platform::JoinPath(root, "r" + tag));
                break;
            }
            case 7: {  // a file moved to another folder
                if (files.empty()) break;
                const std::string from = pick(files);
                const std::string name = std::string(platform::FileNamePart(from));
                ASSERT_TRUE(platform::CreateFolders(platform::JoinPath(root, someFolder)));
                const std::string to = platform::JoinPath(root, under(someFolder, "m" + tag + name));
                fs::rename(platform::JoinPath(root, from), to);
                break;
            }
            case 8: {  // a file in a cloud client's own folder, at some depth
                const std::string cloud = random() % 2 == 0 ? ".stversions" : ".dropbox.cache";
                const std::string name =
                    under(cloud, under(someFolder, "f" + tag + ".txt")) + (working ? "" : ".encrypted");
                if (working)
                    WriteWorking({name, "cloud " + tag, T(time)});
                else
                    WriteExchange({name, "cloud " + tag, T(time)}, m_password);
                break;
            }
            case 9: {  // a name that is never synchronised (its encrypted form on the exchange side)
                static const char* const ignored[] = {"Thumbs.db", "desktop.ini", ".DS_Store"};
                const std::string name = under(someFolder, ignored[random() % 3]) + (working ? "" : ".encrypted");
                if (working)
                    WriteWorking({name, "ignored " + tag, T(time)});
                else
                    WriteExchange({name, "ignored " + tag, T(time)}, m_password);
                break;
            }
            case 10: {  // a link to a file or a folder outside, or a folder replaced by such a link
                const bool toFolder = random() % 2 == 0;
                const std::string target = toFolder ? Outside() : Outside() + "/outside.txt";
                std::string at = under(someFolder, "l" + tag);
                if (!folders.empty() && random() % 2 == 0) {
                    at = pick(folders);
                    fs::remove_all(platform::JoinPath(root, at));
                }
                if (!fs::exists(fs::path(platform::JoinPath(root, at)).parent_path())) break;
                fs::create_symlink(target, platform::JoinPath(root, at));
                break;
            }
        }
    }

    // Builds the share and makes `changes` random changes; with `watch`, what the watcher saw of
    // them is returned as the folders to read.
    ScanScope BuildAndChange(unsigned seed, unsigned changes, bool watch) {
        std::mt19937 random(seed);
        Build(Baseline(random));
        testing::WriteFile(Outside() + "/outside.txt", "outside");
        testing::WriteFile(Outside() + "/sub/outside.txt.encrypted", "outside");
        std::unique_ptr<platform::FolderChangeWatch> watcher;
        if (watch) watcher = platform::FolderChangeWatch::Create({m_working, m_exchange});
        EXPECT_TRUE(!watch || watcher);
        for (unsigned step = 0; step < changes; ++step) Change(random, step);
        ScanScope scope;
        if (!watcher) return scope;
        for (;;) {
            const auto result = watcher->Wait(std::chrono::milliseconds(200));
            if (result.kind != platform::FolderChangeWatch::WaitResult::Kind::Changed) break;
            scope.Merge(ScopeOfChange(result));
        }
        return scope;
    }
};

TEST_F(ScopedScanTest, AScanOfTheChangedFoldersEndsWhereAWholeScanEnds) {
    int scoped = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const unsigned changes = 1 + seed % 6;

        const ScanScope where = BuildAndChange(seed, changes, true);
        if (!where.IsEverything() && !where.IsEmpty()) ++scoped;
        StartUnwatched();
        ScanForChanges(where);
        const State partial = WithoutStamps(Capture());

        Reset();
        BuildAndChange(seed, changes, false);
        StartUnwatched();
        ScanForChanges(ScanScope::Everything());
        const State whole = WithoutStamps(Capture());

        EXPECT_TRUE(StatesMatch(whole, partial)) << "After a whole scan:\n"
                                                 << Render(whole) << "After a scan of the changed folders:\n"
                                                 << Render(partial);
        Reset();
    }
    // The changes were reported by folder, not as "everything": the scans above were scoped.
    EXPECT_GE(scoped, 25);
}

// A change no watcher reported: a file edited in a folder the scan does not read.
class UnreportedChangeTest : public ScopedScanTest {
  protected:
    void SetUp() override {
        ScopedScanTest::SetUp();
        Build(State().Synced("seen/a.txt", "a", T(1)).Synced("unseen/b.txt", "b", T(2)));
        StartUnwatched();
        WriteWorking({"seen/a.txt", "a edited", T(100)});
        WriteWorking({"unseen/b.txt", "b edited", T(200)});
        ScanScope seen;
        seen.AddFolder("seen", false);
        ScanForChanges(seen);
    }

    bool UnseenEncrypted() { return Decrypted(ExchangePath("unseen/b.txt.encrypted")) == "b edited"; }
};

TEST_F(UnreportedChangeTest, WaitsForAWholeScanAndEveryFallbackReadsTheWholeShare) {
    // The scan read the folder it was told of, and nothing else.
    EXPECT_EQ(Decrypted(ExchangePath("seen/a.txt.encrypted")), "a edited");
    EXPECT_EQ(Decrypted(ExchangePath("unseen/b.txt.encrypted")), "b");

    struct Fallback {
        const char* name;
        std::function<void()> ask;
    };
    const std::vector<Fallback> fallbacks = {
        {"Synchronize all (a full scan)", [this] { SubmitScan(ScanFull); }},
        {"a scan for changes that no report says where to look",
         [this] {
             (void)GetPair()->TakeScanScope();
             SubmitScan(ScanOnChange);
         }},
        {"a retry that knows of no unfinished folder",
         [this] {
             (void)GetPair()->TakeScanScope();
             SubmitScan(ScanDirtyRetry);
         }},
        {"a watcher started (the start, a resume)",
         [this] {
             // What changed while nothing watched is not known to the watcher that starts.
             PairWatcher::SetWatchingEnabled(true);
             GetPair()->StartWatching();
             GetPair()->StopChangeWathcing();
             PairWatcher::SetWatchingEnabled(false);
             SubmitScan(ScanOnChange);
         }},
        {"the periodic whole scan of watched shares",
         [this] {
             auto service = CurrentPairService();
             service->SetSafetyScanInterval(std::chrono::seconds(0));
             GetPair()->m_watchable = true;  // a watched share: only the safety scan is due
             service->ScanPairsWithoutNotification();
             service->SetSafetyScanInterval(CPairService::kSafetyScanInterval);
         }},
        {"the minutely rescan of a share without a watcher",
         [this] {
             GetPair()->m_watchable = false;
             CurrentPairService()->ScanPairsWithoutNotification();
         }},
    };
    for (std::size_t i = 0; i < fallbacks.size(); ++i) {
        SCOPED_TRACE(fallbacks[i].name);
        // The unreported edit again, newer each time.
        const std::uint64_t time = T(300 + static_cast<int>(i));
        WriteWorking({"unseen/b.txt", "b edited", time});
        ScanScope seen;
        seen.AddFolder("seen", false);
        ScanForChanges(seen);
        EXPECT_NE(testing::GetMtime(ExchangePath("unseen/b.txt.encrypted")), time)
            << "a scan of another folder read it";
        fallbacks[i].ask();
        Settle();
        EXPECT_EQ(testing::GetMtime(ExchangePath("unseen/b.txt.encrypted")), time);
        EXPECT_TRUE(UnseenEncrypted());
    }
}

TEST_F(ScopedScanTest, NothingIsDeletedBelowAFolderTheScanDidNotRead) {
    Build(State().Synced("kept/a.txt", "a", T(1)).Synced("kept/deep/b.txt", "b", T(2)).Synced("c.txt", "c", T(3)));
    StartUnwatched();
    // Gone from the working folder without a report naming their folders: a scan of the root's own
    // files (as for an edit of c.txt) must not take them for deleted.
    fs::remove_all(WorkingPath("kept"));
    WriteWorking({"c.txt", "c edited", T(50)});
    ScanScope root;
    root.AddFolder("", false);
    ScanForChanges(root);
    EXPECT_EQ(Decrypted(ExchangePath("c.txt.encrypted")), "c edited");
    EXPECT_EQ(Decrypted(ExchangePath("kept/a.txt.encrypted")), "a");
    EXPECT_EQ(Decrypted(ExchangePath("kept/deep/b.txt.encrypted")), "b");
    // The folder's own files only: its subfolder is not read either.
    ScanScope kept;
    kept.AddFolder("kept", false);
    ScanForChanges(kept);
    EXPECT_FALSE(testing::FileExists(ExchangePath("kept/a.txt.encrypted")));
    EXPECT_EQ(Decrypted(ExchangePath("kept/deep/b.txt.encrypted")), "b");
}

TEST_F(ScopedScanTest, ALargeListLeftToTheCheckpointsReachesItsFileByTheStop) {
    // A list large enough to be written by the checkpoints after a scan of some folders: records of
    // files in folders that no scan here reads.
    State initial = State().Synced("seen/a.txt", "a", T(1));
    for (int i = 0; i < 10000; ++i) initial.records.push_back({"far/" + Letters(static_cast<unsigned>(i)), T(2)});
    Build(initial);
    StartUnwatched();
    WriteWorking({"seen/a.txt", "a edited", T(100)});
    ScanScope seen;
    seen.AddFolder("seen", false);
    ScanForChanges(seen);
    EXPECT_EQ(Decrypted(ExchangePath("seen/a.txt.encrypted")), "a edited");
    StopEngine();
    const auto records = SavedRecords();
    EXPECT_EQ(records.size(), 10001u);
    const auto edited = std::find_if(records.begin(), records.end(),
                                     [](const RecordItem& r) { return WorkingForm(r.name) == "seen/a.txt"; });
    ASSERT_NE(edited, records.end());
    EXPECT_EQ(edited->time, T(100));
    EXPECT_EQ(edited->state, FileState::Synced);
}

TEST_F(ScopedScanTest, AFolderOfTheScopeBehindALinkIsNotRead) {
    Build(State().Synced("sub/a.txt", "a", T(1)));
    StartUnwatched();
    // The working folder's "sub" replaced by a link to an empty folder elsewhere.
    fs::remove_all(WorkingPath("sub"));
    ASSERT_TRUE(platform::CreateFolders(m_scratch + "/elsewhere"));
    fs::create_directory_symlink(m_scratch + "/elsewhere", WorkingPath("sub"));
    ScanScope sub;
    sub.AddFolder("sub", true);
    ScanForChanges(sub);
    EXPECT_EQ(Decrypted(ExchangePath("sub/a.txt.encrypted")), "a");
}

}  // namespace
}  // namespace quorvane::scenario
