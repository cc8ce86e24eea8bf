// The texts the window formats itself, as plain functions without the window
// system, so they are tested natively.
#pragma once

#include <cstdint>

constexpr int SIZE_TEXT_LEN = 32;   // "18446744073709551615 Byte" and its NUL
constexpr int CLOCK_TEXT_LEN = 16;  // "dd-mm-yyyy" and its NUL, with room to spare

// "<size> Byte": the size in unsigned decimal, 2 GiB and more included.
void FormatSizeText(uint64_t size, char out[SIZE_TEXT_LEN]);

// "dd-mm-yyyy": day, month and four-digit year, each with leading zeros.
void FormatClockDate(int day, int month, int year, char out[CLOCK_TEXT_LEN]);
