#include "sync/scan_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/file_list.h"

namespace quorvane {
namespace {

ScanScope Scope(const std::vector<std::pair<std::string, bool>>& folders) {
    ScanScope scope;
    for (const auto& [folder, deep] : folders) scope.AddFolder(folder, deep);
    return scope;
}

TEST(ScanScope, CoversTheFilesOfItsFoldersAndOfEverythingBelowItsDeepOnes) {
    const ScanScope scope = Scope({{"", false}, {"a", false}, {"b/c", true}});
    struct Case {
        const char* file;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"top.txt", true},        // the root's own files
        {"a/x.txt", true},        // a folder's own files
        {"a/sub/x.txt", false},   // not its subfolders
        {"b/x.txt", false},       // not the parent of a deep folder
        {"b/c/x.txt", true},      // a deep folder's own files
        {"b/c/d/e/x.txt", true},  // and everything below it
        {"b/cc/x.txt", false},    // a folder whose name only starts like it
        {"b/c.txt", false},       // a file named like the deep folder
        {"ab/x.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.CoversFile(c.file), c.covered) << c.file;
    EXPECT_TRUE(scope.CoversTree("b/c"));
    EXPECT_TRUE(scope.CoversTree("b/c/d"));
    EXPECT_FALSE(scope.CoversTree("a"));
    EXPECT_FALSE(scope.CoversTree(""));
}

TEST(ScanScope, WalksEachFolderOnceAndWidensToEverything) {
    ScanScope scope = Scope({{"b", true}, {"b/c", true}, {"b/c", false}, {"b/d", false}, {"e", false}, {"b!", true}});
    // A folder below a deep one is walked with it, not again.
    EXPECT_EQ(scope.DeepFolders(), (std::vector<std::string>{"b", "b!"}));
    EXPECT_EQ(scope.ShallowFolders(), (std::vector<std::string>{"e"}));

    // The root with its subfolders is the whole share; so is a merge with the whole share.
    EXPECT_TRUE(Scope({{"", true}}).IsEverything());
    ScanScope merged = Scope({{"a", false}});
    merged.Merge(ScanScope::Everything());
    EXPECT_TRUE(merged.IsEverything());
    EXPECT_TRUE(merged.CoversFile("any/where.txt"));

    // Past the most folders a scope names, it reads everything.
    ScanScope many;
    for (std::size_t i = 0; i <= ScanScope::kMostFolders; ++i) many.AddFolder("f" + std::to_string(i), false);
    EXPECT_TRUE(many.IsEverything());
    EXPECT_TRUE(ScanScope().IsEmpty());
}

TEST(ScanScope, TheListFindsTheRecordsOfAScopeInListOrderAfterAnyChange) {
    CFilesList list;
    for (const char* name : {"b/c/deep.txt", "top.txt", "a/x.txt", "a/sub/y.txt", "b/c/x.txt.encrypted", "a/z.txt"})
        list.AddFileInfo(CFileInfo(name, 1, 1, FileState::Synced));
    ASSERT_TRUE(list.RemoveFileInfo("a/x.txt"));
    list.UpdateFileInfo(CFileInfo("a/new.txt", 2, 2, FileState::Unknown), FileState::EncryptPending);
    const auto names = [&list](const ScanScope& scope) {
        std::vector<std::string> found;
        for (const auto& record : list.GetRecordsIn(scope)) found.push_back(record.m_name);
        return found;
    };
    EXPECT_EQ(names(Scope({{"a", false}})), (std::vector<std::string>{"a/z.txt", "a/new.txt"}));
    EXPECT_EQ(names(Scope({{"b", true}, {"", false}})),
              (std::vector<std::string>{"b/c/deep.txt", "top.txt", "b/c/x.txt.encrypted"}));
    EXPECT_EQ(names(Scope({{"a/sub", true}})), (std::vector<std::string>{"a/sub/y.txt"}));
    EXPECT_EQ(names(Scope({{"nowhere", true}})), (std::vector<std::string>{}));
    EXPECT_EQ(names(ScanScope::Everything()).size(), 6u);
    list.DeleteAll();
    EXPECT_TRUE(names(Scope({{"a", false}})).empty());
}

}  // namespace
}  // namespace quorvane
