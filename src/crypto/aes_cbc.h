#pragma once
// AES-CBC through OpenSSL's EVP interface, zero IV, no padding of the cipher's own.
// OpenSSL stays behind this class.
#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace quorvane::crypto {

class AesCbc {
  public:
    AesCbc();
    ~AesCbc();
    AesCbc(const AesCbc&) = delete;
    AesCbc& operator=(const AesCbc&) = delete;

    // Algorithm 1 (AES-128) or 2 (AES-256); `key` holds the algorithm's key length.
    [[nodiscard]] bool Init(std::uint32_t algorithm, const unsigned char* key, bool encrypt);
    // Runs the chain on over `size` bytes (a multiple of 16); `in` may equal `out`.
    [[nodiscard]] bool Process(const unsigned char* in, unsigned char* out, std::size_t size);

  private:
    evp_cipher_ctx_st* m_ctx;
};

}  // namespace quorvane::crypto
