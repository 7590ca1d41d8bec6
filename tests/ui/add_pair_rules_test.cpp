/*
 * Checks the decisions behind the dialog that adds a folder pair, with no window and no folders on
 * disk. Apart from the share-name test, the tests fill a table of folder answers, hand it to a
 * fresh CAddPairRules, feed it picks and typed text, and then read the outcome from View(), the
 * folder accessors and PairToCreate(). Order matters: the second folder's path is derived from the
 * first folder, so the first pick has to come before the second location. Naming and shortening
 * run through the engine's own functions, so the expected paths are real results, while check
 * codes, search results and default locations come from the table.
 */
#include "ui/add_pair_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/message_catalogue.h"
#include "core/password_code_page.h"
#include "core/text.h"
#include "crypto/file_naming.h"
#include "shares/folder_validation.h"

namespace quorvane::ui {
namespace {

// The engine's naming and shortening as they are; the folder checks and the search answer from a
// table, so that every code can be given without building the folders that cause it.
class TableFolders : public IAddPairFolders {
  public:
    // Used for checks of the first folder alone. The tests expect 0 to accept, 1 to refuse for
    // overlap, 2 for a root, 3 for a folder that cannot be watched, 4 to refuse without a message,
    // and 5 to refuse for files that are not encrypted.
    std::map<std::string, int> firstCodes;  // by first folder; missing: 0
    // Answers any check that names a second folder, whatever the paths, so a test can accept the
    // first folder and still refuse the pair.
    int secondCode = 0;
    // Given back for any searched folder: a count and a path, as in {1, "/cloud/A.exchange"}.
    // Tests that leave it at its default have their picked folder taken as it is.
    Found found;
    // Where a picker starts when it wants the documents folder; with nullopt the rules fall back
    // to "/".
    std::optional<std::string> documents = "/home/me/Documents";
    std::optional<std::string> cloud;
    std::vector<std::string> checks;  // "first|second" of every check
    // Grows in step with checks, so entry i of both lists belongs to the same call.
    std::vector<bool> exchangeFirst;  // whether each check was told that the first folder is the exchange folder
    // Stays empty when the rules settle the first pick without looking inside it, which the
    // first-folder tests check.
    std::vector<std::string> searches;

