// The hints of a rejected image and the transforms that mend it, on small
// images damaged here the way dumps are damaged: read in the other byte
// order, saved as little-endian words, with bytes in front, cut short,
// without a bootloader, erased.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "image_normalize.h"
#include "inspection.h"
#include "sample_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

SampleOptions SmallOptions(BoardModel model)
{
    SampleOptions options = DefaultSampleOptions(model);
    options.size = uint64_t{64} * 1024;
    return options;
}

Bytes Sample(BoardModel model)
{
    const SampleOptions options = SmallOptions(model);
    Bytes image;
    EXPECT_TRUE(BuildSampleImage(options, &image));
    return image;
}

// The test's own transforms, written apart from the program's: every whole
// unit of 2 or 4 bytes from the first byte reversed, the rest kept.
Bytes ReverseUnits(const Bytes& b, size_t unit)
{
    Bytes out = b;
    for (size_t i = 0; i + unit <= b.size(); i += unit) {
        for (size_t k = 0; k < unit; ++k) {
            out[i + k] = b[i + unit - 1 - k];
        }
    }
    return out;
}

Bytes Swab(const Bytes& b)
{
    return ReverseUnits(b, 2);
}

Bytes Reverse4(const Bytes& b)
{
    return ReverseUnits(b, 4);
}

Bytes InFront(const Bytes& front, const Bytes& image)
{
    Bytes b = front;
    b.insert(b.end(), image.begin(), image.end());
    return b;
}

struct HintCase {
    std::string name;
    Bytes image;
    InspectionStatus status;
    std::vector<HintKind> kinds;
    HintFix fix;       // of the first hint
    uint64_t skip;     // for FIX_SKIP
    std::string said;  // the first hint's sentence holds this
};

std::vector<HintCase> HintCases()
{
    const Bytes good = Sample(BOARD_3329C);
    SampleOptions noBoot = DefaultSampleOptions(BOARD_3329B);
    noBoot.size = uint64_t{64} * 1024;
    noBoot.omitCount = 1;
    noBoot.omit[0] = 0;
    Bytes noBootImage;
    EXPECT_TRUE(BuildSampleImage(noBoot, &noBootImage));
    SampleOptions odd = DefaultSampleOptions(BOARD_3329C);
    odd.size = uint64_t{64} * 1024;
    odd.variantByte = 'b';
    Bytes oddVariant;
    EXPECT_TRUE(BuildSampleImage(odd, &oddVariant));

    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    EXPECT_GT(PlanSampleImage(SmallOptions(BOARD_3329C), blocks), 1);
    const size_t mainAt = static_cast<size_t>(blocks[1].offset);
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(mainAt + VARIANT_FIELD));

    Bytes noMain = good;
    std::fill(noMain.begin() + static_cast<std::ptrdiff_t>(mainAt),
              noMain.begin() + static_cast<std::ptrdiff_t>(mainAt + 4), 0xFF);

    // The bootloader word at 1, the main-code word at 2 past a boundary.
    Bytes remaindersDiffer = InFront({9}, good);
    remaindersDiffer.insert(remaindersDiffer.begin() + static_cast<std::ptrdiff_t>(1 + mainAt), 9);

    return {
        {"Accepted", good, IMAGE_ACCEPTED, {}, FIX_NONE, 0, ""},
        {"ByteSwapped",
         Swab(good),
         IMAGE_NO_BOOTLOADER,
         {HINT_BYTE_SWAPPED},
         FIX_SWAP16,
         0,
         "00 E3 10 00"},
        {"WordReversed",
         Reverse4(good),
         IMAGE_NO_BOOTLOADER,
         {HINT_WORD_REVERSED},
         FIX_SWAP32,
         0,
         "10 00 00 E3"},
        {"TwoBytesInFront",
         InFront({0x12, 0x34}, good),
         IMAGE_NO_BOOTLOADER,
         {HINT_SHIFTED},
         FIX_SKIP,
         2,
         "offset 2 "},
        {"ThreeBytesInFront",
         InFront({1, 2, 3}, good),
         IMAGE_NO_BOOTLOADER,
         {HINT_SHIFTED},
         FIX_SKIP,
         3,
         "offset 3 "},
        // The words' remainders differ: no single skip lines both up.
        {"WordsOffByDifferentRemainders",
         remaindersDiffer,
         IMAGE_NO_BOOTLOADER,
         {},
         FIX_NONE,
         0,
         ""},
        {"NoBootloaderBlock",
         noBootImage,
         IMAGE_NO_BOOTLOADER,
         {HINT_NO_BOOTLOADER_BLOCK},
         FIX_NONE,
         0,
         "ALI-3329B at"},
        {"CutBeforeTheVariantByte",
         cut,
         IMAGE_UNRECOGNISED_VARIANT,
         {HINT_TRUNCATED},
         FIX_NONE,
         0,
         "cut short"},
        {"UnknownVariant",
         oddVariant,
         IMAGE_UNRECOGNISED_VARIANT,
         {HINT_UNKNOWN_VARIANT},
         FIX_NONE,
         0,
         "0x62; the known ones are 0x00 (ALI-3329B), 0x42 (ALI-3329B DVR CI), "
         "0x43 (ALI-3329C)"},
        {"Erased", Bytes(4096, 0xFF), IMAGE_NO_BOOTLOADER, {HINT_BLANK}, FIX_NONE, 0, "0xFF"},
        {"Zero", Bytes(7, 0x00), IMAGE_NO_BOOTLOADER, {HINT_BLANK}, FIX_NONE, 0, "0x00"},
        {"Empty", Bytes(), IMAGE_NO_BOOTLOADER, {}, FIX_NONE, 0, ""},
        {"NoMainCode", noMain, IMAGE_NO_MAINCODE, {}, FIX_NONE, 0, ""},
        // Swapped and then shifted: neither order's words stand aligned.
        {"SwappedAndShifted",
         InFront({0x12, 0x34}, Swab(good)),
         IMAGE_NO_BOOTLOADER,
         {},
         FIX_NONE,
         0,
         ""},
    };
}

