/*
 * Tests board identification and the board catalogue. IdentifyBoard maps the variant byte of a
 * main-code header at a given offset to a board model or to one of three failure codes. The
 * identify cases build small images with BlockHeader, locate the main-code header with
 * FindBlockWord, and pass that offset on. The catalogue cases compare the program's table with
 * ExpectedBoards, a hand-written list, board by board and block by block. Other checks show that
 * failure codes are never taken as models and that out-of-range catalogue queries return false
 * without touching their output.
 */
#include <filesystem>

#include "board_catalogue.h"
#include "test_support.h"
#include "word_search.h"

namespace fs = std::filesystem;

namespace {

struct VariantCase {
    const char* name;
    int variantByte;
    int expected;
};

// Only 0x00, 'B' and 'C' name a board. The lowercase letters, nearby values and an erased 0xFF
// byte must all come back unrecognised, so the match is exact and case-sensitive.
const VariantCase VARIANT_CASES[] = {
    {"Zero", 0x00, BOARD_3329B},
    {"UpperB", 'B', BOARD_3329B_DVR_CI},
    {"UpperC", 'C', BOARD_3329C},
    {"LowerB", 'b', IDENTIFY_UNRECOGNISED},
    {"LowerC", 'c', IDENTIFY_UNRECOGNISED},
    {"One", 0x01, IDENTIFY_UNRECOGNISED},
    {"A", 'A', IDENTIFY_UNRECOGNISED},
    {"HighByte", 0xC3, IDENTIFY_UNRECOGNISED},
    {"Erased", 0xFF, IDENTIFY_UNRECOGNISED},
};

class IdentifyTable : public TempFolderTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(IdentifyTable, MapsTheVariantByteOfTheMainCodeHeader)
{
    const VariantCase& c = GetParam();
    // Bootloader at 0, main code at 0x80, some filler after.
    Bytes image = BlockHeader(BOOTLOADER_ID, 0x80);
    Bytes body = Filler(64);
    image.insert(image.end(), body.begin(), body.end());
    Bytes main = BlockHeader(MAINCODE_ID, 0x40, static_cast<uint8_t>(c.variantByte));
    image.insert(image.end(), main.begin(), main.end());
    body = Filler(128, 3);
    image.insert(image.end(), body.begin(), body.end());
    const std::string path = MakeFile("image.bin", image);

