// The sample-image maker, and the analysis core against its whole synthetic
// flash images: every board of the table is accepted, identified, listed,
// its stamps read and its blocks saved.
#include <filesystem>

#include "block_extract.h"
#include "board_catalogue.h"
#include "inspection.h"
#include "sample_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Copies the count bytes that start at from, as the expected contents of one saved block; from +
// count must stay within b.
Bytes Slice(const Bytes& b, uint64_t from, uint64_t count)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Parameter: a position in the table of known boards.
class SampleImage : public TempFolderTest, public ::testing::WithParamInterface<int> {
  protected:
    // The test parameter indexes KnownBoards().boards, and the instantiation's range keeps it
    // below count; a reference is returned so tests can compare inspection.board by address.
    const BoardInfo& Board() const
    {
        return KnownBoards().boards[GetParam()];
    }

    // Every call overwrites the same flash.bin, so each check inspects the image built just before
    // it; a failed build is only recorded by EXPECT and the test goes on with whatever *image
    // holds.
    std::string Write(const SampleOptions& options, Bytes* image)
    {
        EXPECT_TRUE(BuildSampleImage(options, image));
        return MakeFile("flash.bin", *image);
    }
};

TEST_P(SampleImage, EveryCatalogueBlockIsFoundReadAndSaved)
{
    const SampleOptions options = DefaultSampleOptionsFor(Board());
    Bytes image;
    const std::string path = Write(options, &image);
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    // The plan is the reference for every check: it gives each block's name, offset, extent and
    // stamps as the builder places them, and its count must equal the board's catalogue size.
    const int count = PlanSampleImage(options, blocks);
    ASSERT_EQ(count, BoardBlockCount(Board()));

    ImageInspection inspection;
    InspectImage(path.c_str(), &inspection);
    ASSERT_EQ(inspection.status, IMAGE_ACCEPTED);
    // Compared by address: the inspection must point at the table row itself, not a copy.
    EXPECT_EQ(inspection.board, &Board());
    EXPECT_EQ(inspection.size, options.size);
    ASSERT_EQ(inspection.blockCount, count);

    // A separate folder so that the entry count after the loop counts saved blocks only, not
    // flash.bin.
    fs::create_directory(folder_ / "out");
    for (int i = 0; i < count; ++i) {
        const InspectedBlock& b = inspection.blocks[i];
        SCOPED_TRACE(b.name);
        EXPECT_STREQ(b.name, blocks[i].name);
        EXPECT_TRUE(b.found);
        EXPECT_EQ(b.matches, 1u);
        EXPECT_EQ(b.offset, blocks[i].offset);
        EXPECT_TRUE(b.extentReadable);
        EXPECT_EQ(b.extent, blocks[i].extent);
        EXPECT_FALSE(b.pastEnd);
        EXPECT_STREQ(b.version, blocks[i].version);
        EXPECT_STREQ(b.date, blocks[i].date);

        // Extraction reads the file at path, and the result is checked against the in-memory image
        // it was written from.
        const ExtractResult x = ExtractInspectedBlock(PathOf("out").c_str(), path.c_str(), b);
        EXPECT_EQ(x.status, EXTRACT_WRITTEN);
        EXPECT_EQ(ReadFileBytes(folder_ / "out" / b.fileName), Slice(image, b.offset, b.extent));
    }
    // One file per block, so no two blocks share a fileName.
    EXPECT_EQ(static_cast<int>(FolderEntries(folder_ / "out").size()), count);
    // Saving the blocks leaves the source image unchanged.
    EXPECT_EQ(ReadFileBytes(path), image);
}

