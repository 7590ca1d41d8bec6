#pragma once
// Backing the C library's heap with transparent huge pages.
//
// A share of a million files keeps several hundred megabytes of records in memory. Mapped in 4 KiB
// pages that is some 170,000 page-table entries, and where page tables are costly to switch (under
// shadow paging, as in some virtual machines) every wake-up of every thread of the program paid
// for them: a change in such a share cost three to four times the CPU time it costs in a small
// one. In 2 MiB pages the same memory takes a few hundred entries, and the TLB misses of the look-ups
// in the indexes fall as well. The C library uses huge pages for its heap only when its
// glibc.malloc.hugetlb tunable says so, and it reads its tunables only when a program starts.
#include <optional>
#include <string>

namespace quorvane::platform {

// The system's transparent huge pages are on ("always") or given where asked for ("madvise"), as the
// C library asks with the setting; not when they are off ("never") or not there at all.
bool SystemOffersHugePages();

// GLIBC_TUNABLES with the huge-page setting added to `current` (its value, or null when it is
// not set); none when `current` already has a glibc.malloc.hugetlb setting of its own, which is
// then left to stand.
std::optional<std::string> TunablesWithHugePages(const char* current);

// Starts the program again (the same executable, `argv`, the same process) with the huge-page
// setting in its environment, when the system offers transparent huge pages and the setting is not
// there yet. In the program so started, it gives the environment back its former GLIBC_TUNABLES,
// so that programs started from here do not inherit the setting. Returns in the program that goes
// on: the restarted one, or this one when no restart was needed or the restart failed. Call it
// first in main, before any thread is started.
void UseHugePageHeap(char** argv);

}  // namespace quorvane::platform
