// SHA-256 through libcrypto's EVP interface.
#include "sha256.h"

#include <cstdio>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace {

EVP_MD_CTX* Context(const Sha256* hash)
{
    return static_cast<EVP_MD_CTX*>(hash->state);
}

// Puts the first queued libcrypto error into hash->error as "step: reason" and frees the context.
// It always returns false, so callers can return its result directly.
bool Failed(Sha256* hash, const char* step)
{
    char reason[120] = "no reason given";
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    // Clearing the queue stops a later failure from reporting this error again.
    ERR_clear_error();
    std::snprintf(hash->error, sizeof hash->error, "%s: %s", step, reason);
    // After a failure the state is null, so the hash must be begun again before any further use.
    Sha256Abandon(hash);
    return false;
}

}  // namespace

bool Sha256Begin(Sha256* hash)
{
    // Emptied so that no text from an earlier failure remains.
    hash->error[0] = '\0';
    hash->state = EVP_MD_CTX_new();
    if (hash->state == nullptr) {
        return Failed(hash, "EVP_MD_CTX_new");
    }
    if (EVP_DigestInit_ex(Context(hash), EVP_sha256(), nullptr) != 1) {
        return Failed(hash, "EVP_DigestInit_ex");
    }
    return true;
}

bool Sha256Update(Sha256* hash, const void* data, size_t length)
{
    if (EVP_DigestUpdate(Context(hash), data, length) != 1) {
        return Failed(hash, "EVP_DigestUpdate");
    }
    return true;
}

bool Sha256Finish(Sha256* hash, uint8_t digest[SHA256_DIGEST_LEN])
{
    unsigned int length = 0;
    // A digest of the wrong length is treated as a failure too.
    if (EVP_DigestFinal_ex(Context(hash), digest, &length) != 1 || length != SHA256_DIGEST_LEN) {
        return Failed(hash, "EVP_DigestFinal_ex");
    }
    // A finished hash frees its context, just as a failed one does.
    Sha256Abandon(hash);
    return true;
}

void Sha256Abandon(Sha256* hash)
{
    EVP_MD_CTX_free(Context(hash));
    // Nulled so that Context never hands out the freed context.
    hash->state = nullptr;
}
