/*
 * Sorts every folder of a share into one of three lists by comparing both sides' listings with the
 * remembered set, then joins the lists into one plan. It only returns steps and carries none out.
 * Folders on both sides are settled in the first pass, one-sided ones by a shared rule, and those
 * on neither side last.
 */
#include "sync/folder_decision.h"

#include <algorithm>

namespace quorvane {

std::vector<FolderStep> PlanFolders(const FolderSituation& situation) {
    const std::unordered_set<std::string> inWorking(situation.working.begin(), situation.working.end());
    const std::unordered_set<std::string> inExchange(situation.exchange.begin(), situation.exchange.end());
    const auto undecidable = [&](const std::string& folder) {
        // An unset callback counts as "no"; calling an empty std::function would throw.
        return situation.undecidable && situation.undecidable(folder);
    };

    std::vector<FolderStep> memory;
    std::vector<FolderStep> creations;
    std::vector<FolderStep> removals;  // collected parents first, taken deepest first
    // `onThisSide` is one side's folder; `otherSide` the set of the other side.
    const auto decideOneSided = [&](const std::string& folder, bool inWorkingSide) {
        // With an empty memory every one-sided folder ends here, so none is removed.
        if (!situation.remembered.contains(folder)) {
            if (situation.holdsFiles && situation.holdsFiles(folder)) return;
            creations.push_back(
                {inWorkingSide ? FolderAction::CreateInExchange : FolderAction::CreateInWorking, folder});
            return;
        }
        // A withheld removal yields no step at all, not even Forget, so the folder stays
        // remembered for a later plan.
        const bool mayRemove = inWorkingSide ? situation.mayRemoveFromWorking : situation.mayRemoveFromExchange;
        if (mayRemove)
            removals.push_back(
                {inWorkingSide ? FolderAction::RemoveFromWorking : FolderAction::RemoveFromExchange, folder});
    };

    for (const auto& folder : situation.working) {
        if (undecidable(folder)) continue;
        if (inExchange.contains(folder)) {
            if (!situation.remembered.contains(folder)) memory.push_back({FolderAction::Remember, folder});
            continue;
        }
        decideOneSided(folder, true);
    }
    for (const auto& folder : situation.exchange) {
        if (inWorking.contains(folder) || undecidable(folder)) continue;
        decideOneSided(folder, false);
    }
    for (const auto& folder : situation.remembered) {
        if (inWorking.contains(folder) || inExchange.contains(folder) || undecidable(folder)) continue;
        memory.push_back({FolderAction::Forget, folder});
    }

    // For example, removals collected as "a", "a/b" leave as "a/b", "a", after all creations.
    std::vector<FolderStep> steps = std::move(memory);
    steps.reserve(steps.size() + creations.size() + removals.size());
    for (auto& step : creations) steps.push_back(std::move(step));
    // Each side's folders came in walk order, a folder before everything below it: backwards,
    // every folder comes after its contents.
    for (auto it = removals.rbegin(); it != removals.rend(); ++it) steps.push_back(std::move(*it));
    return steps;
}

}  // namespace quorvane
