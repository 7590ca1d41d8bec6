/*
 * Streams a byte range of one descriptor through a caller's in-place step into another descriptor.
 * A stream that fits in one piece uses one buffer on the calling thread; a longer one passes
 * buffer slots round a ring of three queues (free, read, to write) between a reader thread, the
 * calling thread and a writer thread. One mutex and one condition variable guard the queues and
 * the stop flag, and the first failure recorded decides the result. If the threads cannot be
 * started, the single-buffer path takes over from the beginning of the range.
 */
#include "crypto/file_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/thread_name.h"

namespace quorvane::crypto {
namespace {

// Integer division drops the remainder: RoundUp(33, 32) is 64 / 32 * 32 = 64, while RoundUp(32,
// 32) is 63 / 32 * 32 = 32.
constexpr std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Fills `size` bytes from `offset` unless the file ends first; returns bytes read or -1 (errno set).
long long ReadFull(int fd, std::uint64_t offset, unsigned char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        // pread leaves the descriptor's own offset alone, so a stream whose threads failed to
        // start can be read again from `offset`.
        const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

// Every this many bytes written, the file's dirty pages are sent to the disk at once, so that
// the flush before the rename finds little left and the disk works while the cipher does.
constexpr std::uint64_t kWritebackInterval = std::uint64_t{8} << 20;

// Zero offset and zero length cover the whole file. This starts the write-out without waiting for
// it to finish, so it does not replace a flush, and its result can be ignored.
void StartWriteback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// One buffer, everything on the calling thread: for short streams, and when no thread can be had.
// The prefix goes in front of the buffer's pieces, so that it leaves with the first one.
PipelineResult RunSequential(int inFd, std::uint64_t offset, std::uint64_t length, int outFd, const PieceStep& step,
                             std::size_t pieceSize, std::span<const unsigned char> prefix) {
    // pieceSize is a multiple of 32, so a padded last piece always fits.
    const auto longest = static_cast<std::size_t>(std::min<std::uint64_t>(length, pieceSize));
    // A length of 100 gives a capacity of 128, which leaves the step 28 bytes for padding.
    const std::size_t capacity = RoundUp(longest, 32);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[prefix.size() + capacity]);
    std::copy(prefix.begin(), prefix.end(), buffer.get());
    unsigned char* const data = buffer.get() + prefix.size();
    std::size_t waiting = prefix.size();  // prefix bytes still to write
    std::uint64_t done = 0;
    while (done < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, capacity));
        const long long n = ReadFull(inFd, offset + done, data, want);
        if (n < 0) return {PipelineOutcome::ReadFailed, errno};
        if (static_cast<std::size_t>(n) < want) return {PipelineOutcome::SourceEnded, 0};
        done += want;
        Piece piece{data, want, capacity, done == length};
        // The step runs before the write, so a stop at the first piece leaves even the prefix
        // unwritten.
        if (!step(piece)) return {PipelineOutcome::Stopped, 0};
        const std::size_t out = waiting + piece.length;
        // In the first round `waiting` is the prefix size, so the write begins at the start of the
        // buffer: a 48-byte prefix and a 128-byte piece leave as 176 bytes. Later rounds begin at
        // `data`.
        if (out > 0 && !platform::WriteAll(outFd, data - waiting, out)) return {PipelineOutcome::WriteFailed, errno};
        waiting = 0;
    }
    // Reached with bytes waiting only when `length` is 0: the step never ran and the prefix is the
    // whole output.
    if (waiting > 0 && !platform::WriteAll(outFd, buffer.get(), waiting)) return {PipelineOutcome::WriteFailed, errno};
    return {};
}

// Whoever takes a slot from a queue owns its buffer until putting it into the next one, so buffers
// are used without the lock. Each queue is first in, first out with a single consumer, which keeps
// the pieces in stream order.
class ThreadedPipeline {
  public:
    ThreadedPipeline(int inFd, std::uint64_t offset, std::uint64_t length, int outFd, const PieceStep& step,
                     std::size_t pieceSize, std::size_t pieceCount)
        : m_inFd(inFd), m_outFd(outFd), m_offset(offset), m_length(length), m_step(step), m_pieceSize(pieceSize) {
        const std::size_t count = std::max<std::size_t>(pieceCount, 2);
        for (std::size_t i = 0; i < count; ++i) {
            m_buffers.emplace_back(new unsigned char[m_pieceSize]);
            m_free.push_back(Slot{i, 0, false});
        }
    }

    // nullopt when the threads cannot be had (nothing was written then).
    std::optional<PipelineResult> Run() {
        std::thread reader;
        std::thread writer;
        try {
            reader = platform::StartNamedThread("qrv-read", [this] { ReadLoop(); });
            writer = platform::StartNamedThread("qrv-write", [this] { WriteLoop(); });
        } catch (const std::system_error&) {
            // Releases a reader that may already be waiting for a slot, so that it can be joined;
            // destroying a joinable thread would end the process. The recorded outcome is dropped,
            // as nullopt is returned.
            Fail(PipelineOutcome::Stopped, 0);
            if (reader.joinable()) reader.join();
            return std::nullopt;
        }
        StepLoop();
        {
            std::unique_lock lock(m_mutex);
            // StepLoop returns once the last piece is queued, not written. Setting `m_stop` before
            // the writer has finished would make Take refuse the pieces still queued and cut the
            // output short.
            m_cv.wait(lock, [this] { return m_stop || m_writerFinished; });
            m_stop = true;
        }
        m_cv.notify_all();
        reader.join();
        writer.join();
        return m_result;
    }

