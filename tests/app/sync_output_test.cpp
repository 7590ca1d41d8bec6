// What a synchronisation shows while it runs: the progress counted from the engine's notes, the
// line drawn on a terminal, and the headless program's lines of what it did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "app/headless_output.h"
#include "app/progress_line.h"
#include "sync/sync_progress.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;

SyncProgressState State(std::size_t filesDone, std::size_t filesKnown, std::uint64_t bytesDone,
                        std::uint64_t bytesKnown, std::string current = {}) {
    return SyncProgressState{filesDone, filesKnown, bytesDone, bytesKnown, std::move(current)};
}

TEST(SyncProgressTest, CountsOnlyTheCopiesQueuedWhileItWatches) {
    // With no watch open there is nothing to count for, and the result is 0.
    const std::uint64_t unwatched = SyncProgress::NoteQueued(500);
    EXPECT_EQ(unwatched, 0u);

    auto before = std::make_unique<ProgressTicket>(700);  // queued with nobody watching
    const SyncProgress progress;
    // Queued under `progress`, so its 1000 bytes count there; that `other` opens and closes while
    // the ticket waits must not change this.
    auto earlier = std::make_unique<ProgressTicket>(1000);
    {
        // Queued while a watch was open, but before this one.
        const SyncProgress other;
        (void)other;
    }
    ProgressTicket copied(100);
    ProgressTicket failed(20);
    auto replaced = std::make_unique<ProgressTicket>(3000);
    // Four tickets: 1000 + 100 + 20 + 3000 = 4120 bytes. The 500 and 700 queued before the watch
    // are left out.
    EXPECT_EQ(progress.State(), State(0, 4, 0, 4120));

    copied.Start("a/one.txt");
    copied.End(true);
    failed.Start("b/two.txt");
    failed.End(true);  // failed, and reported: done all the same
    replaced.reset();  // replaced by a newer copy before it ran: no longer known
    earlier->Start("first.txt");
    // Done are 100 + 20 = 120 bytes in 2 files. The replaced ticket left the known totals when it
    // was destroyed without having run: 4 - 1 = 3 files, 4120 - 3000 = 1120 bytes. The current
    // file is the one started last.
    EXPECT_EQ(progress.State(), State(2, 3, 120, 1120, "first.txt"));
    before->Start("unwatched.txt");  // not counted: it does not change the current file
    before->End(true);
    earlier->End(false);  // stopped half way
    // End(false) takes the copy out of what is known instead of adding it to what is done: 1120 -
    // 1000 = 120 bytes, 3 - 1 = 2 files. The name of the current file stays.
    EXPECT_EQ(progress.State(), State(2, 2, 120, 120, "first.txt"));
    // A ticket is handed back once.
    copied.End(true);
    // Had the second End counted, this would show 3 files and 220 bytes done.
    EXPECT_EQ(progress.State(), State(2, 2, 120, 120, "first.txt"));
}

TEST(SyncProgressTest, ActivityReachesEveryWatchOpenAtTheTime) {
    std::vector<std::string> seen;
    SyncActivityWatch::Note(SyncActivity::Encrypted, "Docs", "before.txt");
    {
        const SyncActivityWatch watch([&seen](const SyncActivityEvent& event) { seen.push_back(event.name); });
        SyncActivityWatch::Note(SyncActivity::Encrypted, "Docs", "during.txt");
        // Notes the start of a scan when made and its end when destroyed. It is declared after the
        // watch and so goes first, which lets the watch still hear the end.
        const ScanActivityScope scan("Docs");
    }
    SyncActivityWatch::Note(SyncActivity::Encrypted, "Docs", "after.txt");
    // The two empty names are the start and the end of the scan, which concern no single file.
    EXPECT_EQ(seen, (std::vector<std::string>{"during.txt", "", ""}));
}

