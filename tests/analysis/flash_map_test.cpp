// The flash map: the layout from an inspection (blocks, gaps, overlaps,
// unplaced blocks) on hand-made inspections, and the gap classification on
// small images read from files.
#include <cstring>
#include <filesystem>
#include <vector>

#include "flash_map.h"
#include "inspection.h"
#include "sample_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// One block to mark as found in a hand-made inspection: its catalogue index and start, with the
// extent described beside it.
struct Placed {
    int index;
    uint64_t offset;
    uint64_t extent;  // EXTENT_UNREADABLE: found, but the extent field lies past the end
};
// Placed above every 32-bit extent, so it cannot clash with a real one, 0xFFFFFFFF included.
constexpr uint64_t EXTENT_UNREADABLE = uint64_t{1} << 32;

// An expected region in map order. block holds the catalogue index for a block region and -1 for a
// gap.
struct Region {
    uint64_t start, end;
    FlashRegionKind kind;
    int block;
};

// An expected overlap: two placed blocks and the byte range [start, end) they share.
struct Overlap {
    int a, b;
    uint64_t start, end;
};

// An accepted inspection of an image of `size` bytes (board 3, eight blocks)
// holding the given blocks; every other block is not found.
ImageInspection Inspection(uint64_t size, const std::vector<Placed>& placed)
{
    ImageInspection r;
    // The whole inspection is cleared first, so every block not listed keeps found false and zero
    // offsets and extents.
    std::memset(&r, 0, sizeof r);
    r.status = IMAGE_ACCEPTED;
    r.opened = true;
    r.size = size;
    // All layout cases use board 3329C, and each block takes its name and id from that board's
    // catalogue.
    r.board = BoardForModel(BOARD_3329C);
    r.blockCount = BoardBlockCount(*r.board);
    for (int i = 0; i < r.blockCount; ++i) {
        r.blocks[i].name = r.board->blocks[i].name;
        r.blocks[i].id = r.board->blocks[i].id;
    }
    for (const Placed& p : placed) {
        InspectedBlock& b = r.blocks[p.index];
        b.found = true;
        b.matches = 1;
        b.offset = p.offset;
        b.extentReadable = p.extent != EXTENT_UNREADABLE;
        b.extent = b.extentReadable ? static_cast<uint32_t>(p.extent) : 0;
        // pastEnd is set only for a readable extent. For example, offset 0xF00 with extent
        // 0xFFFFFFFF in a 0x1000-byte image gives true.
        b.pastEnd = b.extentReadable && p.offset + p.extent > size;
    }
    return r;
}

struct LayoutCase {
    const char* name;
    uint64_t size;
    std::vector<Placed> blocks;
    std::vector<Region> regions;
    std::vector<Overlap> overlaps;
    std::vector<int> unplaced;
    // The number of image bytes covered by at least one block, with each block cut at the image's
    // end. In OverlappingAndNested, the ranges [0,0x100), [0x80,0x180) and [0x100,0x120) give
    // 0x180.
    uint64_t blockBytes;
};

const FlashRegionKind B = REGION_BLOCK;
const FlashRegionKind G = REGION_GAP;

