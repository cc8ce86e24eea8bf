// SHA-256 through the system's BCrypt (bcrypt.dll).
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#define NOUSER
#include <windows.h>

#include <bcrypt.h>

#include "sha256.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Allocated by calloc, so a handle never opened stays null, which is how Abandon knows what to
// close.
struct BcryptHash {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE hash;
};

BcryptHash* State(const Sha256* hash)
{
    return static_cast<BcryptHash*>(hash->state);
}

// The text names the step and the status in eight hex digits, so status 5 reads "status
// 0x00000005"; all state is then freed.
bool Failed(Sha256* hash, const char* step, NTSTATUS status)
{
    std::snprintf(hash->error, sizeof hash->error, "%s: status 0x%08lX", step,
                  static_cast<unsigned long>(status));
    Sha256Abandon(hash);
    return false;
}

}  // namespace

bool Sha256Begin(Sha256* hash)
{
    hash->error[0] = '\0';
    BcryptHash* state = static_cast<BcryptHash*>(std::calloc(1, sizeof(BcryptHash)));
    // State is attached before any open so that Failed, through Abandon, frees it on every failure
    // path.
    hash->state = state;
    if (state == nullptr) {
        std::snprintf(hash->error, sizeof hash->error, "out of memory");
        return false;
    }
    NTSTATUS status =
        BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
        // Nulled so Abandon skips closing a provider that was not opened.
        state->algorithm = nullptr;
        return Failed(hash, "BCryptOpenAlgorithmProvider", status);
    }
    // No object buffer: the system allocates the hash object itself.
    status = BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
        state->hash = nullptr;
        return Failed(hash, "BCryptCreateHash", status);
    }
    return true;
}

bool Sha256Update(Sha256* hash, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // BCryptHashData takes a ULONG length, so input goes in pieces of at most 1 GiB;
        // 0x90000000 bytes become 0x40000000, 0x40000000 and 0x10000000.
        const ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        const NTSTATUS status = BCryptHashData(State(hash)->hash, const_cast<PUCHAR>(p), piece, 0);
        if (!BCRYPT_SUCCESS(status)) {
            return Failed(hash, "BCryptHashData", status);
        }
        p += piece;
        length -= piece;
    }
    return true;
}

bool Sha256Finish(Sha256* hash, uint8_t digest[SHA256_DIGEST_LEN])
{
    // The buffer size passed must equal the algorithm's hash length, 32 for SHA-256.
    const NTSTATUS status = BCryptFinishHash(State(hash)->hash, digest, SHA256_DIGEST_LEN, 0);
    if (!BCRYPT_SUCCESS(status)) {
        return Failed(hash, "BCryptFinishHash", status);
    }
    Sha256Abandon(hash);
    return true;
}

void Sha256Abandon(Sha256* hash)
{
    // Destroys the hash before closing its provider, then frees the block; with state null
    // afterwards, a repeat call does nothing.
    BcryptHash* state = State(hash);
    if (state != nullptr) {
        if (state->hash != nullptr) {
            BCryptDestroyHash(state->hash);
        }
        if (state->algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(state->algorithm, 0);
        }
        std::free(state);
    }
    hash->state = nullptr;
}