TEST(ProgressTextTest, SaysFilesAndBytesAndTheCurrentFileEscaped) {
    struct Case {
        SyncProgressState state;
        std::string expected;
    };
    // Units go in steps of 1000: 999 stays in bytes, 1000 becomes 1.0 kB. The decimal is cut, not
    // rounded, so 7'999'999'999 gives 7.9 GB and not 8.0. "file" or "files" follows the known
    // count. In names, control characters become visible escapes, also U+009B, which is two bytes
    // in UTF-8; a byte that is not valid UTF-8, such as a lone \xe9, becomes U+FFFD.
    const Case cases[] = {
        {State(0, 0, 0, 0), "synchronising: 0 of 0 files, 0 B of 0 B"},
        {State(0, 1, 0, 999, "a.txt"), "synchronising: 0 of 1 file, 0 B of 999 B: a.txt"},
        {State(3, 10, 1'250'000, 5'000'000, "Reports/q1.xlsx"),
         "synchronising: 3 of 10 files, 1.2 MB of 5.0 MB: Reports/q1.xlsx"},
        {State(1, 2, 1000, 7'999'999'999, "x"), "synchronising: 1 of 2 files, 1.0 kB of 7.9 GB: x"},
        // A name from elsewhere never reaches the terminal as a control sequence or raw bytes.
        {State(0, 1, 0, 1, "evil\x1b[2J\rname\n.txt"),
         "synchronising: 0 of 1 file, 0 B of 1 B: evil\\x1B[2J\\rname\\n.txt"},
        {State(0, 1, 0, 1, "caf\xe9.txt"), "synchronising: 0 of 1 file, 0 B of 1 B: caf\xef\xbf\xbd.txt"},
        {State(0, 1, 0, 1, "c1\xc2\x9b.txt"), "synchronising: 0 of 1 file, 0 B of 1 B: c1\\u{009B}.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressText(c.state), c.expected);
}

TEST(ProgressEventTest, CarriesTheStateAndRefusesWhatIsNotOne) {
    // The known bytes need more than 32 bits and the name is not ASCII, so a narrowed number or a
    // damaged name would break the equality.
    const SyncProgressState state = State(2, 5, 123, 4'000'000'000'000, "dir/f\xc3\xa9.txt");
    EXPECT_EQ(ProgressFromEventData(ProgressEventData(state)), state);
    // Valid JSON throughout, so the refusal comes from the check of the state: not an object,
    // fields left out, a number given as a string, a negative count.
    for (const char* text :
         {R"(null)", R"([])", R"({"filesDone":1})", R"({"filesDone":"1","filesKnown":1,"bytesDone":0,"bytesKnown":0})",
          R"({"filesDone":-1,"filesKnown":1,"bytesDone":0,"bytesKnown":0})"}) {
        EXPECT_FALSE(ProgressFromEventData(nlohmann::json::parse(text)).has_value()) << text;
    }
}

// What a terminal receives: the line redrawn in place ("\r", the text, erase to the end), cut
// to the width, and wiped at the end.
TEST(ProgressLineTest, DrawsInPlaceCutToTheWidthAndWipesAtTheEnd) {
    struct Case {
        const char* what;
        std::chrono::milliseconds delay;
        std::size_t columns;
        std::vector<SyncProgressState> offered;
        std::string expected;
    };
    // Back to the first column, then erase to the end of the line.
    const std::string wipe = "\r\x1b[K";
    // With a delay of an hour nothing is drawn, and then nothing is wiped either. The text before
    // the name takes 40 columns and each \xc3\xa9 is one column in two bytes. A width of 43 leaves
    // 42 to draw in, so both fit; 42 leaves 41, so one is dropped whole. A width of 22 leaves 21,
    // which ends after "1 of 1".
    const Case cases[] = {
        {"quick work shows nothing", 1h, 80, {State(0, 1, 0, 5, "a"), State(1, 1, 5, 5, "a")}, ""},
        {"nothing offered, nothing drawn", 0ms, 80, {}, ""},
        {"the last state is drawn before the wipe",
         0ms,
         80,
         {State(1, 1, 5, 5, "a")},
         "\rsynchronising: 1 of 1 file, 5 B of 5 B: a\x1b[K" + wipe},
        {"cut one column short of the width",
         0ms,
         22,
         {State(1, 1, 5, 5, "a")},
         "\rsynchronising: 1 of 1\x1b[K" + wipe},
        {"never inside a character",
         0ms,
         43,
         {State(1, 1, 5, 5, "\xc3\xa9\xc3\xa9")},
         "\rsynchronising: 1 of 1 file, 5 B of 5 B: \xc3\xa9\xc3\xa9\x1b[K" + wipe},
        {"never inside a character (cut)",
         0ms,
         42,
         {State(1, 1, 5, 5, "\xc3\xa9\xc3\xa9")},
         "\rsynchronising: 1 of 1 file, 5 B of 5 B: \xc3\xa9\x1b[K" + wipe},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        {
            ProgressLine line(
                out, [&c] { return c.columns; }, c.delay);
            for (const auto& state : c.offered) line.Offer(state);
            line.End();
            line.Offer(State(9, 9, 9, 9));  // after the end: never drawn
        }
        // Compared after the line is destroyed: a second wipe by the destructor, after the one by
        // End, would show up here.
        EXPECT_EQ(out.str(), c.expected) << c.what;
    }
}

TEST(ProgressLineTest, ALineLeftShownIsWipedWhenItGoes) {
    std::ostringstream out;
    {
        ProgressLine line(
            out, [] { return std::size_t{80}; }, 0ms);
        // End is not called, so the wipe expected below can come only from the destructor.
        line.Offer(State(0, 1, 0, 5));
    }
    EXPECT_EQ(out.str(), "\rsynchronising: 0 of 1 file, 0 B of 5 B\x1b[K\r\x1b[K");
}

TEST(HeadlessOutputTest, OneLinePerActionAtTheLevelAsked) {
    using enum SyncActivity;
    using enum HeadlessLevel;
    struct Case {
        SyncActivityEvent event;
        HeadlessLevel level;
        std::optional<std::string> expected;
    };
    // No text means that the level leaves the event out. Errors shows none of these events,
    // Actions shows what was done to files but no scans, and Verbose shows both. The share's name
    // is escaped like the file's, so a line break in either cannot split the line.
    const Case cases[] = {
        {{Encrypted, "Docs", "Reports/q1.xlsx"}, Actions, R"(encrypted Reports/q1.xlsx (share "Docs"))"},
        {{Decrypted, "Docs", "a.txt"}, Verbose, R"(decrypted a.txt (share "Docs"))"},
        {{DeletedInWorking, "Docs", "old.txt"}, Actions, R"(deleted old.txt in the working folder (share "Docs"))"},
        {{DeletedInExchange, "Docs", "old.txt.encrypted"},
         Actions,
         R"(deleted old.txt.encrypted in the exchange folder (share "Docs"))"},
        {{BackupMade, "Docs", "/w/a (backup).txt"}, Actions, R"(backup made: /w/a (backup).txt (share "Docs"))"},
        {{Encrypted, "Do\ncs", "a\x1b[31m\xff.txt"},
         Actions,
         "encrypted a\\x1B[31m\xef\xbf\xbd.txt (share \"Do\\ncs\")"},
        {{Encrypted, "Docs", "a.txt"}, Errors, std::nullopt},
        {{ScanStarted, "Docs", ""}, Actions, std::nullopt},
        {{ScanStarted, "Docs", ""}, Verbose, R"(scan started (share "Docs"))"},
        {{ScanEnded, "Docs", ""}, Verbose, R"(scan ended (share "Docs"))"},
        {{ScanEnded, "Docs", ""}, Errors, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ActivityText(c.event, c.level), c.expected) << c.event.name;
}

TEST(HeadlessOutputTest, StampsLinesWithTheLocalTime) {
    const char* previous = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards `previous`
    // serves only to tell whether TZ was set.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    // The sign in a POSIX TZ is reversed: CET-1 is one hour ahead of UTC. The stamp is 09:31:02 in
    // UTC, hence 10:31:02.
    EXPECT_EQ(StampedLine(1797413462, "encrypted a.txt"), "2026-12-16 10:31:02 encrypted a.txt");
    // The zone holds for the whole process and would reach later tests. A TZ that was unset is
    // removed again, as an empty one is not the same.
    if (previous != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace quorvane::app
