// scan's report: the progress line at the widths of real terminals, and the
// summary's counts.
#include <gtest/gtest.h>

#include <string>

#include "scan_report.h"

namespace {

// Fresh totals with only the files and bytes read filled in.
ScanTotals Done(uint64_t files, uint64_t bytes)
{
    ScanTotals totals = NewTotals();
    totals.files = files;
    totals.bytes = bytes;
    return totals;
}

TEST(ScanProgress, TheLineFitsTheWidthDroppingTheLeastNeededFieldsFirst)
{
    const uint64_t mib = 1048576;
    const ScanTotals totals = Done(1200, 4800 * mib);
    // A total of 5000 files and 20000 MiB. At 4800 MiB done and 300 MiB/s, (20000 − 4800) / 300 ≈
    // 50.7 s, shown as "0:51 left". 4800/20000 and 1200/5000 both give 24%.
    const ScanGoal goal{true, true, 5000, 20000 * mib};
    const double rate = 300.0 * static_cast<double>(mib);
    const struct {
        size_t width;
        const char* line;
    } cases[] = {
        {200, "1200/5000 files  4.7/19.5 GiB  24%  0:16  300.0 MiB/s  0:51 left"},
        {80, "1200/5000 files  4.7/19.5 GiB  24%  0:16  300.0 MiB/s  0:51 left"},
        {60, "1200/5000 files  4.7/19.5 GiB  24%  300.0 MiB/s  0:51 left"},
        {40, "1200/5000 files  24%  0:51 left"},
        {30, "1200/5000 files  24%"},
        {12, "1200/5000 f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string line = ProgressLine(totals, goal, 16.0, rate, c.width);
        EXPECT_EQ(line, c.line);
        // The line must stay strictly narrower than the width.
        EXPECT_LT(line.size(), c.width) << "a line as wide as the terminal wraps on some";
    }
}

TEST(ScanProgress, WithoutATotalOrItsBytesTheLineSaysWhatItKnows)
{
    const uint64_t mib = 1048576;
    const ScanTotals totals = Done(30, 120 * mib);
    const struct {
        ScanGoal goal;
        const char* line;
    } cases[] = {
        {{false, false, 0, 0}, "30 files  120.0 MiB  0:10  12.0 MiB/s"},
        // A list walked to its end: its files known, not their bytes.
        {{true, false, 60, 0}, "30/60 files  120.0 MiB  50%  0:10  12.0 MiB/s  0:10 left"},
        {{true, true, 30, 120 * mib}, "30/30 files  120.0/120.0 MiB  100%  0:10  12.0 MiB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressLine(totals, c.goal, 10.0, 12.0 * static_cast<double>(mib), 200), c.line);
    }
}

TEST(ScanSummary, CountsEveryBoardInTheTablesOrderAndWhatNormalizeCanMend)
{
    ScanTotals totals = Done(9, 900);
    const BoardTable& boards = KnownBoards();
    ASSERT_GE(boards.count, 2);
    totals.accepted = 5;
    totals.perBoard[0] = 2;
    totals.perBoard[static_cast<size_t>(boards.count - 1)] = 3;
    totals.rejected[IMAGE_NO_BOOTLOADER] = 4;
    totals.mendable[HINT_BYTE_SWAPPED] = 1;
    totals.mendable[HINT_SHIFTED] = 2;
    // The last argument marks an interrupted scan. The mendable total is 1 + 2 = 3.
    const std::string text = Summary(totals, 1.5, false);
    EXPECT_NE(text.find("images: 5 (" + std::string(boards.boards[0].text) + ": 2, " +
                        boards.boards[boards.count - 1].text + ": 3)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("normalize can mend: 3 (byte_swapped: 1, shifted: 2)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("interrupted"), std::string::npos);
    // rfind(…, 0) returning 0 means the interrupted summary begins with that text.
    EXPECT_EQ(Summary(totals, 1.5, true).rfind("scan: interrupted: 9 files read", 0), 0u);
}

}  // namespace
