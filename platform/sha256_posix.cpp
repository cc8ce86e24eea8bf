// SHA-256 through libcrypto's EVP interface. libcrypto is opened on the first
// hash, not at start: loading and relocating it costs every process about as
// much as inspecting a few MiB, and only info --hash needs it.
#include "sha256.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>

#ifndef KORVANTA_LIBCRYPTO_SONAME
#error "KORVANTA_LIBCRYPTO_SONAME names the libcrypto the build found"
#endif

namespace {

// The functions used, typed by the headers of the libcrypto built against.
struct Crypto {
    // True only when dlopen succeeded and all nine symbols were bound; otherwise only error holds
    // anything usable.
    bool loaded;
    char error[SHA256_ERROR_LEN];  // why loading failed
    decltype(&EVP_MD_CTX_new) mdCtxNew;
    decltype(&EVP_MD_CTX_free) mdCtxFree;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) digestInit;
    decltype(&EVP_DigestUpdate) digestUpdate;
    decltype(&EVP_DigestFinal_ex) digestFinal;
    decltype(&ERR_get_error) errGet;
    decltype(&ERR_error_string_n) errString;
    decltype(&ERR_clear_error) errClear;
};

// Looks up one symbol and casts it to the pointer type; a missing symbol leaves the pointer null
// and writes the library and symbol name into crypto's error.
template <typename F> bool Bind(void* library, const char* name, F* function, Crypto* crypto)
{
    *function = reinterpret_cast<F>(dlsym(library, name));
    if (*function == nullptr) {
        std::snprintf(crypto->error, sizeof crypto->error, "%s lacks %s", KORVANTA_LIBCRYPTO_SONAME,
                      name);
        return false;
    }
    return true;
}

// Opened once per process and kept: the library stays loaded to the end.
const Crypto& LoadCrypto()
{
    // Initialised once per process, on the first call; a failed load is kept as well, so every
    // later hash reports the same reason without retrying.
    static Crypto crypto = [] {
        Crypto c{};
        void* library = dlopen(KORVANTA_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            std::snprintf(c.error, sizeof c.error, "%s", why ? why : "cannot load libcrypto");
            return c;
        }
        // The && chain stops at the first missing symbol, so error names that one and loaded stays
        // false.
        c.loaded = Bind(library, "EVP_MD_CTX_new", &c.mdCtxNew, &c) &&
                   Bind(library, "EVP_MD_CTX_free", &c.mdCtxFree, &c) &&
                   Bind(library, "EVP_sha256", &c.sha256, &c) &&
                   Bind(library, "EVP_DigestInit_ex", &c.digestInit, &c) &&
                   Bind(library, "EVP_DigestUpdate", &c.digestUpdate, &c) &&
                   Bind(library, "EVP_DigestFinal_ex", &c.digestFinal, &c) &&
                   Bind(library, "ERR_get_error", &c.errGet, &c) &&
                   Bind(library, "ERR_error_string_n", &c.errString, &c) &&
                   Bind(library, "ERR_clear_error", &c.errClear, &c);
        return c;
    }();
    return crypto;
}

EVP_MD_CTX* Context(const Sha256* hash)
{
    return static_cast<EVP_MD_CTX*>(hash->state);
}

// Relies on the library being loaded, as errGet and errClear are called unchecked. It takes the
// earliest queued OpenSSL error, clears the queue so a later failure sees no stale code, frees the
// context and returns false for the caller to pass on.
bool Failed(Sha256* hash, const char* step)
{
    const Crypto& c = LoadCrypto();
    char reason[120] = "no reason given";
    const unsigned long code = c.errGet();
    if (code != 0) {
        c.errString(code, reason, sizeof reason);
    }
    c.errClear();
    // With an empty queue the text reads, say, "EVP_DigestUpdate: no reason given".
    std::snprintf(hash->error, sizeof hash->error, "%s: %s", step, reason);
    Sha256Abandon(hash);
    return false;
}

}  // namespace

bool Sha256Begin(Sha256* hash)
{
    hash->error[0] = '\0';
    hash->state = nullptr;
    const Crypto& c = LoadCrypto();
    if (!c.loaded) {
        // Both buffers are SHA256_ERROR_LEN bytes, so copying the whole array carries the loader's
        // terminated reason over.
        static_assert(sizeof hash->error == sizeof c.error, "the reason fits as it is");
        std::memcpy(hash->error, c.error, sizeof hash->error);
        return false;
    }
    // The context is stored before init so that a failing init's Failed frees it.
    hash->state = c.mdCtxNew();
    if (hash->state == nullptr) {
        return Failed(hash, "EVP_MD_CTX_new");
    }
    if (c.digestInit(Context(hash), c.sha256(), nullptr) != 1) {
        return Failed(hash, "EVP_DigestInit_ex");
    }
    return true;
}

// Like Finish, relies on a Begin that returned true: the function pointer and the context are used
// unchecked.
bool Sha256Update(Sha256* hash, const void* data, size_t length)
{
    if (LoadCrypto().digestUpdate(Context(hash), data, length) != 1) {
        return Failed(hash, "EVP_DigestUpdate");
    }
    return true;
}

bool Sha256Finish(Sha256* hash, uint8_t digest[SHA256_DIGEST_LEN])
{
    unsigned int length = 0;
    // A length other than 32 counts as failure too, so a digest is reported only when fully
    // written.
    if (LoadCrypto().digestFinal(Context(hash), digest, &length) != 1 ||
        length != SHA256_DIGEST_LEN) {
        return Failed(hash, "EVP_DigestFinal_ex");
    }
    Sha256Abandon(hash);
    return true;
}

void Sha256Abandon(Sha256* hash)
{
    // Clearing state afterwards makes a second Abandon, or one after Finish, do nothing.
    if (hash->state != nullptr) {
        LoadCrypto().mdCtxFree(Context(hash));
    }
    hash->state = nullptr;
}