    // The namespace must be spelled out: inside the class the bare name finds this member first,
    // and the call would recurse without end.
    bool IsExchangeFolderName(const std::string& path) override { return quorvane::IsExchangeFolderName(path); }
    int CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                            bool firstIsExchange) override {
        // A "-" in the second place marks a check of the first folder alone, so the log tells the
        // two kinds of check apart.
        checks.push_back(first + "|" + second.value_or("-"));
        exchangeFirst.push_back(firstIsExchange);
        // With a second folder the table of first codes is not consulted, even if it has an entry
        // for the first path.
        if (second) return secondCode;
        auto it = firstCodes.find(first);
        return it == firstCodes.end() ? 0 : it->second;
    }
    Found FindExchangeFolders(const std::string& folder) override {
        searches.push_back(folder);
        return found;
    }
    std::string SharedFolderPath(const std::string& first, bool isExchange, const std::string& location) override {
        return quorvane::GetSharedFolderPath(first, isExchange, location);
    }
    std::string ExchangeFolderPath(const std::string& first, bool isExchange, const std::string& location) override {
        return quorvane::GetExchangeFolderPath(first, isExchange, location);
    }
    // Qualified for the same reason as IsExchangeFolderName: the unqualified name would call this
    // override again.
    std::string ShortenPath(const std::string& path, std::size_t maxLength) override {
        return quorvane::ShortenPath(path, maxLength);
    }
    std::optional<std::string> DocumentsFolder() override { return documents; }
    std::optional<std::string> CloudSyncFolder() override { return cloud; }
};

// Fetches the wording behind a key, so a test can compare what users read instead of the key.
std::string Text(const char* key) { return core::MessageTextOrEmpty(key); }

// The first two fields are catalogue keys for the title and the text of the message box.
const FolderRefusal kOverlap{"CAddPairPageAbstract.mboxTitle", "CAddPairPageAbstract.CFC_INCLUSION_ERR"};
const FolderRefusal kRoot{"CAddPairPageAbstract.mboxTitle", "CAddPairPageAbstract.CFC_ROOT_ERR"};
const FolderRefusal kWatch{"CAddPairPageAbstract.mboxTitle", "CAddPairPageAbstract.CFC_WATCH_ERR"};
// Has no text key and carries its wording in the third field, so RefusalText has to return that
// field instead of looking up a key.
const FolderRefusal kContent{"CAddPairPageAbstract.mboxTitle", "",
                             "This folder holds files that are not encrypted, so it cannot be an Exchange Folder: its "
                             "other files would be reported as not encrypted, and no other computer would look there "
                             "for new files. Please select an empty folder or one whose name ends with \".exchange\"."};
// Raised by the search result and not by a check code: two exchange folders inside the picked
// folder leave no single one to take.
const FolderRefusal kMany{"CAddPairOneScreen.mboxTitle", "CAddPairOneScreen.manyExchFolders"};

TEST(AddPairRules, FreshDialogOffersOnlyTheFirstFolder) {
    TableFolders folders;
    CAddPairRules rules(folders);
    const auto view = rules.View();
    EXPECT_FALSE(view.createEnabled);
    EXPECT_FALSE(view.secondButtonEnabled);
    EXPECT_FALSE(view.firstMark || view.secondMark || view.nameMark || view.passwordMark);
    EXPECT_EQ(view.firstText, "<- Select the folder");
    EXPECT_EQ(view.secondText, "<- Select the folder");
    // The key for a first folder that is not accepted yet. An accepted pick changes it to the Btn2
    // key for a shared folder, or to the Btn3 key for an exchange folder.
    EXPECT_EQ(view.secondButtonKey, "CAddPairOneScreen.secondFolderSelectBtn");
    EXPECT_EQ(view.secondButtonTip,
              (TipKeys{"CAddPairOneScreen.secondFolderSelectTipTitle", "CAddPairOneScreen.secondFolderSelectTip"}));
    EXPECT_EQ(view.passwordTip,
              (TipKeys{"CAddPairOneScreen.enterPasswordTipTitle", "CAddPairOneScreen.enterPasswordTip"}));
    // Value tips describe an accepted folder, so both are empty until there is one.
    EXPECT_EQ(view.firstValueTip, TipText{});
    EXPECT_EQ(view.secondValueTip, TipText{});
}

// Follows accepted first picks through everything derived from them: kind of folder, shown text,
// button and tip keys, share name. If the picked folder holds exactly one exchange folder, that
// inner folder replaces the pick.
TEST(AddPairRules, FirstFolder) {
    // This path has 60 characters, above the 50 allowed below. Keeping the long component would
    // still give 3 + 26 + 26 = 55, so it is dropped together with those before it, and
    // ".../with/several/levels/Plans" remains with 29.
    const std::string longFolder = "/home/me/a-rather-long-folder-name/with/several/levels/Plans";
    const struct {
        const char* name;
        std::string picked;
        int code;
        IAddPairFolders::Found found;
        std::vector<FolderRefusal> refusals;
        bool accepted;
        bool exchange;
        // What the rules hold afterwards, which differs from picked when an inner exchange folder
        // is taken: "/cloud" becomes "/cloud/A.exchange".
        std::string firstFolder;
        std::string shownText;
        std::string secondButtonKey;
        std::string passwordTipText;
        std::string valueTipTitle;
        std::string shareName;
        // False where the name alone already marks the pick as an exchange folder; looking for
        // another one inside is then skipped.
        bool searched;
    } cases[] = {
        {"working folder",
         "/home/me/Plans",
         0,
         {},
         {},
         true,
         false,
         "/home/me/Plans",
         "/home/me/Plans",
         "CAddPairOneScreen.secondFolderSelectBtn2",
         "CAddPairOneScreen.enterPasswordTip",
         "Shared Folder",
         "Plans",
         true},
        {"exchange folder by its name",
         "/cloud/Plans.exchange",
         0,
         {},
         {},
         true,
         true,
         "/cloud/Plans.exchange",
         "/cloud/Plans.exchange",
         "CAddPairOneScreen.secondFolderSelectBtn3",
         "CAddPairOneScreen.enterPasswordTip2",
         "Exchange Folder",
         "Plans.exchange",
         false},
        {"one exchange folder inside",
         "/cloud",
         0,
         {1, "/cloud/A.exchange"},
         {},
         true,
         true,
         "/cloud/A.exchange",
         "/cloud/A.exchange",
         "CAddPairOneScreen.secondFolderSelectBtn3",
         "CAddPairOneScreen.enterPasswordTip2",
         "Exchange Folder",
         "A.exchange",
         true},
        {"long path shown shortened",
         longFolder,
         0,
         {},
         {},
         true,
         false,
         longFolder,
         ".../with/several/levels/Plans",
         "CAddPairOneScreen.secondFolderSelectBtn2",
         "CAddPairOneScreen.enterPasswordTip",
         "Shared Folder",
         "Plans",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableFolders folders;
        // The code is stored under the picked path only. An inner exchange folder taken in its
        // place has no entry and would be answered with 0.
        folders.firstCodes[c.picked] = c.code;
        folders.found = c.found;
        CAddPairRules rules(folders);
        EXPECT_EQ(rules.FirstFolderPicked(c.picked), c.refusals);
        const auto view = rules.View();
        EXPECT_EQ(view.firstMark, c.accepted);
        EXPECT_EQ(view.secondButtonEnabled, c.accepted);
        // An accepted first folder is not enough: the second folder and the passwords are still
        // missing.
        EXPECT_FALSE(view.createEnabled);
        EXPECT_EQ(rules.FirstIsExchange(), c.exchange);
        EXPECT_EQ(rules.FirstFolder(), c.firstFolder);
        EXPECT_EQ(view.firstText, c.shownText);
        // Counted in code points, not bytes, so that letters taking several bytes in UTF-8 do not
        // use up the limit faster.
        EXPECT_LE(core::CodePointCount(view.firstText), 50u);
        EXPECT_EQ(view.secondButtonKey, c.secondButtonKey);
        EXPECT_EQ(view.passwordTip.textKey, c.passwordTipText);
        EXPECT_EQ(view.firstValueTip.title, c.valueTipTitle);
        if (c.accepted) {
            // The tip quotes the full path even where the dialog shows the shortened one, so the
            // user can still read the whole location there.
            EXPECT_NE(view.firstValueTip.text.find("\"" + c.firstFolder + "\" \n"), std::string::npos)
                << view.firstValueTip.text;
        }
        // The name is the last component of the folder held, with its ending:
        // "/cloud/Plans.exchange" gives "Plans.exchange", not "Plans".
        EXPECT_EQ(rules.ShareName(), c.shareName);
        EXPECT_EQ(view.nameMark, !c.shareName.empty());
        EXPECT_EQ(!folders.searches.empty(), c.searched);
    }
}

// The engine judges an existing exchange folder by what it holds, so each check says which folder
// the exchange folder is; a folder with other files than encrypted ones is refused with its reason.
TEST(AddPairRules, ExchangeFolderHoldingOtherFilesIsRefused) {
    {
        TableFolders folders;
        // An ".encrypted" ending marks an exchange folder just as ".exchange" does, which is why
        // the recorded flag below is true.
        folders.firstCodes["/cloud/Old.encrypted"] = 5;
        CAddPairRules rules(folders);
        EXPECT_EQ(rules.FirstFolderPicked(std::string("/cloud/Old.encrypted")), std::vector{kContent});
        EXPECT_FALSE(rules.View().firstMark);
        EXPECT_EQ(folders.exchangeFirst, std::vector{true});
    }
    {
        TableFolders folders;
        // Only the pair check gives 5 here; the check of the first folder alone still answers 0,
        // so the refusal must come from the second pick.
        folders.secondCode = 5;
        CAddPairRules rules(folders);
        ASSERT_TRUE(rules.FirstFolderPicked(std::string("/home/me/Plans")).empty());
        EXPECT_EQ(rules.SecondLocationPicked(std::string("/cloud")), std::vector{kContent});
        EXPECT_FALSE(rules.View().secondMark);
        // The flag speaks of the first folder in both checks. It stays false in the pair check
        // although the second folder is the exchange folder there.
        EXPECT_EQ(folders.exchangeFirst, (std::vector{false, false}));
    }
    {
        TableFolders folders;
        CAddPairRules rules(folders);
        ASSERT_TRUE(rules.FirstFolderPicked(std::string("/cloud/Plans.exchange")).empty());
        ASSERT_TRUE(rules.SecondLocationPicked(std::string("/home/me")).empty());
        // With the roles turned round, the first folder is the exchange folder, and the pair check
        // must repeat that.
        EXPECT_EQ(folders.exchangeFirst, (std::vector{true, true}));
    }
    // Both sources of the wording: a refusal with its own text returns it unchanged, and one with
    // a key gets the catalogue text.
    EXPECT_EQ(RefusalText(kContent), kContent.text);
    EXPECT_EQ(RefusalText(kOverlap), Text("CAddPairPageAbstract.CFC_INCLUSION_ERR"));
}

// A refused first folder leaves the dialog as it was: nothing marked, nothing derived.
TEST(AddPairRules, RefusedFirstFolder) {
    const struct {
        const char* name;
        std::string picked;
        int code;
        IAddPairFolders::Found found;
        std::vector<FolderRefusal> refusals;
        // A check code other than 0 ends the pick before the search. Only the case with two
        // exchange folders gets past the check and is refused for what the search finds.
        bool searched;
    } cases[] = {
        {"two exchange folders inside", "/cloud", 0, {2, "/cloud/B.exchange"}, {kMany}, true},
        {"overlap", "/home/me/Plans", 1, {}, {kOverlap}, false},
        {"root", "/", 2, {}, {kRoot}, false},
        {"not watchable", "/net/Plans", 3, {}, {kWatch}, false},
        {"not there: refused without a word", "/gone", 4, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableFolders folders;
        folders.firstCodes[c.picked] = c.code;
        folders.found = c.found;
        CAddPairRules rules(folders);
        // An empty list does not mean success: code 4 also returns one, and only the missing mark
        // below shows that the pick was refused.
        EXPECT_EQ(rules.FirstFolderPicked(c.picked), c.refusals);
        const auto view = rules.View();
        EXPECT_FALSE(view.firstMark || view.secondButtonEnabled || view.createEnabled || view.nameMark);
        EXPECT_FALSE(rules.FirstIsExchange());
        // FirstFolder() holds the refused path while the dialog still shows its prompt. Callers
        // must go by firstMark, not by a path being present.
        EXPECT_EQ(rules.FirstFolder(), c.picked);
        EXPECT_EQ(view.firstText, "<- Select the folder");
        EXPECT_EQ(view.secondButtonKey, "CAddPairOneScreen.secondFolderSelectBtn");
        EXPECT_EQ(view.passwordTip.textKey, "CAddPairOneScreen.enterPasswordTip");
        EXPECT_EQ(view.firstValueTip.title, "");
        EXPECT_EQ(rules.ShareName(), "");
        EXPECT_EQ(!folders.searches.empty(), c.searched);
    }
}

// The user picks only a location; the second folder's name comes from the first. "/home/me/Plans"
// with "/cloud/Dropbox" gives "/cloud/Dropbox/Plans.exchange", and "/cloud/Plans.exchange" with
// "/home/me/Work" gives "/home/me/Work/Plans".
TEST(AddPairRules, SecondFolder) {
    const struct {
        const char* name;
        std::string first;
        std::string location;
        int code;
        std::vector<FolderRefusal> refusals;
        // The derived path expected in the pair check, also for refused cases, since it is formed
        // before the check. For the location "/" it is "/Plans.exchange", without a doubled slash.
        std::string checkedSecond;
        std::string working;
        std::string exchange;
        std::string valueTipTitle;
    } cases[] = {
        {"exchange folder derived",
         "/home/me/Plans",
         "/cloud/Dropbox",
         0,
         {},
         "/cloud/Dropbox/Plans.exchange",
         "/home/me/Plans",
         "/cloud/Dropbox/Plans.exchange",
         "Exchange Folder"},
        {"working folder derived",
         "/cloud/Plans.exchange",
         "/home/me/Work",
         0,
         {},
         "/home/me/Work/Plans",
         "/home/me/Work/Plans",
         "/cloud/Plans.exchange",
         "Shared Folder"},
        {"overlap", "/home/me/Plans", "/home/me/Plans", 1, {kOverlap}, "/home/me/Plans/Plans.exchange", "", "", ""},
        {"root", "/home/me/Plans", "/", 2, {kRoot}, "/Plans.exchange", "", "", ""},
        {"not watchable", "/home/me/Plans", "/net", 3, {kWatch}, "/net/Plans.exchange", "", "", ""},
        {"cannot be created", "/home/me/Plans", "/ro", 4, {}, "/ro/Plans.exchange", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableFolders folders;
        folders.secondCode = c.code;
        CAddPairRules rules(folders);
        ASSERT_TRUE(rules.FirstFolderPicked(c.first).empty());
        EXPECT_EQ(rules.SecondLocationPicked(c.location), c.refusals);
        // Takes the last entry because the first pick has already logged a check of its own,
        // ending in "|-".
        EXPECT_EQ(folders.checks.back(), c.first + "|" + c.checkedSecond);
        const auto view = rules.View();
        // Taken from the code and not from the refusal list, because code 4 refuses with an empty
        // list.
        const bool accepted = c.code == 0;
        EXPECT_EQ(view.secondMark, accepted);
        EXPECT_EQ(view.secondText, accepted ? c.checkedSecond : "<- Select the folder");
        EXPECT_EQ(view.secondValueTip.title, c.valueTipTitle);
        if (accepted) {
            // The two accessors go by role and not by the order of picking: when the exchange
            // folder was picked first, the working folder is the derived one.
            EXPECT_EQ(rules.WorkingFolder(), c.working);
            EXPECT_EQ(rules.ExchangeFolder(), c.exchange);
            EXPECT_NE(view.secondValueTip.text.find("\"" + c.checkedSecond + "\" \n"), std::string::npos);
        }
    }
}

// Passwords count only if both fields are equal, not empty, and can be written in the password
// code page within 99 bytes. The folders are accepted beforehand, so here the passwords alone
// decide whether the share can be created.
TEST(AddPairRules, PasswordsAndCreateShare) {
    // Fixes the code page, so the expected bytes do not depend on the machine's own setting. In
    // 1252 the two UTF-8 bytes C3 BC become the single byte FC, and C3 9F becomes DF.
    core::SetPasswordCodePage(1252);
    const struct {
        const char* name;
        std::string password;
        std::string confirmation;
        bool match;
        // The password as handed over in the pair, in code page bytes; left empty where no pair is
        // expected.
        std::string bytes;
        // Separates passwords that cannot be used from those that are merely unequal or empty:
        // only the former produce a message.
        bool problem;
    } cases[] = {
        {"equal", "secret", "secret", true, "secret", false},
        {"both empty", "", "", false, "", false},
        {"confirmation empty", "secret", "", false, "", false},
        {"different", "secret", "Secret", false, "", false},
        {"accented text in the code page", "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F", true, "gr\xFC\xDF", false},
        {"a character outside the code page", "\xD0\x9F\xD0\xB0\xD1\x80", "\xD0\x9F\xD0\xB0\xD1\x80", false, "", true},
        {"outside the code page in the confirmation only", "abc", "ab\xD0\x9F", false, "", true},
        {"longer than 99 bytes", std::string(100, 'x'), std::string(100, 'x'), false, "", true},
        {"99 bytes", std::string(99, 'x'), std::string(99, 'x'), true, std::string(99, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableFolders folders;
        CAddPairRules rules(folders);
        ASSERT_TRUE(rules.FirstFolderPicked("/home/me/Plans").empty());
        ASSERT_TRUE(rules.SecondLocationPicked("/cloud").empty());
        rules.PasswordsTyped(c.password, c.confirmation);
        const auto view = rules.View();
        EXPECT_EQ(view.passwordMark, c.match);
        EXPECT_EQ(view.createEnabled, c.match);
        // A mismatch is normal while the user is still typing the confirmation, so it withholds
        // the mark but shows no problem text.
        EXPECT_EQ(!view.passwordProblem.empty(), c.problem) << view.passwordProblem;
        // PairToCreate() follows the same condition as createEnabled and returns nullopt when the
        // button would be disabled.
        const auto pair = rules.PairToCreate();
        ASSERT_EQ(pair.has_value(), c.match);
        if (pair) {
            EXPECT_EQ(pair->password, c.bytes);
            EXPECT_EQ(pair->workingFolder, "/home/me/Plans");
            EXPECT_EQ(pair->exchangeFolder, "/cloud/Plans.exchange");
            EXPECT_EQ(pair->shareName, "Plans");
        }
    }
    // Takes the setting off 1252 again, so later tests in this process do not run with it.
    core::SetPasswordCodePage(0);
}

// Switches off one requirement at a time. The share name is the exception: clearing it removes its
// mark but leaves the button enabled.
TEST(AddPairRules, CreateShareNeedsBothFoldersAndThePasswordButNoName) {
    const struct {
        const char* name;
        bool first;
        bool second;
        bool passwords;
        bool clearName;
        bool enabled;
    } cases[] = {
        {"everything", true, true, true, false, true},
        {"without a name", true, true, true, true, true},
        {"no second folder", true, false, true, false, false},
        {"no passwords", true, true, false, false, false},
        {"first folder refused", false, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableFolders folders;
        // Code 1 refuses the first folder. The later steps still run, which shows that an accepted
        // second folder and passwords cannot make up for it.
        if (!c.first) folders.firstCodes["/home/me/Plans"] = 1;
        CAddPairRules rules(folders);
        (void)rules.FirstFolderPicked("/home/me/Plans");
        if (c.second) (void)rules.SecondLocationPicked("/cloud");
        if (c.passwords) rules.PasswordsTyped("pw", "pw");
        // Clears the name that the accepted first pick has just filled in, so it has to come after
        // that pick.
        if (c.clearName) rules.ShareNameTyped("");
        EXPECT_EQ(rules.View().createEnabled, c.enabled);
        // Nobody types a name here, so the mark can only come from an accepted first folder; with
        // a refused one the name stays empty.
        EXPECT_EQ(rules.View().nameMark, !c.clearName && c.first);
    }
}

// Walks one rules object through repeated and cancelled picks, because what remains of earlier
// input depends on the order of the steps.
TEST(AddPairRules, ANewFirstFolderDiscardsTheSecondAndKeepsAName) {
    TableFolders folders;
    CAddPairRules rules(folders);
    ASSERT_TRUE(rules.FirstFolderPicked("/home/me/Plans").empty());
    ASSERT_TRUE(rules.SecondLocationPicked("/cloud").empty());
    rules.PasswordsTyped("pw", "pw");
    // Starts from a complete dialog, so the disabled button below can only result from the new
    // first pick.
    ASSERT_TRUE(rules.View().createEnabled);

    ASSERT_TRUE(rules.FirstFolderPicked("/home/me/Other").empty());
    auto view = rules.View();
    EXPECT_FALSE(view.secondMark);
    EXPECT_FALSE(view.createEnabled);
    // The second folder was derived from "Plans" and no longer fits "Other", so the dialog returns
    // to the prompt and does not rename it.
    EXPECT_EQ(view.secondText, "<- Select the folder");
    EXPECT_EQ(view.secondValueTip, TipText{});
    EXPECT_EQ(rules.ShareName(), "Plans");  // filled only while empty
    // The location "/cloud" is forgotten along with the folder. The table has no cloud folder
    // either, so nothing is left to open at.
    EXPECT_EQ(rules.SecondBrowse().preselected, std::nullopt);

    // Cancelling the picker: not accepted, the old text stays, the button stays enabled.
    (void)rules.SecondLocationPicked("/cloud");
    (void)rules.FirstFolderPicked(std::nullopt);
    // The view is a copy and does not follow the rules object, so it has to be read again after
    // each change.
    view = rules.View();
    EXPECT_FALSE(view.firstMark);
    EXPECT_FALSE(view.createEnabled);
    // The button was enabled by the earlier accepted pick, and a cancelled picker does not take
    // that back.
    EXPECT_TRUE(view.secondButtonEnabled);
    EXPECT_EQ(view.firstText, "/home/me/Other");
    EXPECT_EQ(view.firstValueTip, TipText{});
    // The second tip is emptied although the second mark stays, so the tip cannot be used to tell
    // whether the second folder is accepted.
    EXPECT_EQ(view.secondValueTip, TipText{});
    EXPECT_TRUE(view.secondMark);  // the second stays as it was; only a new first folder discards it

    (void)rules.SecondLocationPicked(std::nullopt);
    EXPECT_FALSE(rules.View().secondMark);
    // Cancelling the second picker likewise drops only the mark. The text still shows the path
    // derived from "/cloud" and the current first folder, "Other".
    EXPECT_EQ(rules.View().secondText, "/cloud/Other.exchange");
}

// The first picker opens at the folder already picked, then at documents, then at "/". The second
// opens at an earlier location; failing that, at documents or "/" when a shared folder is wanted,
// and at the cloud folder or nowhere in particular when an exchange folder is wanted.
TEST(AddPairRules, FolderPickersOpenWhereExpected) {
    const struct {
        const char* name;
        std::optional<std::string> documents;
        std::optional<std::string> cloud;
        std::string first;  // empty: none picked yet
        // Empty means that the second picker has not been used, so its default applies.
        std::string location;
        FolderBrowse firstBrowse;
        // The title key ends in ".1" when a shared folder is to be located and in ".2" for an
        // exchange folder. Before any first pick the second case applies, as the first folder does
        // not count as an exchange folder.
        FolderBrowse secondBrowse;
    } cases[] = {
        {"documents first, cloud folder for an exchange folder",
         "/home/me/Documents",
         "/home/me/Dropbox",
         "/home/me/Plans",
         "",
         {"CAddPairOneScreen.dlg.title", "/home/me/Plans"},
         {"CAddPairOneScreen.dlg.title.2", "/home/me/Dropbox"}},
        {"no cloud folder: the picker's own",
         "/home/me/Documents",
         std::nullopt,
         "/home/me/Plans",
         "",
         {"CAddPairOneScreen.dlg.title", "/home/me/Plans"},
         {"CAddPairOneScreen.dlg.title.2", std::nullopt}},
        {"exchange first: documents for the shared folder",
         "/home/me/Documents",
         "/home/me/Dropbox",
         "/cloud/P.exchange",
         "",
         {"CAddPairOneScreen.dlg.title", "/cloud/P.exchange"},
         {"CAddPairOneScreen.dlg.title.1", "/home/me/Documents"}},
        {"exchange first without documents: the root",
         std::nullopt,
         std::nullopt,
         "/cloud/P.exchange",
         "",
         {"CAddPairOneScreen.dlg.title", "/cloud/P.exchange"},
         {"CAddPairOneScreen.dlg.title.1", "/"}},
        {"a location picked before wins",
         "/home/me/Documents",
         "/home/me/Dropbox",
         "/home/me/Plans",
         "/mnt/box",
         {"CAddPairOneScreen.dlg.title", "/home/me/Plans"},
         {"CAddPairOneScreen.dlg.title.2", "/mnt/box"}},
        {"nothing picked yet: documents",
         "/home/me/Documents",
         std::nullopt,
         "",
         "",
         {"CAddPairOneScreen.dlg.title", "/home/me/Documents"},
         {"CAddPairOneScreen.dlg.title.2", std::nullopt}},
        {"nothing picked, no documents: the root",
         std::nullopt,
         std::nullopt,
         "",
         "",
         {"CAddPairOneScreen.dlg.title", "/"},
         {"CAddPairOneScreen.dlg.title.2", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableFolders folders;
        folders.documents = c.documents;
        folders.cloud = c.cloud;
        CAddPairRules rules(folders);
        // The pick is skipped for an empty string, since passing one would count as a pick and not
        // as an untouched dialog.
        if (!c.first.empty()) (void)rules.FirstFolderPicked(c.first);
        if (!c.location.empty()) (void)rules.SecondLocationPicked(c.location);
        EXPECT_EQ(rules.FirstBrowse(), c.firstBrowse);
        EXPECT_EQ(rules.SecondBrowse(), c.secondBrowse);
    }
}

TEST(AddPairRules, TooltipTextsOfEachKind) {
    // The keys the view names exist in the catalogue with the texts users see (the catalogue turns
    // its backslash-n into a blank and a line break).
    TableFolders folders;
    CAddPairRules rules(folders);
    (void)rules.FirstFolderPicked("/cloud/Plans.exchange");
    auto view = rules.View();
    // The button asks for the missing half of the pair: after an exchange folder it offers the
    // shared one, and after a shared folder the reverse.
    EXPECT_EQ(Text(view.secondButtonKey.c_str()), "Select Location for Shared Folder");
    EXPECT_EQ(Text(view.secondButtonTip.titleKey.c_str()), "Select the location for the corresponding Shared Folder");
    EXPECT_EQ(Text(view.passwordTip.textKey.c_str()),
              "Use the same password that has been used for creating  \nthis Shared Folder at another computer.");
    EXPECT_EQ(view.firstValueTip.text,
              "The folder \"/cloud/Plans.exchange\" \n is an Exchange Folder with encrypted files.");

    (void)rules.FirstFolderPicked("/home/me/Plans");
    // A second first pick on the same object must replace the keys and tips of the exchange
    // folder, not only set them once.
    view = rules.View();
    EXPECT_EQ(Text(view.secondButtonKey.c_str()), "Select Location for Exchange Folder");
    EXPECT_EQ(Text(view.secondButtonTip.titleKey.c_str()), "Select the location for the corresponding Exchange Folder");
    EXPECT_EQ(Text(view.passwordTip.titleKey.c_str()), "Enter Password");
    EXPECT_EQ(view.firstValueTip.text, "The folder \"/home/me/Plans\" \n will be shared securely.");
    (void)rules.SecondLocationPicked("/cloud");
    // This tip speaks of a folder that will be created, whereas the tip for a first pick ending in
    // ".exchange" describes one that is there.
    EXPECT_EQ(
        rules.View().secondValueTip.text,
        "The folder \"/cloud/Plans.exchange\" \n will be created and used as Exchange Folder for encrypted files.");
}

// The second argument limits the name in characters: 250 letters are cut to 199. In the last case
// three two-byte letters with a limit of 2 leave two whole letters, four bytes, so no letter is
// split.
TEST(AddPairRules, ShareNameFromTheLastComponent) {
    EXPECT_EQ(ShareNameFromFolder("/home/me/Plans", 199), "Plans");
    // A slash at the end does not count as an empty last component.
    EXPECT_EQ(ShareNameFromFolder("/home/me/Plans/", 199), "Plans");
    EXPECT_EQ(ShareNameFromFolder("Plans", 199), "Plans");
    EXPECT_EQ(ShareNameFromFolder("/a/" + std::string(250, 'n'), 199), std::string(199, 'n'));
    EXPECT_EQ(ShareNameFromFolder("/a/\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace quorvane::ui
