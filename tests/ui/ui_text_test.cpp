// The texts the window formats, tested without the window system.
#include <gtest/gtest.h>

#include "ui_text.h"

namespace {

TEST(SizeText, UnsignedDecimalAtEverySize)
{
    struct Case {
        uint64_t size;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 Byte"},
        {7, "7 Byte"},
        {4194304, "4194304 Byte"},
        {2147483647u, "2147483647 Byte"},
        {2147483648u, "2147483648 Byte"},
        {4294967295u, "4294967295 Byte"},
        {4294967296ull, "4294967296 Byte"},
        {18446744073709551615ull, "18446744073709551615 Byte"},
    };
    for (const Case& c : cases) {
        char text[SIZE_TEXT_LEN];
        FormatSizeText(c.size, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ClockText, DayMonthYearWithLeadingZeros)
{
    struct Case {
        int day, month, year;
        const char* text;
    };
    const Case cases[] = {
        {1, 2, 2026, "01-02-2026"},
        {31, 12, 1999, "31-12-1999"},
        {9, 10, 999, "09-10-0999"},
        {29, 2, 2028, "29-02-2028"},
    };
    for (const Case& c : cases) {
        char text[CLOCK_TEXT_LEN];
        FormatClockDate(c.day, c.month, c.year, text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
