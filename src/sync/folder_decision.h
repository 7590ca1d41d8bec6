#pragma once
// What a scan does with the folders of a share: from the folders each side holds and those both
// sides held when they last agreed, the folders to make, to remove and to remember.
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane {

enum class FolderAction {
    Remember,            // on both sides
    Forget,              // on neither side
    CreateInWorking,     // made in the exchange folder since the sides last agreed (and holds no file)
    CreateInExchange,    // made in the working folder since (and holds no file)
    RemoveFromWorking,   // deleted from the exchange folder since: goes when it is empty
    RemoveFromExchange,  // deleted from the working folder since: goes when it is empty
};

struct FolderStep {
    FolderAction action;
    std::string folder;
    bool operator==(const FolderStep&) const = default;
};

struct FolderSituation {
    // The folders of each side in walk order (parents before their contents).
    const std::vector<std::string>& working;
    const std::vector<std::string>& exchange;
    const std::unordered_set<std::string>& remembered;
    // Folders below which the walk of their side listed a file: such a folder reaches the other
    // side with the copies of its files, never empty ahead of them (a copy that cannot be made,
    // a file that is refused, must not leave folders behind).
    std::function<bool(const std::string&)> holdsFiles;
    // Folders nothing is decided about (in a part of a tree that could not be read, or reached
    // through a link on either side): neither made, removed, remembered nor forgotten.
    std::function<bool(const std::string&)> undecidable;
    // False when the other side looks wiped (its root holds nothing at all): its missing folders
    // are not taken for deleted.
    bool mayRemoveFromWorking = true;
    bool mayRemoveFromExchange = true;
};

// The steps in the order they are to be taken: the memory's own steps, then the folders to make,
// parents first, then the folders to remove, deepest first. Linear in the number of folders.
std::vector<FolderStep> PlanFolders(const FolderSituation& situation);

}  // namespace quorvane
