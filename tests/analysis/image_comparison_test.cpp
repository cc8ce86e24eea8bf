// Comparing two images block by block: each case builds a pair from a 1 MiB
// sample (four read buffers, so blocks straddle them), spells out the state
// of every listed block, and checks the comparison both ways round.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "image_comparison.h"
#include "image_file.h"
#include "sample_image.h"
#include "test_support.h"

namespace {

constexpr uint64_t ONE_MIB = uint64_t{1024} * 1024;

Bytes Sample(BoardModel model, const std::function<void(SampleOptions*)>& change = nullptr)
{
    SampleOptions options = DefaultSampleOptions(model);
    options.size = ONE_MIB;
    if (change) {
        change(&options);
    }
    Bytes image;
    EXPECT_TRUE(BuildSampleImage(options, &image));
    return image;
}

// Where the 1 MiB ALI-3329C sample puts its blocks (make_sample_image --list).
constexpr size_t LOGO_AT = 0xB0000;
constexpr size_t LOGO_EXTENT = 0x12000;
constexpr size_t USERDB_AT = 0xF0000;
constexpr size_t GAP_AT = 0xC4000;  // erased flash between logo and logo_radio

// Every field, the texts' bytes past their ends and every block slot
// included: the structures have padding, so their bytes cannot be compared
// whole.
std::string Whole(const char* text, size_t length)
{
    return std::string(text, length);
}

auto FieldsOf(const InspectedBlock& b)
{
    return std::make_tuple(b.name, b.id, b.found, b.matches, b.offset, b.extentReadable, b.extent,
                           b.pastEnd, Whole(b.version, sizeof b.version),
                           Whole(b.date, sizeof b.date), b.extension,
                           Whole(b.fileName, sizeof b.fileName));
}

void ExpectSameInspection(const ImageInspection& x, const ImageInspection& y)
{
    EXPECT_EQ(std::make_tuple(x.status, x.opened, x.size, Whole(x.reason, sizeof x.reason), x.board,
                              x.blockCount),
              std::make_tuple(y.status, y.opened, y.size, Whole(y.reason, sizeof y.reason), y.board,
                              y.blockCount));
    for (int i = 0; i < CATALOGUE_MAX; ++i) {
        EXPECT_EQ(FieldsOf(x.blocks[i]), FieldsOf(y.blocks[i])) << "block " << i;
    }
}

Bytes Flip(Bytes image, size_t at)
{
    image[at] ^= 0x01;
    return image;
}

// logo's bytes moved 0x2000 later; its old header erased.
Bytes LogoMoved(const Bytes& image)
{
    Bytes moved = image;
    std::fill(moved.begin() + LOGO_AT, moved.begin() + LOGO_AT + LOGO_EXTENT, 0xFF);
    std::copy(image.begin() + LOGO_AT, image.begin() + LOGO_AT + LOGO_EXTENT,
              moved.begin() + LOGO_AT + 0x2000);
    return moved;
}

Bytes Cut(Bytes image, size_t size)
{
    image.resize(size);
    return image;
}

// userdb's extent field cut off by the image's end: its header starts 8 bytes
// before the end.
Bytes UserdbExtentUnreadable(const Bytes& image)
{
    Bytes cut = Cut(image, USERDB_AT + 0x1000);
    std::copy(image.begin() + USERDB_AT, image.begin() + USERDB_AT + 8, cut.end() - 8);
    return cut;
}

struct CompareCase {
    const char* name;
    Bytes a;
    Bytes b;
    bool identical;
    std::map<std::string, BlockState> states;  // every listed block, nothing else
};

const std::map<std::string, BlockState> ALL_SAME_C = {
    {"bootloader", BLOCK_SAME}, {"maincodeC", BLOCK_SAME}, {"CAS_data", BLOCK_SAME},
    {"ScriptGUI", BLOCK_SAME},  {"logo", BLOCK_SAME},      {"logo_radio", BLOCK_SAME},
    {"defaultdb", BLOCK_SAME},  {"userdb", BLOCK_SAME}};

std::map<std::string, BlockState> AllSameExcept(const std::map<std::string, BlockState>& changes)
{
    std::map<std::string, BlockState> states = ALL_SAME_C;
    for (const auto& c : changes) {
        states[c.first] = c.second;
    }
    return states;
}

std::vector<CompareCase> Cases()
{
    const Bytes c = Sample(BOARD_3329C);
    std::vector<CompareCase> cases;
    cases.push_back({"EqualCopies", c, c, true, ALL_SAME_C});
    cases.push_back({"OneByteOfLogo", c, Flip(c, LOGO_AT + 0x100), false,
                     AllSameExcept({{"logo", BLOCK_CHANGED}})});
    cases.push_back({"LastByteOfLogo", c, Flip(c, LOGO_AT + LOGO_EXTENT - 1), false,
                     AllSameExcept({{"logo", BLOCK_CHANGED}})});
    // Bytes outside every block do not count, though they share a read buffer with blocks.
    cases.push_back({"OnlyBetweenBlocks", c, Flip(c, GAP_AT), true, ALL_SAME_C});
    cases.push_back({"LogoMovedSameBytes", c, LogoMoved(c), true, ALL_SAME_C});
    cases.push_back({"LogoMissingInB", c,
                     Sample(BOARD_3329C, [](SampleOptions* o) { o->omit[o->omitCount++] = 4; }),
                     false, AllSameExcept({{"logo", BLOCK_ONLY_A}})});
    cases.push_back({"LogoMissingInBoth",
                     Sample(BOARD_3329C, [](SampleOptions* o) { o->omit[o->omitCount++] = 4; }),
                     Sample(BOARD_3329C, [](SampleOptions* o) { o->omit[o->omitCount++] = 4; }),
                     true, [] {
                         auto s = ALL_SAME_C;
                         s.erase("logo");
                         return s;
                     }()});
    cases.push_back({"LongerExtentInB", c,
                     Sample(BOARD_3329C,
                            [](SampleOptions* o) {
                                o->extents[o->extentCount++] = {4, LOGO_EXTENT + 4};
                            }),
                     false, AllSameExcept({{"logo", BLOCK_CHANGED}})});
    // Past the last block the sizes may differ; cut inside a block, it changes.
    cases.push_back({"LongerImage", Cut(c, 0xF8000), c, true, ALL_SAME_C});
    cases.push_back({"CutInsideUserdb", c, Cut(c, USERDB_AT + 0x100), false,
                     AllSameExcept({{"userdb", BLOCK_CHANGED}})});
    cases.push_back({"ExtentUnreadableInOne", c, UserdbExtentUnreadable(c), false,
                     AllSameExcept({{"userdb", BLOCK_CHANGED}})});
    // Nothing to save in both, but only one has a length to tell so.
    cases.push_back({"EmptyBlockAgainstExtentUnreadable",
                     Sample(BOARD_3329C,
                            [](SampleOptions* o) {
                                o->extents[o->extentCount++] = {7, 0};
                            }),
                     UserdbExtentUnreadable(c), false, AllSameExcept({{"userdb", BLOCK_CHANGED}})});
    cases.push_back({"ExtentUnreadableInBoth", UserdbExtentUnreadable(c), UserdbExtentUnreadable(c),
                     true, ALL_SAME_C});
    // Another board: blocks go by name, and B's own names come after A's.
    cases.push_back({"OtherBoard",
                     Sample(BOARD_3329B),
                     c,
                     false,
                     {{"bootloader", BLOCK_SAME},
                      {"maincode", BLOCK_ONLY_A},
                      {"CAS_data", BLOCK_SAME},
                      {"ScriptGUI", BLOCK_SAME},
                      {"Radioback", BLOCK_ONLY_A},  // logo's identifier, but by name only in A
                      {"defaultdb", BLOCK_CHANGED},
                      {"userdb", BLOCK_CHANGED},
                      {"maincodeC", BLOCK_ONLY_B},
                      {"logo", BLOCK_ONLY_B},
                      {"logo_radio", BLOCK_ONLY_B}}});
    return cases;
}

std::map<std::string, BlockState> StatesOf(const ImageComparison& r)
{
    std::map<std::string, BlockState> states;
    for (int i = 0; i < r.blockCount; ++i) {
        states[r.blocks[i].name] = r.blocks[i].state;
    }
    return states;
}

BlockState Swapped(BlockState s)
{
    return s == BLOCK_ONLY_A ? BLOCK_ONLY_B : s == BLOCK_ONLY_B ? BLOCK_ONLY_A : s;
}

class ImageComparisonTest : public TempFolderTest {};

TEST_F(ImageComparisonTest, StatesOfEveryBlockBothWaysRound)
{
    for (const CompareCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string a = MakeFile("a.bin", c.a);
        const std::string b = MakeFile("b.bin", c.b);
        static ImageComparison ab;
        static ImageComparison ba;
        CompareImages(a.c_str(), b.c_str(), &ab);
        CompareImages(b.c_str(), a.c_str(), &ba);
        ASSERT_TRUE(ab.compared);
        ASSERT_TRUE(ba.compared);
        EXPECT_EQ(ab.identical, c.identical);
        EXPECT_EQ(ba.identical, c.identical);
        EXPECT_EQ(StatesOf(ab), c.states);
        std::map<std::string, BlockState> swapped;
        for (const auto& s : c.states) {
            swapped[s.first] = Swapped(s.second);
        }
        EXPECT_EQ(StatesOf(ba), swapped);

        // A's catalogue in its order, then B's own names; each side's index
        // points at the block of that name, found.
        int next = 0;
        for (int i = 0; i < ab.a.blockCount && next < ab.blockCount; ++i) {
            if (std::strcmp(ab.a.blocks[i].name, ab.blocks[next].name) == 0) {
                ++next;
            }
        }
        for (int i = 0; i < ab.b.blockCount && next < ab.blockCount; ++i) {
            if (std::strcmp(ab.b.blocks[i].name, ab.blocks[next].name) == 0) {
                ++next;
            }
        }
        EXPECT_EQ(next, ab.blockCount) << "listed out of order";
        for (int i = 0; i < ab.blockCount; ++i) {
            const ComparedBlock& block = ab.blocks[i];
            EXPECT_EQ(block.inA >= 0, block.state != BLOCK_ONLY_B) << block.name;
            EXPECT_EQ(block.inB >= 0, block.state != BLOCK_ONLY_A) << block.name;
            if (block.inA >= 0) {
                EXPECT_STREQ(ab.a.blocks[block.inA].name, block.name);
                EXPECT_TRUE(ab.a.blocks[block.inA].found);
            }
            if (block.inB >= 0) {
                EXPECT_STREQ(ab.b.blocks[block.inB].name, block.name);
                EXPECT_TRUE(ab.b.blocks[block.inB].found);
            }
        }
    }
}

TEST_F(ImageComparisonTest, EachSideIsTheInspectionOfItsImage)
{
    // B follows A's scan while their bytes agree; wherever they part (in the
    // first buffer, in the last, or in size) each side must still come out
    // as the inspection of its own image.
    const Bytes c = Sample(BOARD_3329C);
    // A second logo header in the last word of the third buffer, which an
    // image cut 3 bytes into the fourth buffer does not examine.
    Bytes lateLogo = c;
    std::copy(c.begin() + LOGO_AT, c.begin() + LOGO_AT + 64,
              lateLogo.begin() + 3 * IMAGE_IO_BUFFER - 4);
    const std::pair<Bytes, Bytes> pairs[] = {
        {c, Flip(c, 0x8000 + 0x200)},
        {c, Sample(BOARD_3329C, [](SampleOptions* o) { o->duplicate = 3; })},
        {c, Cut(c, ONE_MIB - 6)},
        {c, c},
        {Cut(lateLogo, 3 * IMAGE_IO_BUFFER + 3), lateLogo},
    };
    for (const auto& pair : pairs) {
        const std::string pathA = MakeFile("a.bin", pair.first);
        const std::string pathB = MakeFile("b.bin", pair.second);
        for (const auto& paths : {std::make_pair(pathA, pathB), std::make_pair(pathB, pathA)}) {
            static ImageComparison r;
            CompareImages(paths.first.c_str(), paths.second.c_str(), &r);
            ImageInspection a;
            ImageInspection b;
            InspectImage(paths.first.c_str(), &a);
            InspectImage(paths.second.c_str(), &b);
            ExpectSameInspection(r.a, a);
            ExpectSameInspection(r.b, b);
        }
    }
}

TEST_F(ImageComparisonTest, BoardsThatDifferAreNeverIdentical)
{
    // Two boards of one table with the same names: images alike but for the
    // variant byte, inside a main-code block of extent 0, have every block
    // the same; the boards still differ.
    const CatalogueEntry catalogue[] = {
        {"bootloader", BOOTLOADER_ID}, {"maincode", MAINCODE_ID}, {"logo", 0x02FD0100u}};
    BoardInfo rows[2] = {BoardInfo{7, 'X', "TEST-X", {}}, BoardInfo{8, 'Y', "TEST-Y", {}}};
    for (BoardInfo& row : rows) {
        std::copy(std::begin(catalogue), std::end(catalogue), row.blocks);
    }
    const BoardTable table{rows, 2};
    Bytes images[2];
    for (int i = 0; i < 2; ++i) {
        SampleOptions o = DefaultSampleOptionsFor(rows[i]);
        o.extents[o.extentCount++] = {1, 0};
        ASSERT_TRUE(BuildSampleImage(o, &images[i]));
    }
    ASSERT_NE(images[0], images[1]);
    const std::string x = MakeFile("x.bin", images[0]);
    const std::string y = MakeFile("y.bin", images[1]);
    static ImageComparison r;
    CompareImagesWith(x.c_str(), y.c_str(), table, &r);
    ASSERT_TRUE(r.compared);
    EXPECT_EQ(r.a.board, &rows[0]);
    EXPECT_EQ(r.b.board, &rows[1]);
    EXPECT_EQ(StatesOf(r),
              (std::map<std::string, BlockState>{
                  {"bootloader", BLOCK_SAME}, {"maincode", BLOCK_SAME}, {"logo", BLOCK_SAME}}));
    EXPECT_FALSE(r.identical);
    CompareImagesWith(x.c_str(), x.c_str(), table, &r);
    EXPECT_TRUE(r.identical);
}

TEST_F(ImageComparisonTest, TheSameFileByTwoNamesIsIdentical)
{
    const std::string path = MakeFile("a.bin", Sample(BOARD_3329B));
    static ImageComparison r;
    CompareImages(path.c_str(), (folder_ / "." / "a.bin").string().c_str(), &r);
    ASSERT_TRUE(r.compared);
    EXPECT_TRUE(r.identical);
    EXPECT_EQ(r.blockCount, 7);
}

TEST_F(ImageComparisonTest, RejectedOrMissingImagesAreNotCompared)
{
    const std::string good = MakeFile("good.bin", Sample(BOARD_3329C));
    const std::string bad = MakeFile("bad.bin", Filler(0x2000));
    const std::string missing = PathOf("missing.bin");
    const struct {
        std::string a, b;
        InspectionStatus statusA, statusB;
        // clang-format off
    } cases[] = {
        {good, bad, IMAGE_ACCEPTED, IMAGE_NO_BOOTLOADER},
        {bad, good, IMAGE_NO_BOOTLOADER, IMAGE_ACCEPTED},
        {missing, good, IMAGE_NOT_OPENED, IMAGE_ACCEPTED},
        {good, missing, IMAGE_ACCEPTED, IMAGE_NOT_OPENED},
        {missing, missing, IMAGE_NOT_OPENED, IMAGE_NOT_OPENED},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " " + c.b);
        static ImageComparison r;
        CompareImages(c.a.c_str(), c.b.c_str(), &r);
        EXPECT_FALSE(r.compared);
        EXPECT_FALSE(r.identical);
        EXPECT_EQ(r.blockCount, 0);
        EXPECT_EQ(r.a.status, c.statusA);
        EXPECT_EQ(r.b.status, c.statusB);
        EXPECT_EQ(r.a.board != nullptr, c.statusA == IMAGE_ACCEPTED);
        if (c.statusA == IMAGE_NOT_OPENED) {
            EXPECT_STRNE(r.a.reason, "");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ImageComparisonTest, AnOpenFileKnowsWhenItChanged)
{
    namespace fs = std::filesystem;
    const std::string path = MakeFile("a.bin", Filler(0x1000));
    const auto stamp = fs::last_write_time(path);
    const struct {
        const char* name;
        std::function<void()> change;
        bool changed;
        // clang-format off
    } cases[] = {
        {"Untouched", [] {}, false},
        {"Longer", [&] { WriteFileBytes(path, Filler(0x1001)); fs::last_write_time(path, stamp); }, true},
        {"Shorter", [&] { WriteFileBytes(path, Filler(0xFFF)); fs::last_write_time(path, stamp); }, true},
        {"RewrittenSameSize", [&] { WriteFileBytes(path, Filler(0x1000, 9)); fs::last_write_time(path, stamp + std::chrono::seconds(1)); }, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, Filler(0x1000));
        fs::last_write_time(path, stamp);
        ImageFile file;
        ASSERT_TRUE(ImageOpen(path.c_str(), &file));
        c.change();
        EXPECT_EQ(ImageCheckUnchanged(&file), c.changed ? IO_ERROR : IO_OK);
        EXPECT_EQ(file.error, c.changed ? IMAGE_CHANGED : 0);
        ImageClose(&file);
    }
    char text[SYSTEM_ERROR_TEXT_LEN];
    SystemErrorText(IMAGE_CHANGED, text, sizeof text);
    EXPECT_STREQ(text, "The file changed while it was read");
}

TEST(BlockStateName, AsTheReportsNameThem)
{
    EXPECT_STREQ(BlockStateName(BLOCK_SAME), "same");
    EXPECT_STREQ(BlockStateName(BLOCK_CHANGED), "changed");
    EXPECT_STREQ(BlockStateName(BLOCK_ONLY_A), "only_a");
    EXPECT_STREQ(BlockStateName(BLOCK_ONLY_B), "only_b");
}

}  // namespace
