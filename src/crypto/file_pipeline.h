#pragma once
// Streams a stretch of one file through an in-place step into another file, in large pieces:
// a reader thread fills buffers, the calling thread runs the step, a writer thread writes.
// Memory stays at pieceCount x pieceSize whatever the length.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quorvane::crypto {

struct PipelineOptions {
    std::size_t pieceSize = std::size_t{1} << 20;  // a multiple of 32
    std::size_t pieceCount = 4;
    // Bytes written before the stream (a header): with its first piece in one write where the
    // stream is short.
    std::span<const unsigned char> prefix;
};

// One piece of the stream. `length` bytes were read into `data`; the step works in place
// and leaves in `length` what must be written (at most `capacity`).
struct Piece {
    unsigned char* data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    bool last = false;
};

// Returns false to stop the stream (nothing more is read or written).
using PieceStep = std::function<bool(Piece&)>;

enum class PipelineOutcome {
    Done,
    ReadFailed,
    SourceEnded,  // the source ended before `length` bytes were read
    WriteFailed,
    Stopped,  // the step returned false
};

struct PipelineResult {
    PipelineOutcome outcome = PipelineOutcome::Done;
    int error = 0;  // errno of a failed read or write
};

// Reads exactly `length` bytes of `inFd` from `offset` (never more) and writes what the step
// leaves to `outFd` at its current offset. Short streams run on the calling thread alone.
PipelineResult RunPipeline(int inFd, std::uint64_t offset, std::uint64_t length, int outFd, const PieceStep& step,
                           const PipelineOptions& options = {});

}  // namespace quorvane::crypto
