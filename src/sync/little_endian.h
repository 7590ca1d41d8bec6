#pragma once
// Little-endian integers in the engine's binary state files (the lists of versions, their journals).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// Stores the low `bytes` bytes of `v` at `at`.
inline void StoreLE(char* at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends the low `bytes` bytes of `v`.
inline void PutLE(std::string& out, std::uint64_t v, int bytes) {
    char le[8];
    StoreLE(le, v, bytes);
    out.append(le, static_cast<std::size_t>(bytes));
}

inline void PutU16(std::string& out, std::uint16_t v) { PutLE(out, v, 2); }
inline void PutU32(std::string& out, std::uint32_t v) { PutLE(out, v, 4); }
inline void PutU64(std::string& out, std::uint64_t v) { PutLE(out, v, 8); }

// Overwrites the four bytes at `pos` of `out`, put there earlier, with `v`.
inline void PatchU32(std::string& out, std::size_t pos, std::uint32_t v) { StoreLE(out.data() + pos, v, 4); }

// The `bytes`-byte value at `pos` of `data` (the caller has checked that it is there).
inline std::uint64_t GetLE(std::string_view data, std::size_t pos, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[pos + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace quorvane
