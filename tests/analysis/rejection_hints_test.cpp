// The hints of a rejected image and the transforms that mend it, on small
// images damaged here the way dumps are damaged: read in the other byte
// order, saved as little-endian words, with bytes in front, cut short,
// without a bootloader, erased.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "block_layout.h"
#include "board_catalogue.h"
#include "image_file.h"
#include "image_normalize.h"
#include "inspection.h"
#include "rejection_hints.h"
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
        // The head lost 1-3 bytes, the bootloader word with them.
        {"OneByteMissing",
         Bytes(good.begin() + 1, good.end()),
         IMAGE_NO_BOOTLOADER,
         {HINT_HEAD_MISSING},
         FIX_NONE,
         0,
         "at 0x000007FF, off the 4-byte boundaries, and no bootloader word with it: the dump's "
         "first byte is missing"},
        {"ThreeBytesMissing",
         Bytes(good.begin() + 3, good.end()),
         IMAGE_NO_BOOTLOADER,
         {HINT_HEAD_MISSING},
         FIX_NONE,
         0,
         "at 0x000007FD, off the 4-byte boundaries, and no bootloader word with it: the dump's "
         "first 3 bytes are missing"},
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
        const std::string path = MakeFile("image.bin", c.image);
        // A caller that shows no hints gets the same verdict without them.
        ImageInspection plain;
        InspectImage(path.c_str(), &plain, HINTS_NOT_WANTED);
        EXPECT_EQ(plain.status, c.status) << InspectionStatusText(plain.status);
        EXPECT_EQ(plain.hints.count, 0);
        ImageInspection inspection;
        InspectImage(path.c_str(), &inspection);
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

// The model of what the hints look for, by brute force: every word at every
// offset, compared with the six words below.
constexpr uint64_t NOWHERE = UINT64_MAX;

Bytes WordBytesOf(uint32_t word)
{
    return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
            static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

// Plain, 16-bit swapped and 32-bit reversed; bootloader word, then main-code word.
std::vector<Bytes> SoughtWords()
{
    const Bytes boot = WordBytesOf(BOOTLOADER_ID);
    const Bytes main = WordBytesOf(MAINCODE_ID);
    return {boot, main, Swab(boot), Swab(main), Reverse4(boot), Reverse4(main)};
}

struct ModelSightings {
    uint64_t aligned[6];    // last offset on a 4-byte boundary, per sought word
    uint64_t firstBoot[4];  // per remainder 1..3: the first plain bootloader word
    bool main[4];           // per remainder 1..3: some plain main-code word
    uint64_t lastMain[4];   // per remainder 1..3: the last plain main-code word
    bool erased;
    bool zero;
};

ModelSightings SeeByBruteForce(const Bytes& b)
{
    ModelSightings m{};
    std::fill(std::begin(m.aligned), std::end(m.aligned), NOWHERE);
    std::fill(std::begin(m.firstBoot), std::end(m.firstBoot), NOWHERE);
    std::fill(std::begin(m.lastMain), std::end(m.lastMain), NOWHERE);
    const std::vector<Bytes> sought = SoughtWords();
    for (size_t at = 0; at + 4 <= b.size(); ++at) {
        for (size_t p = 0; p < sought.size(); ++p) {
            if (!std::equal(sought[p].begin(), sought[p].end(),
                            b.begin() + static_cast<std::ptrdiff_t>(at))) {
                continue;
            }
            const size_t r = at % 4;
            if (r == 0) {
                m.aligned[p] = at;
            } else if (p == 0 && m.firstBoot[r] == NOWHERE) {
                m.firstBoot[r] = at;
            } else if (p == 1) {
                m.main[r] = true;
                m.lastMain[r] = at;
            }
        }
    }
    m.erased = std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; });
    m.zero = std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0x00; });
    return m;
}

std::string At(uint64_t offset)
{
    char text[32];
    std::snprintf(text, sizeof text, "at 0x%08" PRIX64, offset);
    return text;
}

// A number below `below`.
size_t Draw(std::mt19937& rng, size_t below)
{
    return static_cast<size_t>(rng()) % below;
}