    // Identification is driven by the offset FindBlockWord reports. The assertion of 0x80 checks
    // that the search skipped the bootloader header and the filler before the main code.
    const WordSearchResult found = FindBlockWord(path.c_str(), MAINCODE_ID);
    ASSERT_TRUE(found.found);
    ASSERT_EQ(found.offset, 0x80u);
    EXPECT_EQ(IdentifyBoard(path.c_str(), found.offset), c.expected);
}

// Each case's name field becomes its test name, which gtest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bytes, IdentifyTable, ::testing::ValuesIn(VARIANT_CASES),
                         [](const ::testing::TestParamInfo<VariantCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

class Identify : public TempFolderTest {};

TEST_F(Identify, VariantBytePastTheEndIsUnrecognised)
{
    // The header is cut one byte before the variant field, and exactly at it.
    for (size_t length : {size_t{24}, size_t{20}, size_t{0}}) {
        Bytes image = Filler(32);
        Bytes main = BlockHeader(MAINCODE_ID, 0x40, 'C');
        // Resizing to 25 makes the variant byte readable, so it is header byte 24. Lengths 24, 20
        // and 0 all end before it; with 0, offset 32 is the file's very end.
        main.resize(length);
        image.insert(image.end(), main.begin(), main.end());
        const std::string path = MakeFile("image.bin", image);
        EXPECT_EQ(IdentifyBoard(path.c_str(), 32), IDENTIFY_UNRECOGNISED) << length;
    }
    // One byte more makes it readable.
    Bytes image = Filler(32);
    Bytes main = BlockHeader(MAINCODE_ID, 0x40, 'C');
    main.resize(25);
    image.insert(image.end(), main.begin(), main.end());
    EXPECT_EQ(IdentifyBoard(MakeFile("image.bin", image).c_str(), 32), BOARD_3329C);
}

TEST_F(Identify, OffsetsFarPastTheEndAreUnrecognised)
{
    const std::string path = MakeFile("image.bin", Filler(64));
    EXPECT_EQ(IdentifyBoard(path.c_str(), 64), IDENTIFY_UNRECOGNISED);
    // Offsets far beyond the 64-byte file, up to near the top of the 64-bit range, must all be
    // rejected rather than read.
    EXPECT_EQ(IdentifyBoard(path.c_str(), uint64_t{1} << 40), IDENTIFY_UNRECOGNISED);
    EXPECT_EQ(IdentifyBoard(path.c_str(), UINT64_MAX - 10), IDENTIFY_UNRECOGNISED);
}

TEST_F(Identify, MissingImageIsNotOpenedAndNotCreated)
{
    const std::string path = PathOf("gone.bin");
    EXPECT_EQ(IdentifyBoard(path.c_str(), 0), IDENTIFY_NOT_OPENED);
    EXPECT_FALSE(fs::exists(path));
    // Passing the folder itself also gives IDENTIFY_NOT_OPENED, so a directory path is treated
    // like a missing image.
    EXPECT_EQ(IdentifyBoard(folder_.string().c_str(), 0), IDENTIFY_NOT_OPENED);
}

TEST(BoardFailures, AreDistinctFromEveryModel)
{
    // None of the failure codes may count as a model, equal BOARD_NONE, or have a text or a
    // catalogue. IsBoardModel alone therefore separates a model from any identify failure.
    for (int failure : {IDENTIFY_NOT_OPENED, IDENTIFY_UNRECOGNISED, IDENTIFY_READ_ERROR}) {
        EXPECT_FALSE(IsBoardModel(failure));
        EXPECT_NE(failure, BOARD_NONE);
        EXPECT_EQ(ModelText(failure), nullptr);
        EXPECT_EQ(CatalogueSize(failure), 0);
    }
}

TEST(Catalogue, IsTheIndependentlyWrittenOne)
{
    // tests/boards.txt states every board by hand; the program's table must
    // say exactly the same, board for board and block for block.
    const std::vector<ExpectedBoard> expected = ExpectedBoards();
    // Each expected board is checked both ways, looked up by model and by variant byte. Its text
    // and block list are then compared entry by entry, and the table must hold exactly three
    // boards.
    const BoardTable& table = KnownBoards();
    ASSERT_EQ(table.count, static_cast<int>(expected.size()));
    ASSERT_EQ(expected.size(), 3u);
    for (const ExpectedBoard& e : expected) {
        SCOPED_TRACE(e.text);
        const BoardInfo* board = BoardForModel(e.model);
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->variantByte, e.variantByte);
        EXPECT_EQ(BoardForVariant(table, e.variantByte), board);
        EXPECT_TRUE(IsBoardModel(e.model));
        EXPECT_STREQ(ModelText(e.model), e.text.c_str());
        EXPECT_STREQ(board->text, e.text.c_str());
        ASSERT_EQ(CatalogueSize(e.model), static_cast<int>(e.blocks.size()));
        ASSERT_EQ(BoardBlockCount(*board), static_cast<int>(e.blocks.size()));
        for (size_t i = 0; i < e.blocks.size(); ++i) {
            // The entry starts with a null name and a zero id, so the name and id checked below
            // come only from CatalogueEntryAt.
            CatalogueEntry entry{nullptr, 0};
            ASSERT_TRUE(CatalogueEntryAt(e.model, static_cast<int>(i), &entry));
            EXPECT_EQ(std::string(entry.name), e.blocks[i].first);
            EXPECT_EQ(entry.id, e.blocks[i].second) << entry.name;
        }
    }
}

TEST(Catalogue, EveryBoardStartsWithTheBootloaderAndTheMainCode)
{
    const BoardTable& table = KnownBoards();
    for (int b = 0; b < table.count; ++b) {
        const BoardInfo& board = table.boards[b];
        SCOPED_TRACE(board.text);
        // Every board places the bootloader at block 0 and the main code at block 1. The flash map
        // tests rely on this when they expect those two indexes for the first two regions.
        EXPECT_EQ(board.blocks[0].id, BOOTLOADER_ID);
        EXPECT_EQ(board.blocks[1].id, MAINCODE_ID);
        // Names are what the list shows and the files are called: one each.
        for (int i = 0; i < BoardBlockCount(board); ++i) {
            // Each pair is compared once, i against every earlier j, so a duplicate name anywhere
            // in a board's list is caught.
            for (int j = 0; j < i; ++j) {
                EXPECT_STRNE(board.blocks[i].name, board.blocks[j].name);
            }
        }
    }
}

TEST(Catalogue, RejectsModelsAndIndexesOutOfRange)
{
    // A sentinel is copied into each query's output, and its name must survive, so a rejected
    // query must leave the entry untouched.
    const CatalogueEntry sentinel{"sentinel", 0x12345678u};
    const struct {
        int model;
        int index;
    } cases[] = {
        {BOARD_NONE, 0},
        {0, 0},
        {4, 0},
        {BOARD_3329B, -1},
        {BOARD_3329B, 7},
        {BOARD_3329C, 8},
        {BOARD_3329B_DVR_CI, 1000},
        {IDENTIFY_UNRECOGNISED, 0},
        {BOARD_3329C, CATALOGUE_MAX},
    };
    for (const auto& c : cases) {
        CatalogueEntry e = sentinel;
        EXPECT_FALSE(CatalogueEntryAt(c.model, c.index, &e)) << c.model << "/" << c.index;
        EXPECT_STREQ(e.name, "sentinel");
    }
    // BOARD_NONE, 0 and 4 all fall outside the models: no catalogue, no text, and IsBoardModel is
    // false.
    EXPECT_EQ(CatalogueSize(BOARD_NONE), 0);
    EXPECT_EQ(ModelText(BOARD_NONE), nullptr);
    EXPECT_FALSE(IsBoardModel(BOARD_NONE));
    EXPECT_FALSE(IsBoardModel(0));
    EXPECT_FALSE(IsBoardModel(4));
}

}  // namespace