// Each case damages the default image in one way; image and inspection are reused from case to
// case.
TEST_P(SampleImage, OptionsMakeTheDamagedImagesTheyPromise)
{
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    // Planned from the undamaged defaults; the offsets of blocks 1 and 4 set the truncation point
    // and the expected length of the cut save.
    PlanSampleImage(DefaultSampleOptionsFor(Board()), blocks);
    Bytes image;
    ImageInspection inspection;

    SampleOptions omit = DefaultSampleOptionsFor(Board());
    // Block 3 being found after block 2 is omitted shows that the missing block leaves its
    // neighbours detectable.
    omit.omit[omit.omitCount++] = 2;
    InspectImage(Write(omit, &image).c_str(), &inspection);
    ASSERT_EQ(inspection.status, IMAGE_ACCEPTED);
    EXPECT_FALSE(inspection.blocks[2].found);
    EXPECT_TRUE(inspection.blocks[3].found);

    SampleOptions duplicate = DefaultSampleOptionsFor(Board());
    // The second copy of block 3 is stamped "copy"; both matches are counted, and the offset and
    // version reported are the copy's.
    duplicate.duplicate = 3;
    InspectImage(Write(duplicate, &image).c_str(), &inspection);
    ASSERT_EQ(inspection.status, IMAGE_ACCEPTED);
    EXPECT_EQ(inspection.blocks[3].matches, 2u);
    EXPECT_EQ(inspection.blocks[3].offset, SampleDuplicateOffset(duplicate));
    EXPECT_STREQ(inspection.blocks[3].version, "copy");

    SampleOptions variant = DefaultSampleOptionsFor(Board());
    // A variant byte that no table row has rejects the whole image instead of accepting it with
    // missing blocks.
    variant.variantByte = 'b';
    InspectImage(Write(variant, &image).c_str(), &inspection);
    EXPECT_EQ(inspection.status, IMAGE_UNRECOGNISED_VARIANT);

    SampleOptions extent = DefaultSampleOptionsFor(Board());
    // Block 4's extent runs far past the image, so the save stops at the end: bytesWritten is size
    // minus block 4's offset.
    extent.extents[extent.extentCount++] = SampleExtentOverride{4, 0xFFFFFFFFu};
    const std::string extPath = Write(extent, &image);
    InspectImage(extPath.c_str(), &inspection);
    ASSERT_EQ(inspection.status, IMAGE_ACCEPTED);
    EXPECT_TRUE(inspection.blocks[4].pastEnd);
    const ExtractResult cut =
        ExtractInspectedBlock(folder_.string().c_str(), extPath.c_str(), inspection.blocks[4]);
    EXPECT_EQ(cut.status, EXTRACT_CUT_AT_END);
    EXPECT_EQ(cut.bytesWritten, extent.size - blocks[4].offset);

    SampleOptions truncated = DefaultSampleOptionsFor(Board());
    // The image ends 20 bytes into block 1's header, and the test expects the whole image to be
    // reported as unrecognised.
    truncated.truncateAt = blocks[1].offset + 20;
    InspectImage(Write(truncated, &image).c_str(), &inspection);
    // truncateAt sets the length of the built image, not only of the written file.
    EXPECT_EQ(image.size(), truncated.truncateAt);
    EXPECT_EQ(inspection.status, IMAGE_UNRECOGNISED_VARIANT);
}

TEST_P(SampleImage, RandomFillHidesNoIdentifierAndLooksRandom)
{
    SampleOptions options = DefaultSampleOptionsFor(Board());
    // At 256 KiB each byte value is expected just under 1024 times, so the bounds below allow
    // roughly 512 to 2048.
    options.size = uint64_t{256} * 1024;
    options.randomFill = true;
    Bytes image;
    const std::string path = Write(options, &image);
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    const int count = PlanSampleImage(options, blocks);

    // Only the headers are found, once each, where the plan puts them.
    ImageInspection inspection;
    InspectImage(path.c_str(), &inspection);
    ASSERT_EQ(inspection.status, IMAGE_ACCEPTED);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(blocks[i].name);
        // One match each means the random fill never repeats a block identifier.
        EXPECT_EQ(inspection.blocks[i].matches, 1u);
        EXPECT_EQ(inspection.blocks[i].offset, blocks[i].offset);
        EXPECT_STREQ(inspection.blocks[i].version, blocks[i].version);
    }
    // Every byte value, spread evenly, in the bytes after the first header,
    // and the same bytes on every run.
    size_t seen[256] = {};
    // The counted range still holds the later headers and block bodies, which are few next to the
    // fill.
    for (size_t at = BLOCK_HEADER_LEN; at < image.size(); ++at) {
        ++seen[image[at]];
    }
    const size_t expected = (image.size() - BLOCK_HEADER_LEN) / 256;
    for (size_t value = 0; value < 256; ++value) {
        EXPECT_GT(seen[value], expected / 2) << value;
        EXPECT_LT(seen[value], expected * 2) << value;
    }
    Bytes again;
    // The same options must give the same bytes, so the fill cannot depend on time or run.
    ASSERT_TRUE(BuildSampleImage(options, &again));
    EXPECT_EQ(again, image);
}

