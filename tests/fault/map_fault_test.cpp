// The flash map with the core's read() wrapped (--wrap=read): which bytes it
// reads, and what it says when a read fails or the image ends early.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli_run.h"
#include "flash_map.h"
#include "image_file.h"
#include "inspection.h"
#include "sample_image.h"
#include "test_support.h"

namespace {

enum ReadFault { READ_CLEAN, READ_FAILS, READ_ENDS };

ReadFault g_fault = READ_CLEAN;
long g_budget = 0;     // bytes read() delivers before the fault
long g_bytesRead = 0;  // bytes read() delivered

}  // namespace

// The linker's --wrap binds exactly these names (__wrap_X, __real_X), so
// they cannot avoid the reserved spelling.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t length);

ssize_t __wrap_read(int fd, void* buffer, size_t length)
{
    if (g_fault != READ_CLEAN) {
        if (g_budget == 0) {
            if (g_fault == READ_ENDS) {
                return 0;
            }
            errno = EIO;
            return -1;
        }
        if (length > static_cast<size_t>(g_budget)) {
            length = static_cast<size_t>(g_budget);
        }
    }
    const ssize_t n = __real_read(fd, buffer, length);
    if (n > 0) {
        g_bytesRead += n;
        if (g_fault != READ_CLEAN) {
            g_budget -= n;
        }
    }
    return n;
}
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

struct Inject {
    Inject(ReadFault fault, long budget)
    {
        g_fault = fault;
        g_budget = budget;
    }
    ~Inject()
    {
        g_fault = READ_CLEAN;
    }
};

class MapFault : public TempFolderTest {
  protected:
    // A 3329C sample of `size` bytes: erased gaps between its blocks, one of
    // them turned into data at `dataAt` when that is not 0.
    void Make(uint64_t size, uint64_t dataAt = 0)
    {
        SampleOptions options = DefaultSampleOptions(BOARD_3329C);
        options.size = size;
        ASSERT_TRUE(BuildSampleImage(options, &image_));
        if (dataAt != 0) {
            image_[dataAt] = 0x12;
        }
        path_ = MakeFile("image.bin", image_);
        InspectImage(path_.c_str(), &inspection_);
        ASSERT_EQ(inspection_.status, IMAGE_ACCEPTED);
    }

    uint64_t GapBytes(const FlashMap& map) const
    {
        uint64_t total = 0;
        for (int i = 0; i < map.regionCount; ++i) {
            if (map.regions[i].kind != REGION_BLOCK) {
                total += map.regions[i].end - map.regions[i].start;
            }
        }
        return total;
    }

    Bytes image_;
    std::string path_;
    ImageInspection inspection_;
};

TEST_F(MapFault, ReadsTheGapsAndNothingElse)
{
    Make(uint64_t{4} * 1024 * 1024);
    g_bytesRead = 0;
    FlashMap map;
    MapImage(path_.c_str(), inspection_, &map);
    ASSERT_EQ(map.status, FLASH_MAP_DONE);
    EXPECT_EQ(static_cast<uint64_t>(g_bytesRead), map.erasedBytes);
    EXPECT_EQ(map.erasedBytes, GapBytes(map));
    EXPECT_GT(map.erasedBytes, 0u);
    EXPECT_LT(map.erasedBytes, image_.size() / 2);
}

TEST_F(MapFault, StopsReadingAGapOnceItIsData)
{
    // The last gap is the longest; a byte early in it decides it is data.
    Make(uint64_t{16} * 1024 * 1024);
    FlashMap plan;
    PlanFlashMap(inspection_, &plan);
    const FlashRegion& last = plan.regions[plan.regionCount - 1];
    ASSERT_EQ(last.kind, REGION_GAP);
    ASSERT_GT(last.end - last.start, 2 * IMAGE_IO_BUFFER);
    image_[last.start + 100] = 0x00;
    WriteFileBytes(path_, image_);

    g_bytesRead = 0;
    FlashMap map;
    MapImage(path_.c_str(), inspection_, &map);
    ASSERT_EQ(map.status, FLASH_MAP_DONE);
    EXPECT_EQ(map.regions[map.regionCount - 1].kind, REGION_DATA);
    EXPECT_EQ(map.dataBytes, last.end - last.start);
    EXPECT_LE(static_cast<uint64_t>(g_bytesRead), map.erasedBytes + IMAGE_IO_BUFFER);
}

TEST_F(MapFault, AReadErrorOrAnEarlyEndInAGapIsSaidAsSuch)
{
    Make(2 * IMAGE_IO_BUFFER * 8);
    FlashMap clean;
    MapImage(path_.c_str(), inspection_, &clean);
    ASSERT_EQ(clean.status, FLASH_MAP_DONE);
    const long gaps = static_cast<long>(clean.erasedBytes);
    // At the first gap byte, inside the first gap, in a later gap, at its last byte.
    for (long budget : {0L, 100L, gaps / 2, gaps - 1}) {
        for (ReadFault fault : {READ_FAILS, READ_ENDS}) {
            SCOPED_TRACE(std::to_string(budget) + (fault == READ_FAILS ? " fails" : " ends"));
            FlashMap map;
            {
                Inject inject(fault, budget);
                MapImage(path_.c_str(), inspection_, &map);
            }
            if (fault == READ_FAILS) {
                EXPECT_EQ(map.status, FLASH_MAP_READ_ERROR);
                EXPECT_STREQ(map.reason, std::strerror(EIO));
            } else {
                EXPECT_EQ(map.status, FLASH_MAP_IMAGE_CHANGED);
                EXPECT_STREQ(map.reason, "");
            }
            EXPECT_EQ(map.regionCount, 0);
            EXPECT_EQ(map.overlapCount, 0);
            EXPECT_EQ(map.size, image_.size());
        }
    }
    FlashMap whole;
    {
        Inject inject(READ_FAILS, gaps);
        MapImage(path_.c_str(), inspection_, &whole);
    }
    EXPECT_EQ(whole.status, FLASH_MAP_DONE);
}

TEST_F(MapFault, TheCliSaysReadErrorAndWritesNoPicture)
{
    Make(2 * IMAGE_IO_BUFFER * 8);
    // The inspection reads cleanly; the map's first gap read fails.
    g_bytesRead = 0;
    ImageInspection again;
    InspectImage(path_.c_str(), &again);
    const long inspectionBytes = g_bytesRead;
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args = {"korvanta-cli", "map", path_, "--svg", PathOf("m.svg")};
        if (json) {
            args.push_back("--json");
        }
        std::vector<char*> argv;
        argv.reserve(args.size());
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        std::string out;
        std::string err;
        int code;
        {
            Inject inject(READ_FAILS, inspectionBytes + 10);
            code = RunCli(static_cast<int>(argv.size()), argv.data(), &out, &err);
        }
        EXPECT_EQ(code, CLI_EXIT_REJECTED);
        EXPECT_EQ(err, "korvanta-cli: " + path_ +
                           ": reading the image failed: " + std::strerror(EIO) + "\n");
        EXPECT_NE(
            out.find(json ? "\"status\": \"read_error\"" : "Status:  reading the image failed"),
            std::string::npos)
            << out;
        EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"image.bin"});
    }
}

}  // namespace
