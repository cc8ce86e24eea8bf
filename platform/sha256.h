// SHA-256 from the platform's maintained implementation: OpenSSL's libcrypto
// (EVP) on Linux, the system's BCrypt on Windows. Every call says whether it
// worked; on failure `error` says why, for a message.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA256_DIGEST_LEN = 32;
constexpr size_t SHA256_HEX_LEN = 2 * SHA256_DIGEST_LEN;
constexpr size_t SHA256_ERROR_LEN = 160;

struct Sha256 {
    void* state;                   // the library's; nullptr when none is held
    char error[SHA256_ERROR_LEN];  // empty unless a call failed
};

bool Sha256Begin(Sha256* hash);
bool Sha256Update(Sha256* hash, const void* data, size_t length);
// Writes the digest; releases the state whether it worked or not.
bool Sha256Finish(Sha256* hash, uint8_t digest[SHA256_DIGEST_LEN]);
// Releases the state of a hash that is given up.
void Sha256Abandon(Sha256* hash);

// Lowercase hexadecimal, NUL-terminated.
void Sha256Hex(const uint8_t digest[SHA256_DIGEST_LEN], char hex[SHA256_HEX_LEN + 1]);