// One instance per known board, named after its model, e.g. Model plus the number; googletest
// needs these names to be unique, so no two rows may share a model.
INSTANTIATE_TEST_SUITE_P(Boards, SampleImage, ::testing::Range(0, KnownBoards().count),
                         [](const ::testing::TestParamInfo<int>& testCase) {
                             return "Model" +
                                    std::to_string(KnownBoards().boards[testCase.param].model);
                         });

// A fourth board costs one row: an image made for a board of a test-only
// table is identified and listed through the same code.
class FourthBoard : public TempFolderTest {};

// The inspection is driven only by the table it is handed: a local copy with one extra row is
// enough for a new board to be recognised.
TEST_F(FourthBoard, IsOneRowOfAnotherTableAndInspectedThroughTheSameCode)
{
    BoardInfo rows[4];
    const BoardTable& known = KnownBoards();
    // rows has four slots, so the copy relies on exactly three shipped rows.
    ASSERT_EQ(known.count, 3);
    for (int b = 0; b < known.count; ++b) {
        rows[b] = known.boards[b];
    }
    // The first two blocks reuse the shared bootloader and maincode identifiers; the other three
    // identifiers appear only in this row.
    rows[3] = BoardInfo{9,
                        'D',
                        "TEST-3329D",
                        {{"bootloader", BOOTLOADER_ID},
                         {"maincodeD", MAINCODE_ID},
                         {"tuner", 0x0AF50100u},
                         {"logo", 0x02FD0100u},
                         {"settings", 0x0BF40100u}}};
    const BoardTable withFourth{rows, 4};

    Bytes image;
    ASSERT_TRUE(BuildSampleImage(DefaultSampleOptionsFor(rows[3]), &image));
    const std::string path = MakeFile("fourth.bin", image);
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    ASSERT_EQ(PlanSampleImage(DefaultSampleOptionsFor(rows[3]), blocks), 5);

    ImageInspection inspection;
    InspectImageWith(path.c_str(), withFourth, &inspection);
    ASSERT_EQ(inspection.status, IMAGE_ACCEPTED);
    // The address of rows[3] proves the match came from the local table.
    EXPECT_EQ(inspection.board, &rows[3]);
    ASSERT_EQ(inspection.blockCount, 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(inspection.blocks[i].name, rows[3].blocks[i].name);
        EXPECT_TRUE(inspection.blocks[i].found);
        EXPECT_EQ(inspection.blocks[i].offset, blocks[i].offset);
        EXPECT_STREQ(inspection.blocks[i].version, blocks[i].version);
    }
    // A block's file name is its name with ".bin" added: "tuner" becomes "tuner.bin".
    EXPECT_STREQ(inspection.blocks[2].fileName, "tuner.bin");

    // The shipped table does not know it.
    InspectImage(path.c_str(), &inspection);
    // No shipped row matches this image, so the same file is refused.
    EXPECT_EQ(inspection.status, IMAGE_UNRECOGNISED_VARIANT);
}

TEST(SampleImagePlan, RejectsUnusableOptions)
{
    Bytes image;
    SampleOptions o = DefaultSampleOptions(BOARD_3329B);
    o.size = 4096;
    EXPECT_FALSE(BuildSampleImage(o, &image));
    o.size = 8 * 1024 + 1;
    EXPECT_FALSE(BuildSampleImage(o, &image));
    // BOARD_NONE gives options with no board to plan for.
    o = DefaultSampleOptions(BOARD_NONE);
    EXPECT_FALSE(BuildSampleImage(o, &image));
    o = DefaultSampleOptions(BOARD_3329B);
    o.duplicate = 7;  // the ALI-3329B has seven blocks
    EXPECT_FALSE(BuildSampleImage(o, &image));
    // None of the refused builds put any bytes into image.
    EXPECT_TRUE(image.empty());
    o.duplicate = 6;
    // A duplicate index must be below the block count: 6, the last block, is accepted where 7 was
    // not.
    EXPECT_TRUE(BuildSampleImage(o, &image));
}

}  // namespace