class RejectionHintsTest : public TempFolderTest {};

TEST_F(RejectionHintsTest, EachDamageGivesItsHint)
{
    for (const HintCase& c : HintCases()) {
        SCOPED_TRACE(c.name);
        ImageInspection inspection;
        InspectImage(MakeFile("image.bin", c.image).c_str(), &inspection);
        EXPECT_EQ(inspection.status, c.status) << InspectionStatusText(inspection.status);
        std::vector<HintKind> kinds(static_cast<size_t>(inspection.hints.count));
        for (size_t i = 0; i < kinds.size(); ++i) {
            kinds[i] = inspection.hints.items[i].kind;
        }
        EXPECT_EQ(kinds, c.kinds);
        if (kinds.empty()) {
            EXPECT_EQ(SoleFix(inspection.hints), nullptr);
            continue;
        }
        const RejectionHint& first = inspection.hints.items[0];
        EXPECT_EQ(first.fix, c.fix);
        EXPECT_NE(std::string(first.detail).find(c.said), std::string::npos) << first.detail;
        if (c.fix == FIX_SKIP) {
            EXPECT_EQ(first.skip, c.skip);
        }
    }
}

TEST(HintText, KindNamesAndFixOptions)
{
    const char* names[] = {"byte_swapped", "word_reversed",   "shifted", "no_bootloader_block",
                           "truncated",    "unknown_variant", "blank"};
    for (int k = 0; k < HINT_KIND_COUNT; ++k) {
        EXPECT_STREQ(HintKindName(static_cast<HintKind>(k)), names[k]);
    }
    const struct {
        HintFix fix;
        uint64_t skip;
        const char* text;
    } fixes[] = {{FIX_NONE, 0, ""},
                 {FIX_SWAP16, 0, "--swap16"},
                 {FIX_SWAP32, 0, "--swap32"},
                 {FIX_SKIP, 18446744073709551615u, "--skip 18446744073709551615"}};
    for (const auto& f : fixes) {
        RejectionHint hint;
        std::memset(&hint, 0, sizeof hint);
        hint.fix = f.fix;
        hint.skip = f.skip;
        char text[HINT_FIX_TEXT_LEN];
        HintFixOption(hint, text, sizeof text);
        EXPECT_STREQ(text, f.text);
    }
}

