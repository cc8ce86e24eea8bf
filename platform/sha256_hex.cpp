/*
 * Spells each digest byte as two lowercase hexadecimal digits, high nibble first, so 0xA7 becomes
 * "a7".
 */
#include "sha256.h"

void Sha256Hex(const uint8_t digest[SHA256_DIGEST_LEN], char hex[SHA256_HEX_LEN + 1])
{
    static const char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < SHA256_DIGEST_LEN; ++i) {
        hex[2 * i] = DIGITS[digest[i] >> 4];
        hex[2 * i + 1] = DIGITS[digest[i] & 0x0F];
    }
    hex[SHA256_HEX_LEN] = '\0';
}
