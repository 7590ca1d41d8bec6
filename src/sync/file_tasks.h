#pragma once
// The single-file tasks: encrypt one working file into the exchange folder, or decrypt one
// exchange file into the working folder, and record the outcome in the share's file list.
#include <cstdint>
#include <optional>
#include <string>

#include "crypto/file_obj_encryption.h"
#include "sync/task.h"

namespace quorvane {

// True while an encrypt or decrypt task of the share exists: queued, about to start, running,
// or finished and not yet retired.
bool HasFileTasks(int shareId);

class CEncryptTask : public CSyncFileObjTask {
public:
    // `fileName`: the path relative to the working folder. `expected`: the exchange file as the
    // scan saw it; the encryption replaces it only while it is still so.
    CEncryptTask(int shareId, std::string fileName, std::optional<ExpectedDestination> expected = std::nullopt);
    ~CEncryptTask() override;
    int ProcessTask() override;
    const char* GetThreadName() const override { return "Encrypt Task Thread"; }

private:
    std::optional<ExpectedDestination> m_expected;
};

class CDecryptTask : public CSyncFileObjTask {
public:
    // `fileName`: the working name. `expected`: the working file as the scan saw it.
    CDecryptTask(int shareId, std::string fileName, std::optional<ExpectedDestination> expected = std::nullopt);
    ~CDecryptTask() override;
    int ProcessTask() override;
    const char* GetThreadName() const override { return "Decrypt Task Thread"; }

private:
    std::optional<ExpectedDestination> m_expected;
};

}  // namespace quorvane