// Regions are expected in start order, with a block ahead of a gap at the same start and blocks
// with equal ranges ordered by catalogue index. Gaps are the stretches no block covers, so nested
// or overlapping blocks leave no gap between them. Unplaced blocks are listed in catalogue order.
std::vector<LayoutCase> LayoutCases()
{
    // Worked example for GapsBeforeBetweenAndAfter: blocks [0x100,0x200) and [0x400,0x600) in a
    // 0x1000-byte image leave gaps [0,0x100), [0x200,0x400) and [0x600,0x1000), and blockBytes is
    // 0x100 + 0x200 = 0x300.
    return {
        {"GapsBeforeBetweenAndAfter",
         0x1000,
         {{0, 0x100, 0x100}, {1, 0x400, 0x200}},
         {{0, 0x100, G, -1},
          {0x100, 0x200, B, 0},
          {0x200, 0x400, G, -1},
          {0x400, 0x600, B, 1},
          {0x600, 0x1000, G, -1}},
         {},
         {},
         0x300},
        {"NoGapsAtAll",
         0x300,
         {{1, 0x100, 0x200}, {0, 0, 0x100}},
         {{0, 0x100, B, 0}, {0x100, 0x300, B, 1}},
         {},
         {},
         0x300},
        // A touches C without sharing a byte; B holds C.
        {"OverlappingAndNested",
         0x400,
         {{0, 0, 0x100}, {1, 0x80, 0x100}, {2, 0x100, 0x20}},
         {{0, 0x100, B, 0}, {0x80, 0x180, B, 1}, {0x100, 0x120, B, 2}, {0x180, 0x400, G, -1}},
         {{0, 1, 0x80, 0x100}, {1, 2, 0x100, 0x120}},
         {},
         0x180},
        // The overlap's `a` is the block that starts first, not the first in the catalogue.
        {"OverlapOrderIsByStart",
         0x400,
         {{5, 0, 0x200}, {2, 0x100, 0x200}, {0, 0x180, 0x10}},
         {{0, 0x200, B, 5}, {0x100, 0x300, B, 2}, {0x180, 0x190, B, 0}, {0x300, 0x400, G, -1}},
         {{5, 2, 0x100, 0x200}, {5, 0, 0x180, 0x190}, {2, 0, 0x180, 0x190}},
         {},
         0x300},
        {"SameRangeTwiceSortsByIndex",
         0x200,
         {{4, 0, 0x100}, {3, 0, 0x100}},
         {{0, 0x100, B, 3}, {0, 0x100, B, 4}, {0x100, 0x200, G, -1}},
         {{3, 4, 0, 0x100}},
         {},
         0x100},
        // An extent of 0 covers nothing: it neither splits a gap nor overlaps.
        {"ZeroExtentInsideAGap",
         0x400,
         {{0, 0, 0x100}, {3, 0x200, 0}},
         {{0, 0x100, B, 0}, {0x100, 0x400, G, -1}, {0x200, 0x200, B, 3}},
         {},
         {},
         0x100},
        {"ZeroExtentWhereAGapStarts",
         0x400,
         {{0, 0, 0x100}, {3, 0x100, 0}},
         {{0, 0x100, B, 0}, {0x100, 0x100, B, 3}, {0x100, 0x400, G, -1}},
         {},
         {},
         0x100},
        {"ZeroExtentInsideABlock",
         0x100,
         {{0, 0, 0x100}, {3, 0x40, 0}},
         {{0, 0x100, B, 0}, {0x40, 0x40, B, 3}},
         {},
         {},
         0x100},
        // Past the end: cut at the image's end, and still overlapping.
        {"ExtentPastTheEndIsCut",
         0x1000,
         {{0, 0, 0x100}, {6, 0xF00, 0xFFFFFFFF}, {7, 0xF80, 0x40}},
         {{0, 0x100, B, 0}, {0x100, 0xF00, G, -1}, {0xF00, 0x1000, B, 6}, {0xF80, 0xFC0, B, 7}},
         {{6, 7, 0xF80, 0xFC0}},
         {},
         0x200},
        {"UnreadableExtentsAreUnplacedInCatalogueOrder",
         0x1000,
         {{0, 0, 0x100}, {7, 0xFF8, EXTENT_UNREADABLE}, {3, 0xFF4, EXTENT_UNREADABLE}},
         {{0, 0x100, B, 0}, {0x100, 0x1000, G, -1}},
         {},
         {3, 7},
         0x100},
        {"NothingPlaced", 0x80, {{2, 0x70, EXTENT_UNREADABLE}}, {{0, 0x80, G, -1}}, {}, {2}, 0},
        // Offsets and ends beyond 4 GiB.
        {"PastFourGib",
         (uint64_t{1} << 32) + 0x1000,
         {{0, 0, 0x100}, {1, (uint64_t{1} << 32) + 0x800, 0xFFFFFFFF}},
         {{0, 0x100, B, 0},
          {0x100, (uint64_t{1} << 32) + 0x800, G, -1},
          {(uint64_t{1} << 32) + 0x800, (uint64_t{1} << 32) + 0x1000, B, 1}},
         {},
         {},
         0x900},
    };
}