// A buffer of random bytes, a few sought words planted where the pass is
// likeliest to miss them: across the read pieces' boundaries, as the last
// whole word, at the very start, and anywhere at all; or a blank buffer with
// perhaps one byte that breaks it.
Bytes RandomImage(std::mt19937& rng)
{
    const size_t sizes[] = {1,
                            3,
                            4,
                            5,
                            7,
                            8,
                            11,
                            64,
                            300,
                            IMAGE_IO_BUFFER - 1,
                            IMAGE_IO_BUFFER,
                            2 * IMAGE_IO_BUFFER + 1,
                            3 * IMAGE_IO_BUFFER + 2,
                            3 * IMAGE_IO_BUFFER + 3};
    const size_t size = sizes[Draw(rng, sizeof sizes / sizeof sizes[0])];
    const size_t kind = Draw(rng, 8);
    if (kind == 0) {
        Bytes blank(size, Draw(rng, 2) != 0 ? 0xFF : 0x00);
        if (Draw(rng, 2) != 0) {
            blank[Draw(rng, size)] ^= static_cast<uint8_t>(1 + Draw(rng, 255));
        }
        return blank;
    }
    Bytes b(size);
    for (uint8_t& x : b) {
        x = static_cast<uint8_t>(rng());
    }
    // Half the words the plain ones, and the ones placed anywhere at one
    // remainder, so that both plain words often stand off the boundaries
    // together, and more than one bootloader word in a piece.
    const std::vector<Bytes> sought = SoughtWords();
    const size_t remainder = Draw(rng, 4);
    const size_t planted = Draw(rng, 7);
    for (size_t k = 0; k < planted && size >= 4; ++k) {
        uint64_t at = 0;
        switch (Draw(rng, 5)) {
        case 0: {
            const uint64_t boundary = IMAGE_IO_BUFFER * (1 + Draw(rng, 3));
            at = boundary - 3 + Draw(rng, 7);
            break;
        }
        case 1:
            at = size - 4 - std::min(size - 4, Draw(rng, 4));
            break;
        case 2:
            at = Draw(rng, 4);
            break;
        case 3:
            at = Draw(rng, size) / 4 * 4 + remainder;
            break;
        default:  // near the start, several in one piece
            at = Draw(rng, std::min<size_t>(size, 256)) / 4 * 4 + remainder;
            break;
        }
        if (at > size - 4) {
            continue;
        }
        const Bytes& word = sought[Draw(rng, 2) != 0 ? Draw(rng, 2) : Draw(rng, sought.size())];
        std::copy(word.begin(), word.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return b;
}

bool FromTheMainCodeHeader(HintKind kind)
{
    return kind == HINT_NO_BOOTLOADER_BLOCK || kind == HINT_TRUNCATED ||
           kind == HINT_UNKNOWN_VARIANT;
}

struct SeenHint {
    HintKind kind;
    std::string said;  // what the sentence names, pieces split by ';'
    uint64_t skip;
};

// The hints the model's sightings call for.
std::vector<SeenHint> ExpectedHints(const ModelSightings& m, size_t size)
{
    if (size > 0 && (m.erased || m.zero)) {
        return {{HINT_BLANK, m.erased ? "0xFF" : "0x00", 0}};
    }
    std::vector<SeenHint> hints;
    if (m.aligned[2] != NOWHERE && m.aligned[3] != NOWHERE) {
        hints.push_back({HINT_BYTE_SWAPPED, At(m.aligned[2]) + ";" + At(m.aligned[3]), 0});
    }
    if (m.aligned[4] != NOWHERE && m.aligned[5] != NOWHERE) {
        hints.push_back({HINT_WORD_REVERSED, At(m.aligned[4]) + ";" + At(m.aligned[5]), 0});
    }
    uint64_t skip = NOWHERE;
    for (size_t r = 1; r < 4; ++r) {
        if (m.main[r]) {
            skip = std::min(skip, m.firstBoot[r]);
        }
    }
    if (skip != NOWHERE) {
        hints.push_back({HINT_SHIFTED, "offset " + std::to_string(skip) + " ", skip});
    }
    // No bootloader word anywhere, no other hint: the first remainder with a
    // main-code word tells how many bytes the head lost.
    bool boot = m.aligned[0] != NOWHERE;
    for (size_t r = 1; r < 4; ++r) {
        boot = boot || m.firstBoot[r] != NOWHERE;
    }
    for (size_t r = 1; r < 4 && hints.empty() && !boot; ++r) {
        if (m.main[r]) {
            const std::string lost =
                r == 3 ? "first byte is" : "first " + std::to_string(4 - r) + " bytes are";
            hints.push_back({HINT_HEAD_MISSING, At(m.lastMain[r]) + ";" + lost, 0});
            break;
        }
    }
    return hints;
}

// Each piece of `names`, split at ';', stands in `detail`.
bool NamesAll(const std::string& detail, const std::string& names)
{
    size_t from = 0;
    while (from <= names.size()) {
        const size_t to = std::min(names.find(';', from), names.size());
        if (detail.find(names.substr(from, to - from)) == std::string::npos) {
            return false;
        }
        from = to + 1;
    }
    return true;
}

TEST_F(RejectionHintsTest, AgreeWithABruteForceSearchOnRandomImages)
{
    std::mt19937 rng(20261213);
    for (int trial = 0; trial < 600; ++trial) {
        const Bytes image = RandomImage(rng);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(image.size()) +
                     " bytes");
        const ModelSightings m = SeeByBruteForce(image);
        ImageFile file;
        ASSERT_TRUE(ImageOpen(MakeFile("random.bin", image).c_str(), &file));
        RejectionHints hints;
        const IoResult io = FindRejectionHints(&file, KnownBoards(), &hints);
        ImageClose(&file);
        ASSERT_EQ(io, IO_OK);
        std::vector<const RejectionHint*> got;
        for (int i = 0; i < hints.count; ++i) {
            const RejectionHint& hint = hints.items[i];
            if (!FromTheMainCodeHeader(hint.kind)) {
                got.push_back(&hint);
                continue;
            }
            // Read from the last plain main-code word on a boundary.
            EXPECT_NE(m.aligned[1], NOWHERE) << hint.detail;
            EXPECT_NE(std::string(hint.detail).find(At(m.aligned[1])), std::string::npos)
                << hint.detail;
        }
        const auto expected = ExpectedHints(m, image.size());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]->kind, expected[i].kind);
            EXPECT_TRUE(NamesAll(got[i]->detail, expected[i].said))
                << got[i]->detail << " lacks " << expected[i].said;
            EXPECT_EQ(got[i]->skip, expected[i].skip);
        }
    }
}