TEST(TransformBytes, PartialUnitsAtTheEndAreKept)
{
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes original(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        Bytes swapped = original;
        TransformBytes(NORMALIZE_SWAP16, swapped.data(), swapped.size());
        EXPECT_EQ(swapped, Swab(original));
        Bytes reversed = original;
        TransformBytes(NORMALIZE_SWAP32, reversed.data(), reversed.size());
        EXPECT_EQ(reversed, Reverse4(original));
        Bytes skipped = original;
        TransformBytes(NORMALIZE_SKIP, skipped.data(), skipped.size());
        EXPECT_EQ(skipped, original);
    }
}

class NormalizeTest : public TempFolderTest {};

// Each damage mended back to the very bytes, across read pieces too (the
// image is larger than one piece and not a multiple of four).
TEST_F(NormalizeTest, EachFixGivesTheOriginalBack)
{
    Bytes good = Sample(BOARD_3329B_DVR_CI);
    good.resize(good.size() + 3, 0x5A);
    const struct {
        const char* name;
        Bytes damaged;
        NormalizeRequest request;
    } cases[] = {
        {"Swap16", Swab(good), {NORMALIZE_SWAP16, 0}},
        {"Swap32", Reverse4(good), {NORMALIZE_SWAP32, 0}},
        {"Skip", InFront({7, 7, 7, 7, 7, 7}, good), {NORMALIZE_SKIP, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeFile("damaged.bin", c.damaged);
        const NormalizeResult r =
            NormalizeImage(image.c_str(), PathOf("out.bin").c_str(), c.request);
        ASSERT_EQ(r.status, NORMALIZE_WRITTEN) << r.reason;
        EXPECT_EQ(r.bytesWritten, good.size());
        EXPECT_EQ(ReadFileBytes(folder_ / "out.bin"), good);
        EXPECT_EQ(ReadFileBytes(image), c.damaged);
        EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"damaged.bin", "out.bin"}));
    }
}

TEST_F(NormalizeTest, SkipPastTheEndWritesAnEmptyFile)
{
    const std::string image = MakeFile("short.bin", Bytes(5, 1));
    const NormalizeResult r =
        NormalizeImage(image.c_str(), PathOf("out.bin").c_str(), {NORMALIZE_SKIP, 9});
    ASSERT_EQ(r.status, NORMALIZE_WRITTEN);
    EXPECT_EQ(r.bytesWritten, 0u);
    EXPECT_EQ(ReadFileBytes(folder_ / "out.bin"), Bytes());
}

TEST_F(NormalizeTest, RefusesTheImageItselfAndMissingFolders)
{
    const Bytes bytes = Swab(Sample(BOARD_3329C));
    const std::string image = MakeFile("image.bin", bytes);
    fs::current_path(folder_);  // for "./image.bin"; TearDown goes back
    fs::create_directory(folder_ / "sub");
    fs::create_hard_link(folder_ / "image.bin", folder_ / "hard.bin");
    const std::string sameNames[] = {image, PathOf("sub/../image.bin"), PathOf("hard.bin"),
                                     "./image.bin"};
    for (const std::string& name : sameNames) {
        SCOPED_TRACE(name);
        const NormalizeResult r =
            NormalizeImage(image.c_str(), name.c_str(), {NORMALIZE_SWAP16, 0});
        EXPECT_EQ(r.status, NORMALIZE_REFUSED_SAME_FILE);
        EXPECT_EQ(ReadFileBytes(folder_ / "image.bin"), bytes);
    }
    const NormalizeResult missing = NormalizeImage(
        image.c_str(), PathOf("no-such-folder/out.bin").c_str(), {NORMALIZE_SWAP16, 0});
    EXPECT_EQ(missing.status, NORMALIZE_OUTPUT_NOT_WRITTEN);
    EXPECT_NE(missing.reason[0], '\0');
    const NormalizeResult gone =
        NormalizeImage(PathOf("gone.bin").c_str(), PathOf("out.bin").c_str(), {NORMALIZE_SKIP, 1});
    EXPECT_EQ(gone.status, NORMALIZE_IMAGE_NOT_OPENED);
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"hard.bin", "image.bin", "sub"}));
}

}  // namespace
