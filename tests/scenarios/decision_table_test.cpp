// The reconciliation's main rows through real folders: each case builds both trees and the file
// list, runs one scan in its mode with everything it sets off, and compares the settled state.
#include <sys/stat.h>

#include <map>

#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

struct Case {
    std::string name;
    State initial;
    ScanMode mode;
    State expected;
    // Paths below the test's root whose files must not have been replaced (same inode).
    std::vector<std::string> untouched;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

State Files(std::vector<FileItem> working, std::vector<FileItem> exchange, std::vector<RecordItem> records = {}) {
    return State{std::move(working), std::move(exchange), std::move(records), {}};
}

// A file that stays in agreement, so that neither folder is left empty (an empty folder whose
// files the list holds suspends the share).
const FileItem kOther{"other.txt", "unrelated", T(7)};
State WithOther(State s) { return s.Synced(kOther.name, kOther.content, kOther.time); }

std::vector<Case> Cases() {
    using FS = FileState;
    return {
        {"NewWorkingFilesAreEncrypted",
         Files({{"a.txt", "alpha", T(1)}, {"sub/deep/b.txt", "beta", T(2)}, {"empty", "", T(3)}}, {}),
         ScanFull,
         State().Synced("a.txt", "alpha", T(1)).Synced("sub/deep/b.txt", "beta", T(2)).Synced("empty", "", T(3)),
         {}},
        {"NewExchangeFilesAreDecrypted",
         Files({}, {{"a.txt.encrypted", "alpha", T(1)}, {"sub/b.txt.encrypted", "beta", T(2)}}),
         ScanFull,
         State().SyncedFromExchange("a.txt", "alpha", T(1)).SyncedFromExchange("sub/b.txt", "beta", T(2)),
         {}},
        {"EqualFilesWithoutRecordAreRecordedNotCopied",
         Files({{"a.txt", "alpha", T(1)}}, {{"a.txt.encrypted", "alpha", T(1)}}),
         ScanFull,
         State().Synced("a.txt", "alpha", T(1)),
         {"Docs/a.txt", "Docs.exchange/a.txt.encrypted"}},
        {"WorkingDeletionIsCarriedToExchange",
         WithOther(Files({}, {{"a.txt.encrypted", "alpha", T(1)}}, {{"a.txt", T(1), FS::Synced}})),
         ScanFull,
         WithOther({}),
         {"Docs/other.txt", "Docs.exchange/other.txt.encrypted"}},
        {"ExchangeDeletionIsCarriedToWorking",
         WithOther(Files({{"a.txt", "alpha", T(1)}}, {}, {{"a.txt", T(1), FS::Synced}})),
         ScanFull,
         WithOther({}),
         {"Docs/other.txt", "Docs.exchange/other.txt.encrypted"}},
        {"ChangedExchangeFileWinsOverWorkingDeletion",
         WithOther(Files({}, {{"a.txt.encrypted", "changed", T(2)}}, {{"a.txt", T(1), FS::Synced}})),
         ScanFull,
         WithOther(State().Synced("a.txt", "changed", T(2))),
         {}},
        {"ChangedWorkingFileWinsOverExchangeDeletion",
         WithOther(Files({{"a.txt", "changed", T(2)}}, {}, {{"a.txt", T(1), FS::Synced}})),
         ScanFull,
         WithOther(State().Synced("a.txt", "changed", T(2))),
         {}},
        {"ChangedWorkingFileIsEncrypted",
         Files({{"a.txt", "changed", T(2)}}, {{"a.txt.encrypted", "alpha", T(1)}}, {{"a.txt", T(1), FS::Synced}}),
         ScanOnChange,
         State().Synced("a.txt", "changed", T(2)),
         {}},
        {"ChangedExchangeFileIsDecrypted",
         Files({{"a.txt", "alpha", T(1)}}, {{"a.txt.encrypted", "changed", T(2)}}, {{"a.txt", T(1), FS::Synced}}),
         ScanOnChange,
         State().Synced("a.txt", "changed", T(2)),
         {}},
        // The older version survives as a dated backup beside the file it was taken from; the
        // backup is then an ordinary new file and reaches the other side too.
        {"BothChangedWorkingNewerBacksUpTheExchangeFile",
         Files({{"a.txt", "mine", T(3)}}, {{"a.txt.encrypted", "theirs", T(2)}}, {{"a.txt", T(1), FS::Synced}}),
         ScanOnChange,
         State().Synced("a.txt", "mine", T(3)).SyncedFromExchange("a-*.txt", "theirs", T(2)),
         {}},
        {"BothChangedExchangeNewerBacksUpTheWorkingFile",
         Files({{"a.txt", "mine", T(2)}}, {{"a.txt.encrypted", "theirs", T(3)}}, {{"a.txt", T(1), FS::Synced}}),
         ScanOnChange,
         State().Synced("a.txt", "theirs", T(3)).Synced("a-*.txt", "mine", T(2)),
         {}},
        {"BothChangedWithoutRecordIsAConflictToo",
         Files({{"a.txt", "mine", T(2)}}, {{"a.txt.encrypted", "theirs", T(3)}}),
         ScanFull,
         State().SyncedFromExchange("a.txt", "theirs", T(3)).Synced("a-*.txt", "mine", T(2)),
         {}},
        {"BothChangedToEqualTimesIsRecordedNotCopied",
         Files({{"a.txt", "same", T(2)}}, {{"a.txt.encrypted", "same", T(2)}}, {{"a.txt", T(1), FS::Synced}}),
         ScanOnChange,
         State().Synced("a.txt", "same", T(2)),
         {"Docs/a.txt", "Docs.exchange/a.txt.encrypted"}},
        // A failed decryption met by an edit made here meanwhile is a conflict once the file opens:
        // the newer version keeps the name and the older one becomes the dated backup.
        {"DecryptFailedRecordMetByANewerEditIsAConflictInAFullScan",
         Files({{"a.txt", "edited", T(5)}}, {{"a.txt.encrypted", "cloud", T(1)}}, {{"a.txt", T(1), FS::DecryptFailed}}),
         ScanFull,
         State().Synced("a.txt", "edited", T(5)).SyncedFromExchange("a-*.txt", "cloud", T(1)),
         {}},
        {"DecryptFailedRecordIsLeftAloneOnChange",
         Files({{"a.txt", "edited", T(5)}}, {{"a.txt.encrypted", "cloud", T(1)}}, {{"a.txt", T(1), FS::DecryptFailed}}),
         ScanOnChange,
         Files({{"a.txt", "edited", T(5)}}, {{"a.txt.encrypted", "cloud", T(1)}}, {{"a.txt", T(1), FS::DecryptFailed}}),
         {"Docs/a.txt", "Docs.exchange/a.txt.encrypted"}},
        {"EncryptFailedRecordIsLeftAloneByARetry",
         Files({{"a.txt", "edited", T(1)}}, {}, {{"a.txt", T(1), FS::EncryptFailed}}),
         ScanDirtyRetry,
         Files({{"a.txt", "edited", T(1)}}, {}, {{"a.txt", T(1), FS::EncryptFailed}}),
         {"Docs/a.txt"}},
        // Saved again since it failed: the new version is taken up by any scan.
        {"EncryptFailedRecordWithANewVersionIsTakenUpByARetry",
         Files({{"a.txt", "edited", T(5)}}, {}, {{"a.txt", T(1), FS::EncryptFailed}}),
         ScanDirtyRetry,
         State().Synced("a.txt", "edited", T(5)),
         {}},
        // The working file of a failed encryption was deleted: the exchange file goes too when it
        // is the recorded version, and comes back when it is an edit made elsewhere.
        {"EncryptFailedRecordWithoutWorkingFileDeletesTheRecordedExchangeFile",
         WithOther(Files({}, {{"a.txt.encrypted", "cloud", T(1)}}, {{"a.txt", T(1), FS::EncryptFailed}})),
         ScanFull,
         WithOther({}),
         {}},
        {"EncryptFailedRecordWithoutWorkingFileKeepsAnEditMadeElsewhere",
         WithOther(Files({}, {{"a.txt.encrypted", "cloud", T(2)}}, {{"a.txt", T(1), FS::EncryptFailed}})),
         ScanFull,
         WithOther(State().SyncedFromExchange("a.txt", "cloud", T(2))),
         {}},
        // Skipped on change, a pending encryption keeps the share dirty: the retry takes it up.
        {"EncryptPendingIsFinishedByTheRetryAfterAChangeScan",
         Files({{"a.txt", "alpha", T(1)}}, {}, {{"a.txt", T(1), FS::EncryptPending}}),
         ScanOnChange,
         State().Synced("a.txt", "alpha", T(1)),
         {}},
        // A scan on change leaves the pending decryption to its retry, which makes it.
        {"DecryptPendingIsFinishedByTheRetryAfterAChange",
         Files({}, {{"a.txt.encrypted", "cloud", T(1)}}, {{"a.txt", T(1), FS::DecryptPending}}),
         ScanOnChange,
         Files({{"a.txt", "cloud", T(1)}}, {{"a.txt.encrypted", "cloud", T(1)}}, {{"a.txt", T(1), FS::Synced}}),
         {}},
        {"UnknownRecordIsNeverReconciled",
         Files({{"a.txt", "alpha", T(1)}}, {}, {{"a.txt", T(2), FS::Unknown}}),
         ScanFull,
         Files({{"a.txt", "alpha", T(1)}}, {}, {{"a.txt", T(2), FS::Unknown}}),
         {"Docs/a.txt"}},
        // A working name holding ".encrypted" has no exchange name of its own.
        {"AWorkingNameWithTheExchangeSuffixIsRefused",
         Files({{"x.encrypted.txt", "data", T(1)}}, {}),
         ScanFull,
         State{{{"x.encrypted.txt", "data", T(1)}},
               {},
               {{"x.encrypted.txt", T(1), FS::EncryptFailed}},
               {"Shared Folder contains ENCRYPTED file: 'x.encrypted.txt'. Please remove it!"}},
         {"Docs/x.encrypted.txt"}},
        {"GoneOnBothSidesDropsTheRecord",
         WithOther(Files({}, {}, {{"a.txt", T(1), FS::EncryptPending}})),
         ScanFull,
         WithOther({}),
         {}},
    };
}

class DecisionTable : public ScenarioTest, public ::testing::WithParamInterface<Case> {
  protected:
    std::map<std::string, ino_t> Inodes(const std::vector<std::string>& paths) {
        std::map<std::string, ino_t> inodes;
        for (const auto& p : paths) {
            struct stat st {};
            inodes[p] = ::stat((m_root / p).c_str(), &st) == 0 ? st.st_ino : 0;
        }
        return inodes;
    }
};

TEST_P(DecisionTable, SettlesAsTheTableSays) {
    const Case& c = GetParam();
    Build(c.initial);
    const auto before = Inodes(c.untouched);
    StartEngine();
    SubmitScan(c.mode);
    Settle();
    ExpectState(c.expected);
    EXPECT_EQ(Inodes(c.untouched), before) << "a file that needed no copy was replaced";
}

INSTANTIATE_TEST_SUITE_P(Rows, DecisionTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace
}  // namespace quorvane::scenario