TEST(FlashMapPlan, LaysOutBlocksGapsOverlapsAndUnplaced)
{
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        FlashMap map;
        // PlanFlashMap takes no path and works from the inspection alone. Gaps therefore keep the
        // plain gap kind, and the erased, zero and data byte counts stay 0.
        PlanFlashMap(Inspection(c.size, c.blocks), &map);
        ASSERT_EQ(map.status, FLASH_MAP_DONE);
        EXPECT_EQ(map.size, c.size);
        ASSERT_EQ(map.regionCount, static_cast<int>(c.regions.size()));
        for (size_t i = 0; i < static_cast<size_t>(map.regionCount); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(map.regions[i].start, c.regions[i].start);
            EXPECT_EQ(map.regions[i].end, c.regions[i].end);
            EXPECT_EQ(map.regions[i].kind, c.regions[i].kind);
            EXPECT_EQ(map.regions[i].block, c.regions[i].block);
        }
        ASSERT_EQ(map.overlapCount, static_cast<int>(c.overlaps.size()));
        for (size_t i = 0; i < static_cast<size_t>(map.overlapCount); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(map.overlaps[i].a, c.overlaps[i].a);
            EXPECT_EQ(map.overlaps[i].b, c.overlaps[i].b);
            EXPECT_EQ(map.overlaps[i].start, c.overlaps[i].start);
            EXPECT_EQ(map.overlaps[i].end, c.overlaps[i].end);
        }
        // The unplaced list is compared as a whole, so its order counts as well as its members.
        EXPECT_EQ(std::vector<int>(map.unplaced, map.unplaced + map.unplacedCount), c.unplaced);
        EXPECT_EQ(map.blockBytes, c.blockBytes);
        EXPECT_EQ(map.erasedBytes + map.zeroBytes + map.dataBytes, 0u);
    }
}

TEST(FlashMapPlan, ARejectedImageHasNoMap)
{
    ImageInspection r = Inspection(0x1000, {{0, 0, 0x100}});
    r.status = IMAGE_NO_MAINCODE;
    FlashMap map;
    // The map is filled with 0x5A first, which shows that a refused inspection still resets the
    // counts and sets the size.
    std::memset(&map, 0x5A, sizeof map);
    PlanFlashMap(r, &map);
    EXPECT_EQ(map.status, FLASH_MAP_NOT_ACCEPTED);
    EXPECT_EQ(map.size, 0x1000u);
    EXPECT_EQ(map.regionCount, 0);
    EXPECT_EQ(map.overlapCount, 0);
    EXPECT_EQ(map.unplacedCount, 0);
    // A path that does not exist still gives FLASH_MAP_NOT_ACCEPTED with an empty reason, so the
    // inspection's status is judged before any file error.
    MapImage("no-such-file.bin", r, &map);
    EXPECT_EQ(map.status, FLASH_MAP_NOT_ACCEPTED);
    EXPECT_STREQ(map.reason, "");
}

// A 3329C image: bootloader [0, 0x100), main code [0x100, 0x200), then `gap`
// to the end.
Bytes ImageEndingIn(const Bytes& gap)
{
    // Both headers have extent 0x100, so the blocks cover [0,0x200) and the gap under test starts
    // at 0x200. The 0x5A filler lies only inside the blocks.
    Bytes image(0x200, 0x5A);
    const Bytes boot = BlockHeader(BOOTLOADER_ID, 0x100);
    const Bytes main = BlockHeader(MAINCODE_ID, 0x100, 'C');
    std::copy(boot.begin(), boot.end(), image.begin());
    std::copy(main.begin(), main.end(), image.begin() + 0x100);
    image.insert(image.end(), gap.begin(), gap.end());
    return image;
}