bool SameHints(const RejectionHints& a, const RejectionHints& b)
{
    if (a.count != b.count) {
        return false;
    }
    for (int i = 0; i < a.count; ++i) {
        const RejectionHint& x = a.items[i];
        const RejectionHint& y = b.items[i];
        if (x.kind != y.kind || x.fix != y.fix || x.skip != y.skip ||
            std::strcmp(x.detail, y.detail) != 0) {
            return false;
        }
    }
    return true;
}

std::string HintsText(const RejectionHints& hints)
{
    std::string text = std::to_string(hints.count) + " hints";
    for (int i = 0; i < hints.count; ++i) {
        text +=
            std::string("; ") + HintKindName(hints.items[i].kind) + ": " + hints.items[i].detail;
    }
    return text;
}

// Feeds bytes [from, to) of `image` to `search` in pieces of the sizes
// drawn, which need not be multiples of a word.
void FeedStretch(HintSearch* search, const Bytes& image, size_t from, size_t to, std::mt19937& rng)
{
    const size_t pieces[] = {1, 2, 3, 5, 4096, IMAGE_IO_BUFFER};
    while (from < to) {
        const size_t piece =
            std::min(to - from, pieces[Draw(rng, sizeof pieces / sizeof pieces[0])]);
        HintSearchFeed(search, image.data() + from, piece, from);
        from += piece;
    }
}

