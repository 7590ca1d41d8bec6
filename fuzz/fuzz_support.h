// What every fuzz target needs around its checks: a quiet log, a scratch folder for the files it
// reads back, and a plain way to write an input there. Header-only, so each target stays one
// source file; include it from that file alone, as it also defines the target's
// LLVMFuzzerInitialize.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace quorvane::fuzz {

// A level beyond ERROR: nothing is logged.
inline LogSettings QuietLogSettings() { return {static_cast<LogLevel>(5), false, ""}; }

// Every rejected input logs or reports; keep the fuzzer's output readable and fast.
inline void Quiet() {
    core::SetLogSettings(QuietLogSettings());
    platform::SetDiagnosticOutputEnabled(false);
}

// A folder of the target's own, made when constructed and removed with all it holds when the
// object goes (a function-local static: when the fuzzer ends). On a memory file system where there
// is one: each input is written to a file and read back, and disk would make every run cost more.
class ScratchFolder {
  public:
    // Named qrv-fuzz-<tag>-XXXXXX, or qrv-fuzz-XXXXXX without a tag; aborts when it cannot be made,
    // as the target can do nothing without it.
    explicit ScratchFolder(std::string_view tag = {}) {
        const std::string name = tag.empty() ? "qrv-fuzz-XXXXXX" : "qrv-fuzz-" + std::string(tag) + "-XXXXXX";
        std::string pattern = platform::JoinPath(platform::IsDirectory("/dev/shm") ? "/dev/shm" : "/tmp", name);
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: mkdtemp");
            ::abort();
        }
        m_path = pattern;
    }

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Whatever the engine wrote in it goes too, not only the target's own files.
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    const std::string& Path() const { return m_path; }
    std::string operator/(std::string_view name) const { return platform::JoinPath(m_path, name); }

  private:
    std::string m_path;
};

// A scratch folder that the program takes as its data folder, for readers that find their files
// there rather than at a path they are given.
class ScratchDataFolder : public ScratchFolder {
  public:
    explicit ScratchDataFolder(std::string_view tag) : ScratchFolder(tag) { core::SetAppDataFolderOverride(Path()); }
};

// A plain write, never flushed: flushing every input to disk would only slow the fuzzer down.
// Aborts when the input cannot be written, so a run never checks a stale file.
inline void WriteInput(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && platform::WriteAll(fd, bytes.data(), bytes.size());
    if (fd < 0 || ::close(fd) != 0 || !written) {
        std::fprintf(stderr, "fuzz: cannot write the input %s\n", path.c_str());
        ::abort();
    }
}

}  // namespace quorvane::fuzz

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    quorvane::fuzz::Quiet();
    return 0;
}
