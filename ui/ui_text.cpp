/*
 * Formats the window's size and date texts into fixed buffers; snprintf cuts longer output to the
 * given length and always ends it with a NUL.
 */
#include "ui_text.h"

#include <cinttypes>
#include <cstdio>

void FormatSizeText(uint64_t size, char out[SIZE_TEXT_LEN])
{
    std::snprintf(out, SIZE_TEXT_LEN, "%" PRIu64 " Byte", size);
}

void FormatClockDate(int day, int month, int year, char out[CLOCK_TEXT_LEN])
{
    std::snprintf(out, CLOCK_TEXT_LEN, "%02d-%02d-%04d", day, month, year);
}
