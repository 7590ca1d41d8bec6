/*
 * Encrypts or decrypts whole 16-byte blocks with an OpenSSL cipher context that the object owns.
 * Init must succeed first; it picks the cipher and starts a new chain, which each Process call
 * carries on, so one stream may be split over several calls.
 */
#include "crypto/aes_cbc.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "crypto/encrypted_format.h"

namespace quorvane::crypto {

AesCbc::AesCbc() : m_ctx(EVP_CIPHER_CTX_new()) {}

AesCbc::~AesCbc() { EVP_CIPHER_CTX_free(m_ctx); }

bool AesCbc::Init(std::uint32_t algorithm, const unsigned char* key, bool encrypt) {
    // The constructor cannot report a failed allocation, so it shows up here.
    if (m_ctx == nullptr) return false;
    const EVP_CIPHER* cipher = nullptr;
    switch (algorithm) {
        case kAlgorithmAes128:
            cipher = EVP_aes_128_cbc();
            break;
        case kAlgorithmAes256:
            cipher = EVP_aes_256_cbc();
            break;
        default:
            return false;
    }
    static const unsigned char kZeroIv[16] = {};
    if (EVP_CipherInit_ex(m_ctx, cipher, nullptr, key, kZeroIv, encrypt ? 1 : 0) != 1) return false;
    // The format pads with zero bytes itself; the cipher only ever sees whole blocks.
    return EVP_CIPHER_CTX_set_padding(m_ctx, 0) == 1;
}

bool AesCbc::Process(const unsigned char* in, unsigned char* out, std::size_t size) {
    if (size % 16 != 0) return false;
    // EVP takes int lengths; keep each call well inside that.
    constexpr std::size_t kMaxCall = std::size_t{1} << 30;
    while (size > 0) {
        const std::size_t n = std::min(size, kMaxCall);
        int written = 0;
        // With whole blocks and padding off, OpenSSL holds nothing back, so any other output
        // length counts as failure.
        if (EVP_CipherUpdate(m_ctx, out, &written, in, static_cast<int>(n)) != 1 || written != static_cast<int>(n))
            return false;
        in += n;
        out += n;
        size -= n;
    }
    return true;
}

}  // namespace quorvane::crypto
