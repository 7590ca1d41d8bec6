// Names that arrive in the folders but are not what they seem: exchange names this program never
// makes, exchange files of names that are never synchronised, the cloud client's own files, and
// temporary files that look like ours. Each is left alone; only the first kind and the second are
// listed as errors, once.
#include <unistd.h>

#include "platform/file_system.h"
#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

class CloudNames : public ScenarioTest {
  protected:
    // Scans on change, as the watcher asks for them, until all is done: the errors of the first
    // scan still stand and must not be listed again.
    void RescanOnChange(int times) {
        for (int i = 0; i < times; ++i) {
            SubmitScan(ScanOnChange);
            Settle();
        }
    }

    std::string LeftAlone(const std::string& name) const {
        return ExchangePath(name) +
               " is not a name this program makes (\".encrypted\" inside the name) and is left alone";
    }
};

// An exchange name with ".encrypted" inside its working part is never paired with the file the
// name rule would give it (every scan made one more dated backup of notes.txt): it is listed once,
// never copied nor deleted, and the records stay as they are.
TEST_F(CloudNames, ExchangeNamesWithEncryptedInsideAreListedOnceAndLeftAlone) {
    State initial;
    initial.Synced("notes.txt", "mine", T(1));
    initial.exchange.push_back({"notes.txt.encrypted27.encrypted", "a stray copy", T(5)});
    initial.exchange.push_back({"a.encrypted.encrypted", "double", T(6)});
    initial.exchange.push_back({"my.encrypted.notes/b.txt.encrypted", "in an odd folder", T(7)});
    Run(initial);
    RescanOnChange(2);

    State expected = initial;
    expected.errors = {LeftAlone("notes.txt.encrypted27.encrypted"), LeftAlone("a.encrypted.encrypted"),
                       LeftAlone("my.encrypted.notes/b.txt.encrypted")};
    ExpectState(expected);
}

// An exchange file whose working file the walks leave out could never be seen in the working
// folder once copied (today: decrypted again and again, and the list never saved): it is listed
// once and left alone, and the rest of the share settles.
TEST_F(CloudNames, ExchangeFilesOfNamesNeverSynchronisedAreListedOnceAndLeftAlone) {
    State initial;
    initial.working.push_back({"a.txt", "new", T(1)});
    initial.exchange.push_back({"desktop.ini.encrypted", "[.ShellClassInfo]", T(2)});
    initial.exchange.push_back({"sub/Thumbs.db.encrypted", "thumbs", T(3)});
    initial.exchange.push_back({".~qrv-x.txt-1-2-3.tmp.encrypted", "looks like a temporary", T(4)});
    Run(initial);
    RescanOnChange(2);

    State expected = initial;
    expected.exchange.push_back({"a.txt.encrypted", "new", T(1)});
    expected.records = {{"a.txt", T(1), FileState::Synced}};
    auto never = [&](const std::string& name, const std::string& working) {
        return ExchangePath(name) + " is the encrypted copy of " + working +
               ", a file that is never synchronised, and is left alone";
    };
    expected.errors = {never("desktop.ini.encrypted", "desktop.ini"), never("sub/Thumbs.db.encrypted", "Thumbs.db"),
                       never(".~qrv-x.txt-1-2-3.tmp.encrypted", ".~qrv-x.txt-1-2-3.tmp")};
    ExpectState(expected);
}

// The cloud client's own files and folders are not the user's, on either side: nothing is
// listed, copied or deleted, and a name left out on one side is left out on the other, so a
// copy never looks deleted (Syncthing's transfers in progress were listed as files "NOT
// encrypted", and a working file named like one was copied to a name the exchange walk skips).
TEST_F(CloudNames, CloudClientFilesAreLeftAloneOnBothSides) {
    State initial;
    initial.working = {
        {"a.txt", "mine", T(1)},
        {".stignore", "(?d).DS_Store", T(2)},  // counterpart in the exchange folder below
        {".sync_0a1b.db", "journal", T(3)},
        {"docs/.report.docx.~4f2a", "download in progress", T(4)},
        {".stversions/a~20240101-101010.txt", "old version", T(5)},
    };
    initial.exchange = {
        {".stignore.encrypted", "another version", T(6)},
        {".syncthing.b.txt.encrypted.tmp", "transfer in progress", T(7)},
        {"docs/~syncthing~c.txt.encrypted.tmp", "transfer in progress", T(8)},
        {".stfolder/marker", "", T(9)},
        {".dropbox.cache/cache.bin", "cache", T(10)},
        {".dropbox.encrypted", "its counterpart is Dropbox's", T(11)},
        {".owncloudsync.log", "log", T(12)},
        {"._sync_0a1b.db-wal", "wal", T(13)},
    };
    Run(initial);
    RescanOnChange(1);

    State expected = initial;
    expected.exchange.push_back({"a.txt.encrypted", "mine", T(1)});
    expected.records = {{"a.txt", T(1), FileState::Synced}};
    ExpectState(expected);
}

// A writer that is surely gone: above the kernel's largest pid (PID_MAX_LIMIT), so that no process
// started meanwhile (tests run beside many others) can take it.
constexpr long kGoneWriterPid = 4194304 + 1;

// Only temporary files that this installation made are cleaned up, once their writer is gone; a
// file that merely looks like one (another computer's, brought by the cloud client, or one of an
// earlier version) is skipped and never deleted, and no error is listed.
TEST_F(CloudNames, OnlyOurOwnStaleTemporaryFilesAreCleanedUp) {
    State initial;
    initial.Synced("a.txt", "mine", T(1));
    Build(initial);
    StartEngine();
    const std::string pid = std::to_string(kGoneWriterPid);
    const std::string ours = ".~qrv-a.txt.encrypted-" + platform::TemporaryMarker() + "-" + pid + "-1-ff.tmp";
    const std::vector<FileItem> foreign = {
        {".~qrv-a.txt.encrypted-0123456789ab-" + pid + "-1-ff.tmp", "another computer's", T(2)},
        {".~qrv-a.txt.encrypted-" + pid + "-1-ff.tmp", "an earlier version's", T(3)},
        {"sub/.~qrv-user-file.tmp", "a user's", T(4)},
    };
    for (const auto& file : foreign) WriteExchange(file, m_password);
    WriteExchange({ours, "our leftover", T(5)}, m_password);
    WriteExchange({"sub/" + ours, "our leftover", T(5)}, m_password);
    WriteWorking({".~qrv-b.txt-" + platform::TemporaryMarker() + "-" + pid + "-2-ff.tmp", "our leftover", T(5)});
    WriteWorking({foreign[0].name, "another computer's", T(2)});
    SubmitScan(ScanFull);
    Settle();

    State expected = initial;
    for (const auto& file : foreign) expected.exchange.push_back(file);
    expected.working.push_back({foreign[0].name, "another computer's", T(2)});
    ExpectState(expected);
}

}  // namespace
}  // namespace quorvane::scenario
