// Arbitrary bytes as an encrypted file: decrypted with a fixed password and with one the input
// chooses (input = length byte, password, file). Nothing may crash or leak, and nothing may be
// written anywhere but the destination. Small inputs are also encrypted and read back.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/file_obj_encryption.h"
#include "fuzz_support.h"
#include "platform/file_system.h"
#include "ui/message_service.h"

namespace {

using namespace quorvane;

std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_encrypted_file: %s\n", what);
        std::abort();
    }
}

struct Sandbox {
    fuzz::ScratchFolder root;
    std::string input = root / "file.encrypted";
    std::string outFolder = root / "out";
    std::string destination = outFolder + "/plain";

    // Only the input and the out folder with at most the destination in it.
    void CheckNothingElseWritten() const {
        for (const auto& name : List(root.Path()))
            Require(name == "file.encrypted" || name == "out", "stray file in root");
        for (const auto& name : List(outFolder)) Require(name == "plain", "stray file beside the destination");
    }
};

Sandbox& GetSandbox() {
    static Sandbox sandbox;
    return sandbox;
}

void Decrypt(Sandbox& box, const std::string& password, std::size_t fileSize) {
    const int result = CFileObjEncryption::DecryptFile(box.input, box.destination, password, nullptr);
    Require(result == kEncryptionSuccess || result == kEncryptionWrongPassword || result == kEncryptionFailed,
            "unexpected result");
    box.CheckNothingElseWritten();
    const auto st = platform::StatPath(box.destination);
    Require(result == kEncryptionSuccess || !st, "destination written by a failed call");
    if (st) Require(st->size <= fileSize, "plain file larger than the encrypted file");
    ::unlink(box.destination.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& box = GetSandbox();
    std::size_t passwordLength = size > 0 ? data[0] % 40 : 0;
    if (passwordLength + 1 > size) passwordLength = size > 0 ? size - 1 : 0;
    const std::string password(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), passwordLength);
    const std::size_t skip = size > 0 ? 1 + passwordLength : 0;
    const std::string file(reinterpret_cast<const char*>(data) + skip, size - skip);

    fuzz::WriteInput(box.input, file);
    Decrypt(box, "fuzz-password", file.size());
    Decrypt(box, password, file.size());

    // The writer and the reader agree on anything small.
    if (file.size() <= 4096) {
        const std::string encrypted = box.outFolder + "/encrypted";
        Require(CFileObjEncryption::EncryptFile(box.input, password, encrypted, nullptr) == kEncryptionSuccess,
                "cannot encrypt");
        Require(CFileObjEncryption::DecryptFile(encrypted, box.destination, password, nullptr) == kEncryptionSuccess,
                "cannot decrypt what was encrypted");
        const auto back = platform::ReadWholeFile(box.destination);
        Require(back && *back == file, "round trip changed the content");
        ::unlink(encrypted.c_str());
        ::unlink(box.destination.c_str());
    }
    // Higher-version reports pile up in the message list otherwise.
    GetMessageService().RemoveMessages(MessageError, -1);
    return 0;
}
