#pragma once
// The encrypted file format: a 24-byte little-endian header, a 32-byte encrypted marker, then
// the content zero-padded to a multiple of 32 bytes, all one AES-CBC stream with a zero IV.
// Every installation reads what any other wrote, so nothing here may ever change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::crypto {

// The plain marker is this byte repeated kMarkerSize times. Fixed for all time: files written
// with another value would read as "wrong password" everywhere.
inline constexpr unsigned char kMarkerByte = 0x51;  // 'Q'
inline constexpr std::size_t kMarkerSize = 32;
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kHeaderAndMarkerSize = kHeaderSize + kMarkerSize;  // 56
inline constexpr std::uint16_t kFormatVersion = 1;
// The body is padded to this multiple; also the granularity of the buffer operations.
inline constexpr std::size_t kPaddingUnit = 32;
// Readers process the body in chunks of this size; the count of chunks fixes what a
// well-formed body may hold (see DecryptFile).
inline constexpr std::size_t kReadChunkSize = 16384;
// Passwords (and buffer keys) are zero-terminated strings shorter than this.
inline constexpr std::size_t kPasswordBufferSize = 100;

enum Algorithm : std::uint32_t {
    kAlgorithmNone = 0,    // body stored as it is; read only
    kAlgorithmAes128 = 1,  // AES-128-CBC; read only
    kAlgorithmAes256 = 2,  // AES-256-CBC; every file written
};

// Key length in bytes of algorithm 1 or 2; 0 for any other.
std::size_t KeyLength(std::uint32_t algorithm);

struct EncryptedFileHeader {
    std::uint32_t headerSize = kHeaderSize;
    std::uint16_t version = kFormatVersion;
    std::uint32_t algorithm = kAlgorithmAes256;
    std::uint32_t fileSizeLow = 0;
    std::uint32_t fileSizeHigh = 0;
    std::uint8_t reserved = 0;

    // The 24 bytes on disk; padding bytes are written as zeros.
    std::array<unsigned char, kHeaderSize> Serialize() const;
    // Reads the fields without judging them (readers check them in their own order).
    static EncryptedFileHeader Parse(const unsigned char* bytes);
};

// Size of the encrypted file for a plain file of `plainSize` bytes (plainSize < 4 GiB).
inline std::uint64_t EncryptedFileSize(std::uint64_t plainSize) {
    if (plainSize == 0) return 0;
    return kHeaderAndMarkerSize + (plainSize + kPaddingUnit - 1) / kPaddingUnit * kPaddingUnit;
}

// The key: the password's bytes up to its terminator, zero-padded or cut to `keyLength`
// (at most 32). No salt, no hashing: that is what other installations do too.
std::array<unsigned char, 32> MakeKey(std::string_view password, std::size_t keyLength);

}  // namespace quorvane::crypto