  private:
    struct Slot {
        std::size_t index;
        std::size_t length;
        bool last;
    };

    // Only the first failure is kept; later ones may merely follow from it. Callers pass errno by
    // value from the thread where the call failed, since each thread has its own.
    void Fail(PipelineOutcome outcome, int error) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_stop) {
                m_stop = true;
                m_result = {outcome, error};
            }
        }
        m_cv.notify_all();
    }

    bool Take(std::deque<Slot>& queue, Slot& slot) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_stop || !queue.empty(); });
        // Stop wins over queued slots: after a failure the remaining pieces are abandoned.
        if (m_stop) return false;
        slot = queue.front();
        queue.pop_front();
        return true;
    }

    void Put(std::deque<Slot>& queue, const Slot& slot) {
        {
            std::lock_guard lock(m_mutex);
            queue.push_back(slot);
        }
        // Threads wait on this one condition variable for different queues, so waking just one
        // could pick a thread that has nothing to do and leave the right one asleep.
        m_cv.notify_all();
    }

    void ReadLoop() {
        std::uint64_t done = 0;
        while (done < m_length) {
            Slot slot{};
            // With every buffer in use the reader waits here, which bounds how far it runs ahead
            // of the writer.
            if (!Take(m_free, slot)) return;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(m_length - done, m_pieceSize));
            const long long n = ReadFull(m_inFd, m_offset + done, m_buffers[slot.index].get(), want);
            if (n < 0) return Fail(PipelineOutcome::ReadFailed, errno);
            if (static_cast<std::size_t>(n) < want) return Fail(PipelineOutcome::SourceEnded, 0);
            done += want;
            const std::uint64_t remaining = m_length - done;
            slot.length = want;
            slot.last = remaining == 0;
            Put(m_read, slot);
        }
    }

    void StepLoop() {
        for (;;) {
            Slot slot{};
            if (!Take(m_read, slot)) return;
            // The capacity is the full buffer even for a short last piece, so padding has room.
            Piece piece{m_buffers[slot.index].get(), slot.length, m_pieceSize, slot.last};
            if (!m_step(piece)) return Fail(PipelineOutcome::Stopped, 0);
            slot.length = piece.length;
            Put(m_toWrite, slot);
            if (slot.last) return;
        }
    }

    void WriteLoop() {
        for (;;) {
            Slot slot{};
            if (!Take(m_toWrite, slot)) return;
            if (slot.length > 0 && !platform::WriteAll(m_outFd, m_buffers[slot.index].get(), slot.length))
                return Fail(PipelineOutcome::WriteFailed, errno);
            m_unflushed += slot.length;
            if (m_unflushed >= kWritebackInterval) {
                StartWriteback(m_outFd);
                m_unflushed = 0;
            }
            // The last slot is not recycled. The flag is set under the lock so that Run cannot
            // miss it between testing its condition and going to sleep.
            if (slot.last) {
                {
                    std::lock_guard lock(m_mutex);
                    m_writerFinished = true;
                }
                m_cv.notify_all();
                return;
            }
            Put(m_free, slot);
        }
    }

    const int m_inFd;
    const int m_outFd;
    const std::uint64_t m_offset;
    const std::uint64_t m_length;
    const PieceStep& m_step;
    const std::size_t m_pieceSize;
    std::vector<std::unique_ptr<unsigned char[]>> m_buffers;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Slot> m_free;
    std::deque<Slot> m_read;
    std::deque<Slot> m_toWrite;
    bool m_stop = false;
    bool m_writerFinished = false;
    std::uint64_t m_unflushed = 0;  // the writer's own
    PipelineResult m_result;
};

}  // namespace

PipelineResult RunPipeline(int inFd, std::uint64_t offset, std::uint64_t length, int outFd, const PieceStep& step,
                           const PipelineOptions& options) {
    // Caller sizes are adjusted rather than refused: 1000 becomes 1024, and 0 becomes 32.
    const std::size_t pieceSize = std::max<std::size_t>(RoundUp(options.pieceSize, 32), 32);
    if (length <= pieceSize) return RunSequential(inFd, offset, length, outFd, step, pieceSize, options.prefix);
    if (!options.prefix.empty() && !platform::WriteAll(outFd, options.prefix.data(), options.prefix.size()))
        return {PipelineOutcome::WriteFailed, errno};
    ::posix_fadvise(inFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ThreadedPipeline pipeline(inFd, offset, length, outFd, step, pieceSize, options.pieceCount);
    if (auto result = pipeline.Run()) return *result;
    // The prefix is already in the output by now, so an empty one is passed to avoid writing it
    // twice.
    return RunSequential(inFd, offset, length, outFd, step, pieceSize, {});
}

}  // namespace quorvane::crypto