// The bytes are taken by value, so each case gets its own altered copy of a shared run.
Bytes With(Bytes bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

class FlashMapFile : public TempFolderTest {
  protected:
    // The same file is inspected and then mapped, and the inspection must be accepted for MapImage
    // to draw a map.
    FlashMap Map(const Bytes& image)
    {
        const std::string path = MakeFile("image.bin", image);
        ImageInspection inspection;
        InspectImage(path.c_str(), &inspection);
        EXPECT_EQ(inspection.status, IMAGE_ACCEPTED);
        FlashMap map;
        MapImage(path.c_str(), inspection, &map);
        return map;
    }
};

TEST_F(FlashMapFile, ClassifiesEachGapByAllOfItsBytes)
{
    // Longer than one read, and not a multiple of the word size, so the odd
    // byte can sit in a later read and in the tail.
    const size_t longGap = IMAGE_IO_BUFFER + 13;
    const Bytes erased(longGap, 0xFF);
    const Bytes zero(longGap, 0x00);
    Bytes halves = erased;
    // The first half is 0xFF and the second half 0x00. Each half alone would be a single kind, but
    // together they make data.
    std::fill(halves.begin() + longGap / 2, halves.end(), 0x00);
    // A gap is erased only if every byte is 0xFF and zero only if every byte is 0x00. One
    // different byte anywhere makes it data, whether in a later read, in the last position, or in
    // a gap too short for a full word.
    const struct {
        const char* name;
        Bytes gap;
        FlashRegionKind kind;
    } cases[] = {
        {"Erased", erased, REGION_ERASED},
        {"Zero", zero, REGION_ZERO},
        {"ErasedButTheLastByteZero", With(erased, longGap - 1, 0x00), REGION_DATA},
        {"ZeroButTheLastByteErased", With(zero, longGap - 1, 0xFF), REGION_DATA},
        {"ErasedButOneByteInTheSecondRead", With(erased, IMAGE_IO_BUFFER + 3, 0xFE), REGION_DATA},
        {"ZeroButTheFirstByte", With(zero, 0, 0x01), REGION_DATA},
        {"HalfErasedHalfZero", halves, REGION_DATA},
        {"Pattern", Filler(0x300, 3), REGION_DATA},
        {"OneErasedByte", Bytes(1, 0xFF), REGION_ERASED},
        {"OneZeroByte", Bytes(1, 0x00), REGION_ZERO},
        {"OneOtherByte", Bytes(1, 0x7F), REGION_DATA},
        {"SevenErasedBytesButTheLast", With(Bytes(7, 0xFF), 6, 0xEF), REGION_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashMap map = Map(ImageEndingIn(c.gap));
        ASSERT_EQ(map.status, FLASH_MAP_DONE) << FlashMapStatusText(map.status);
        ASSERT_EQ(map.regionCount, 3);
        const FlashRegion& r = map.regions[2];
        EXPECT_EQ(r.start, 0x200u);
        EXPECT_EQ(r.end, 0x200u + c.gap.size());
        EXPECT_EQ(r.block, -1);
        EXPECT_EQ(r.kind, c.kind) << FlashRegionKindName(r.kind);
        EXPECT_EQ(map.blockBytes, 0x200u);
        // Exactly one of the three byte counts equals the gap's size and the other two are 0,
        // because block bytes go to blockBytes instead.
        EXPECT_EQ(map.erasedBytes, c.kind == REGION_ERASED ? c.gap.size() : 0u);
        EXPECT_EQ(map.zeroBytes, c.kind == REGION_ZERO ? c.gap.size() : 0u);
        EXPECT_EQ(map.dataBytes, c.kind == REGION_DATA ? c.gap.size() : 0u);
    }
}

TEST_F(FlashMapFile, EachOfSeveralGapsHasItsOwnKind)
{
    // Bootloader and main code, a zero gap, CAS_data, a data gap, logo from
    // 0x400 to the end (an erased run inside it is no gap).
    Bytes image = ImageEndingIn(Bytes(0x100, 0x00));
    // The 0x40-extent header at 0x300 leaves 0xC0 bytes of 0x12 before the next header at 0x400,
    // which forms the data gap.
    Bytes cas = BlockHeader(0x08F70100u, 0x40);
    image.insert(image.end(), cas.begin(), cas.end());
    image.insert(image.end(), 0xC0, 0x12);
    // This header's extent of 0x1000 runs past the file's end, so its region is cut at
    // image.size(). The trailing 0xFF bytes then count as block bytes, not as an erased gap.
    const Bytes logo = BlockHeader(0x02FD0100u, 0x1000);
    image.insert(image.end(), logo.begin(), logo.end());
    image.insert(image.end(), 0x40, 0xFF);
    const FlashMap map = Map(image);
    ASSERT_EQ(map.status, FLASH_MAP_DONE);
    const Region want[] = {
        {0, 0x100, REGION_BLOCK, 0},     {0x100, 0x200, REGION_BLOCK, 1},
        {0x200, 0x300, REGION_ZERO, -1}, {0x300, 0x340, REGION_BLOCK, 2},
        {0x340, 0x400, REGION_DATA, -1}, {0x400, image.size(), REGION_BLOCK, 4},
    };
    ASSERT_EQ(map.regionCount, 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.regions[i].start, want[i].start);
        EXPECT_EQ(map.regions[i].end, want[i].end);
        EXPECT_EQ(map.regions[i].kind, want[i].kind);
        EXPECT_EQ(map.regions[i].block, want[i].block);
    }
    EXPECT_EQ(map.zeroBytes, 0x100u);
    EXPECT_EQ(map.dataBytes, 0xC0u);
    EXPECT_EQ(map.erasedBytes, 0u);
    // Block, zero and data bytes add up to the whole image, so no byte is counted twice or missed.
    EXPECT_EQ(map.blockBytes + map.zeroBytes + map.dataBytes, image.size());
}

TEST_F(FlashMapFile, AnImageThatChangedOrVanishedAfterTheInspectionIsSaidToHave)
{
    const Bytes image = ImageEndingIn(Bytes(0x400, 0xFF));
    const std::string path = MakeFile("image.bin", image);
    ImageInspection inspection;
    InspectImage(path.c_str(), &inspection);
    ASSERT_EQ(inspection.status, IMAGE_ACCEPTED);

    FlashMap map;
    // A file one byte shorter or longer than the inspected size is reported as changed, with no
    // regions and an empty reason.
    for (size_t size : {image.size() - 1, image.size() + 1}) {
        Bytes other = image;
        other.resize(size, 0xFF);
        WriteFileBytes(path, other);
        MapImage(path.c_str(), inspection, &map);
        EXPECT_EQ(map.status, FLASH_MAP_IMAGE_CHANGED);
        EXPECT_EQ(map.regionCount, 0);
        EXPECT_STREQ(map.reason, "");
    }
    // Once the file is removed, MapImage reports not opened with a non-empty reason and does not
    // recreate the file.
    fs::remove(path);
    MapImage(path.c_str(), inspection, &map);
    EXPECT_EQ(map.status, FLASH_MAP_NOT_OPENED);
    EXPECT_STRNE(map.reason, "");
    EXPECT_EQ(map.regionCount, 0);
    EXPECT_FALSE(fs::exists(path));
}

// The samples as the maker plans them: each block where the plan puts it,
// erased flash between them and after the last.
class FlashMapSample : public TempFolderTest, public ::testing::WithParamInterface<int> {};

TEST_P(FlashMapSample, BlocksWhereTheMakerPutThemAndErasedFlashBetween)
{
    // GetParam indexes the board table, so each instance maps the default sample for one board.
    const SampleOptions options = DefaultSampleOptionsFor(KnownBoards().boards[GetParam()]);
    SampleBlock planned[SAMPLE_MAX_BLOCKS];
    const int count = PlanSampleImage(options, planned);
    Bytes image;
    ASSERT_TRUE(BuildSampleImage(options, &image));
    const std::string path = MakeFile("sample.bin", image);
    ImageInspection inspection;
    InspectImage(path.c_str(), &inspection);
    FlashMap map;
    MapImage(path.c_str(), inspection, &map);
    ASSERT_EQ(map.status, FLASH_MAP_DONE);

    // The expected regions come from one walk over the planned blocks: an erased gap wherever a
    // block starts past the previous end, then the block itself, then an erased tail. Region block
    // i is planned block i, so the plan must list blocks in catalogue order.
    std::vector<Region> want;
    uint64_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (planned[i].offset > at) {
            want.push_back({at, planned[i].offset, REGION_ERASED, -1});
        }
        want.push_back({planned[i].offset, planned[i].offset + planned[i].extent, REGION_BLOCK, i});
        at = planned[i].offset + planned[i].extent;
    }
    if (at < image.size()) {
        want.push_back({at, image.size(), REGION_ERASED, -1});
    }
    ASSERT_EQ(map.regionCount, static_cast<int>(want.size()));
    for (size_t i = 0; i < static_cast<size_t>(map.regionCount); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.regions[i].start, want[i].start);
        EXPECT_EQ(map.regions[i].end, want[i].end);
        EXPECT_EQ(map.regions[i].kind, want[i].kind);
        EXPECT_EQ(map.regions[i].block, want[i].block);
    }
    EXPECT_EQ(map.overlapCount, 0);
    EXPECT_EQ(map.unplacedCount, 0);
    // Block and erased bytes account for the whole sample, so every gap holds only 0xFF.
    EXPECT_EQ(map.blockBytes + map.erasedBytes, image.size());
    EXPECT_EQ(map.zeroBytes + map.dataBytes, 0u);
}

// Range's end is exclusive, so boards 0 to count-1 each get one instance, named by its number.
INSTANTIATE_TEST_SUITE_P(Boards, FlashMapSample, ::testing::Range(0, KnownBoards().count));

}  // namespace
