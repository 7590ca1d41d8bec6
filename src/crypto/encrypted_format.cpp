/*
 * Turns the header of an encrypted file into its 24 bytes and back, and makes the AES key from a
 * password. Integers are handled byte by byte, so the layout depends neither on the machine's byte
 * order nor on struct padding. Serialize and Parse must keep to the same offsets.
 */
#include "crypto/encrypted_format.h"

#include <algorithm>
#include <cstring>

namespace quorvane::crypto {
namespace {

void PutLE32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t GetLE32(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

std::size_t KeyLength(std::uint32_t algorithm) {
    switch (algorithm) {
        case kAlgorithmAes128:
            return 16;
        case kAlgorithmAes256:
            return 32;
        default:
            // Also the answer for kAlgorithmNone, which has no key.
            return 0;
    }
}

std::array<unsigned char, kHeaderSize> EncryptedFileHeader::Serialize() const {
    // The zero fill covers bytes 6, 7 and 21 to 23, which no field sets.
    std::array<unsigned char, kHeaderSize> out{};
    PutLE32(&out[0], headerSize);
    out[4] = static_cast<unsigned char>(version & 0xff);
    out[5] = static_cast<unsigned char>(version >> 8);
    PutLE32(&out[8], algorithm);
    PutLE32(&out[12], fileSizeLow);
    PutLE32(&out[16], fileSizeHigh);
    out[20] = reserved;
    return out;
}

EncryptedFileHeader EncryptedFileHeader::Parse(const unsigned char* bytes) {
    EncryptedFileHeader h;
    h.headerSize = GetLE32(&bytes[0]);
    h.version = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    h.algorithm = GetLE32(&bytes[8]);
    h.fileSizeLow = GetLE32(&bytes[12]);
    h.fileSizeHigh = GetLE32(&bytes[16]);
    h.reserved = bytes[20];
    return h;
}

std::array<unsigned char, 32> MakeKey(std::string_view password, std::size_t keyLength) {
    std::array<unsigned char, 32> key{};
    // The password is a zero-terminated string: bytes after a NUL never reach the key.
    const std::size_t terminated = std::min(password.find('\0'), password.size());
    // A 40-byte password with a keyLength of 16 gives 16 bytes; the last bound keeps the copy
    // inside the array for larger lengths.
    const std::size_t n = std::min({terminated, keyLength, key.size()});
    std::memcpy(key.data(), password.data(), n);
    return key;
}

}  // namespace quorvane::crypto