// Where a split is likeliest to lose a word: near the start, the end, and
// every read piece's boundary, a few bytes either side; and anywhere.
std::vector<size_t> SplitPoints(size_t size, std::mt19937& rng)
{
    std::vector<size_t> points = {0, 1, 2, 3, 4, 5, size / 2, size / 2 + 1, Draw(rng, size + 1)};
    for (size_t back = 0; back <= 5 && back <= size; ++back) {
        points.push_back(size - back);
    }
    for (size_t boundary = IMAGE_IO_BUFFER; boundary <= size + 3; boundary += IMAGE_IO_BUFFER) {
        for (size_t k = 0; k < 7; ++k) {
            points.push_back(boundary - 3 + k);
        }
    }
    std::vector<size_t> kept;
    for (size_t p : points) {
        if (p <= size) {
            kept.push_back(p);
        }
    }
    return kept;
}

// The search in two stretches, each fed in odd pieces, joined at every split
// point, gives the hints of the one search over the whole image; so does a
// search fed the start alone and finished by reading the rest from the file.
TEST_F(RejectionHintsTest, StretchesJoinedOrReadOnGiveTheWholeSearchsHints)
{
    std::mt19937 rng(20261214);
    for (int trial = 0; trial < 60; ++trial) {
        const Bytes image = RandomImage(rng);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(image.size()) +
                     " bytes");
        ImageFile file;
        ASSERT_TRUE(ImageOpen(MakeFile("random.bin", image).c_str(), &file));
        RejectionHints whole;
        ASSERT_EQ(FindRejectionHints(&file, KnownBoards(), &whole), IO_OK);
        for (const size_t split : SplitPoints(image.size(), rng)) {
            SCOPED_TRACE("split at " + std::to_string(split));
            HintSearch first;
            HintSearch second;
            ASSERT_TRUE(HintSearchBegin(&first, image.size(), 0));
            ASSERT_TRUE(HintSearchBegin(&second, image.size(), split));
            FeedStretch(&first, image, 0, split, rng);
            FeedStretch(&second, image, split, image.size(), rng);
            HintSearchJoin(&first, &second);
            EXPECT_EQ(first.through, image.size());
            RejectionHints joined;
            ASSERT_EQ(HintSearchFinish(&first, &file, KnownBoards(), &joined), IO_OK);
            EXPECT_TRUE(SameHints(joined, whole))
                << HintsText(joined) << " against " << HintsText(whole);

            HintSearch start;
            ASSERT_TRUE(HintSearchBegin(&start, image.size(), 0));
            FeedStretch(&start, image, 0, split, rng);
            RejectionHints readOn;
            ASSERT_EQ(HintSearchFinish(&start, &file, KnownBoards(), &readOn), IO_OK);
            EXPECT_TRUE(SameHints(readOn, whole))
                << HintsText(readOn) << " against " << HintsText(whole);
        }
        ImageClose(&file);
    }
}

