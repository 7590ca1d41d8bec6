#include "app/line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace quorvane::app {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    // Everything written until the writing end is closed.
    std::string ReadAll() {
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

std::size_t CountLines(const std::string& text, const std::string& start) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos; ++at) ++count;
    return count;
}

// A pipe that nobody reads while the program talks: saying something never waits (this test would
// hang otherwise); once the reader catches up, every line kept arrives whole and in order, followed
// by the count of those left out.
TEST(LineWriter, AReaderThatLagsNeverHoldsUpTheWriterAndIsToldWhatItMissed) {
    Pipe pipe;
    const std::string filler(100, 'x');
    std::string text;
    std::thread reader;
    {
        // Time enough to drain on a loaded machine: what is kept must all arrive.
        LineWriter writer(pipe.write, /*maxQueued=*/50, std::chrono::minutes(1));
        for (int i = 0; i < 5000; ++i) writer.Write("line " + std::to_string(i) + " " + filler);
        reader = std::thread([&] { text = pipe.ReadAll(); });
    }  // the writer drains what it kept for the reader, then ends
    ::close(pipe.write);
    pipe.write = -1;
    reader.join();

    // The count comes whenever the writer caught up after leaving lines out: maybe more than once.
    const std::string note = " lines were left out: nobody read them in time\n";
    std::size_t leftOut = 0;
    std::size_t notes = 0;
    for (std::size_t at = 0; (at = text.find(note, at)) != std::string::npos; at += note.size()) {
        const auto start = text.rfind("quorvane: ", at);
        ASSERT_NE(start, std::string::npos);
        leftOut += std::stoul(text.substr(start + 10));
        ++notes;
    }
    EXPECT_GE(notes, 1u) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    const std::size_t kept = CountLines(text, "line ");
    EXPECT_EQ(kept + leftOut, 5000u);
    EXPECT_GT(leftOut, 0u);
    // Kept lines are whole and in order: the numbers rise.
    long last = -1;
    for (std::size_t at = 0; (at = text.find("line ", at)) != std::string::npos; ++at) {
        const long number = std::stol(text.substr(at + 5));
        EXPECT_GT(number, last);
        last = number;
        const auto end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(text.substr(end - filler.size(), filler.size()), filler);
    }
}

// A reader that never reads does not keep the program from ending, and one that went away does not
// end it (no SIGPIPE).
TEST(LineWriter, EndsWhenNobodyReadsAndSurvivesAReaderThatLeft) {
    for (const bool readerLeft : {false, true}) {
        SCOPED_TRACE(readerLeft);
        Pipe pipe;
        if (readerLeft) {
            ::close(pipe.read);
            pipe.read = -1;
        }
        LineWriter writer(pipe.write, 100);
        for (int i = 0; i < 2000; ++i) writer.Write(std::string(200, 'y'));
    }
}

}  // namespace
}  // namespace quorvane::app
