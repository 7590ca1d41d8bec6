#pragma once
// Helpers of the crypto tests: the real openssl tool as the reference cipher, file fixtures,
// log capture and folder listings.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "crypto/encrypted_format.h"
#include "crypto/file_obj_encryption.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "ui/message_service.h"

namespace quorvane::testing {

inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng() & 0xff);
    return out;
}

// The key of the format (password bytes, zero-padded or cut to `keyLength`) in hex.
inline std::string KeyHex(const std::string& password, std::size_t keyLength) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < keyLength; ++i) {
        const unsigned char c = i < password.size() ? static_cast<unsigned char>(password[i]) : 0;
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// `plain` through `openssl enc -<cipher> -nopad` with the format's key and a zero IV.
inline std::string OpensslEncrypt(const TempFolder& folder, const std::string& plain, const std::string& password,
                                  const std::string& cipher = "aes-256-cbc", std::size_t keyLength = 32) {
    const std::string in = folder / "openssl-in";
    const std::string out = folder / "openssl-out";
    WriteFile(in, plain);
    const ProcessResult r =
        RunProcess({"/usr/bin/env", "openssl", "enc", "-" + cipher, "-nopad", "-K", KeyHex(password, keyLength), "-iv",
                    std::string(32, '0'), "-in", in, "-out", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string result = ReadFile(out);
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return result;
}

// The marker followed by the content, zero-padded to a multiple of 32: what the format encrypts.
inline std::string MarkerAndPaddedContent(const std::string& content) {
    std::string stream(crypto::kMarkerSize, static_cast<char>(crypto::kMarkerByte));
    stream += content;
    stream.append((32 - content.size() % 32) % 32, '\0');
    return stream;
}

inline std::string HeaderBytes(const crypto::EncryptedFileHeader& header) {
    const auto bytes = header.Serialize();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An encrypted file as another installation may have written it, built with the openssl tool.
inline std::string BuildEncryptedFile(const TempFolder& folder, const std::string& content, const std::string& password,
                                      std::uint32_t algorithm) {
    if (content.empty()) return {};
    crypto::EncryptedFileHeader header;
    header.algorithm = algorithm;
    header.fileSizeLow = static_cast<std::uint32_t>(content.size());
    const std::string stream = MarkerAndPaddedContent(content);
    std::string body;
    if (algorithm == crypto::kAlgorithmNone) body = stream;
    if (algorithm == crypto::kAlgorithmAes128) body = OpensslEncrypt(folder, stream, password, "aes-128-cbc", 16);
    if (algorithm == crypto::kAlgorithmAes256) body = OpensslEncrypt(folder, stream, password);
    return HeaderBytes(header) + body;
}

// Names in `folder` (not recursive).
inline std::vector<std::string> ListFolder(const std::string& folder) {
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

inline bool HasTemporaryFile(const std::string& folder) {
    for (const auto& name : ListFolder(folder))
        if (platform::IsTemporaryName(name)) return true;
    return false;
}

// Collects the log lines written while it lives (DEBUG and up) and the messages posted.
class LogCapture {
  public:
    explicit LogCapture(const TempFolder& folder) : m_file(folder / "capture.log") {
        platform::SetDiagnosticOutputEnabled(false);
        core::SetLogSettings(LogSettings{LogLevel::DEBUG, true, m_file});
        GetMessageService().RemoveMessages(MessageError, -1);
        GetMessageService().RemoveMessages(MessageInformation, -1);
    }
    ~LogCapture() {
        core::ResetLogSettings();
        platform::SetDiagnosticOutputEnabled(true);
        GetMessageService().RemoveMessages(MessageError, -1);
        GetMessageService().RemoveMessages(MessageInformation, -1);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const {
        const auto bytes = platform::ReadWholeFile(m_file);
        if (!bytes) return {};
        return core::Utf16LEToUtf8(*bytes).value_or(std::string());
    }
    bool Contains(const std::string& piece) const { return Text().find(piece) != std::string::npos; }
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& m : GetMessageService().Messages()) texts.push_back(m->Text());
        return texts;
    }

  private:
    std::string m_file;
};

}  // namespace quorvane::testing