// The inspection gathers the hints in its own read while no bootloader word
// has shown, and reads on for them once one has: either way a rejected
// image's hints are those of the search on its own.
TEST_F(RejectionHintsTest, TheInspectionsHintsAreTheSearchsOwn)
{
    std::mt19937 rng(20261215);
    int rejected = 0;
    int afterABootloaderWord = 0;
    for (int trial = 0; trial < 600; ++trial) {
        Bytes image = RandomImage(rng);
        // Now and then a plain bootloader word on a boundary, so that some
        // images are rejected after it showed.
        if (image.size() >= IMAGE_IO_BUFFER && Draw(rng, 3) == 0) {
            const Bytes boot = WordBytesOf(BOOTLOADER_ID);
            const size_t at = Draw(rng, image.size() / 4 - 1) * 4;
            std::copy(boot.begin(), boot.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(image.size()) +
                     " bytes");
        const std::string path = MakeFile("random.bin", image);
        ImageInspection inspection;
        InspectImage(path.c_str(), &inspection);
        ASSERT_NE(inspection.status, IMAGE_READ_ERROR) << inspection.reason;
        if (inspection.status == IMAGE_ACCEPTED) {
            continue;
        }
        ++rejected;
        afterABootloaderWord += inspection.status != IMAGE_NO_BOOTLOADER ? 1 : 0;
        ImageFile file;
        ASSERT_TRUE(ImageOpen(path.c_str(), &file));
        RejectionHints own;
        ASSERT_EQ(FindRejectionHints(&file, KnownBoards(), &own), IO_OK);
        ImageClose(&file);
        EXPECT_TRUE(SameHints(inspection.hints, own))
            << HintsText(inspection.hints) << " against " << HintsText(own);
    }
    // Both ways were taken, many times.
    EXPECT_GT(rejected - afterABootloaderWord, 100);
    EXPECT_GT(afterABootloaderWord, 20);
}

// On an image large enough for the inspection's pass to split between two
// threads, each gathering the hints of its half: words planted across the
// seam, in either half, at the end, and a bootloader word that stops the
// gathering in one half or the other; the hints are the search's own.
TEST_F(RejectionHintsTest, TheSplitInspectionsHintsAreTheSearchsOwn)
{
    std::mt19937 rng(20261216);
    const size_t size = static_cast<size_t>(PASS_SPLIT_MIN_BYTES) + 4 * IMAGE_IO_BUFFER + 3;
    const size_t seam = static_cast<size_t>(PassSplitPoint(size));
    ASSERT_GT(seam, 0u);
    ASSERT_LT(seam, size);
    Bytes base(size);
    for (uint8_t& x : base) {
        x = static_cast<uint8_t>(rng());
    }
    // A main-code word across the seam, alone: the head-missing hint names it.
    for (size_t back = 1; back < WORD_LEN; ++back) {
        SCOPED_TRACE("a main-code word " + std::to_string(back) + " bytes before the seam");
        Bytes image = base;
        const Bytes main = WordBytesOf(MAINCODE_ID);
        std::copy(main.begin(), main.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(seam - back));
        ImageInspection inspection;
        InspectImage(MakeFile("large.bin", image).c_str(), &inspection);
        ASSERT_EQ(inspection.hints.count, 1);
        EXPECT_EQ(inspection.hints.items[0].kind, HINT_HEAD_MISSING);
        EXPECT_TRUE(NamesAll(inspection.hints.items[0].detail, At(seam - back)))
            << inspection.hints.items[0].detail;
    }
    const std::vector<Bytes> sought = SoughtWords();
    int rejected = 0;
    for (int trial = 0; trial < 24; ++trial) {
        Bytes image = base;
        const size_t planted = 1 + Draw(rng, 4);
        for (size_t k = 0; k < planted; ++k) {
            size_t at = seam - 3 + Draw(rng, 7);
            if (Draw(rng, 4) == 0) {
                at = size - 4 - Draw(rng, 4);
            } else if (Draw(rng, 4) == 0) {
                at = Draw(rng, size - 4);
            }
            const Bytes& word = sought[Draw(rng, sought.size())];
            std::copy(word.begin(), word.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        }
        // A bootloader word on a boundary in one half: the other half's
        // gathering stops, and the hints read on from where the first did.
        const size_t stop = Draw(rng, 3);
        if (stop > 0) {
            const size_t at =
                (stop == 1 ? Draw(rng, seam) : seam + Draw(rng, size - seam - 4)) / 4 * 4;
            const Bytes boot = WordBytesOf(BOOTLOADER_ID);
            std::copy(boot.begin(), boot.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string path = MakeFile("large.bin", image);
        ImageInspection inspection;
        InspectImage(path.c_str(), &inspection);
        ASSERT_NE(inspection.status, IMAGE_READ_ERROR) << inspection.reason;
        if (inspection.status == IMAGE_ACCEPTED) {
            continue;  // a planted main-code word before a known variant byte
        }
        ++rejected;
        ImageFile file;
        ASSERT_TRUE(ImageOpen(path.c_str(), &file));
        RejectionHints own;
        ASSERT_EQ(FindRejectionHints(&file, KnownBoards(), &own), IO_OK);
        ImageClose(&file);
        EXPECT_TRUE(SameHints(inspection.hints, own))
            << HintsText(inspection.hints) << " against " << HintsText(own);
    }
    EXPECT_GT(rejected, 20);
}

TEST(HintText, KindNamesAndFixOptions)
{
    const char* names[] = {
        "byte_swapped",        "word_reversed", "shifted",         "head_missing",
        "no_bootloader_block", "truncated",     "unknown_variant", "blank"};
    static_assert(sizeof names / sizeof names[0] == HINT_KIND_COUNT, "a name for each kind");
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
