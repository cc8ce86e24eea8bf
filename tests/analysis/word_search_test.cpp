/*
 * Tests the search for 4-byte-aligned big-endian identifier words in image files. The entry points
 * are FindBlockWord and FindBlockWords on a path, the WordScanBegin/Feed/End trio for callers that
 * supply the bytes themselves, each scan path the build offers, and a pass cut in two at a chosen
 * offset. A table of small images fixes the rules every route must keep: only aligned words count,
 * the last whole word of the file is never examined, every match is counted, and the last one
 * gives the offset. Further tests cover missing files, near-miss words and where PassSplitPoint
 * cuts.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "board_catalogue.h"
#include "image_file.h"
#include "test_support.h"
#include "word_search.h"

namespace fs = std::filesystem;

namespace {

// The identifier every table case looks for. 0x0001FD02u below is the same four bytes in reverse
// order, and 0x02FD0300u differs from it in one byte; neither may be taken for it.
constexpr uint32_t ID = 0x02FD0100u;
// The file layer's read buffer size. Cases around its multiples check that a match at a buffer
// seam is neither lost nor counted twice.
constexpr size_t BUF = IMAGE_IO_BUFFER;

struct SearchCase {
    const char* name;
    size_t size;                                     // file length, filled with a neutral pattern
    std::vector<std::pair<size_t, uint32_t>> words;  // big-endian words placed at offsets
    // The identifier to search for, then the expected answers. When nothing is found, offset and
    // matches are 0.
    uint32_t wanted;
    bool found;
    uint64_t offset;
    uint64_t matches;
};

Bytes ImageOf(const SearchCase& c)
{
    // Filler holds no identifier word at any offset, so only the words placed below can match.
    Bytes b = Filler(c.size);
    for (const auto& w : c.words) {
        PutBigEndian32(&b, w.first, w.second);
    }
    b.resize(c.size);  // a word placed across the end keeps only its first bytes
    return b;
}

// A 7-byte file holds one whole word at 0, and it is also the last word, so nothing is examined.
// At 8 bytes the word at 0 is examined but the word at 4 is not. At 12 bytes the middle word
// counts. LastWordOfAWideGroup is 768 bytes with matches at 252 and 508, giving 2 matches at 508.
// In ExactlyOneBuffer the word at BUF-4 is the last word, so only BUF-8 counts.
const SearchCase SEARCH_CASES[] = {
    {"Empty", 0, {}, ID, false, 0, 0},
    {"SevenBytes", 7, {{0, ID}}, ID, false, 0, 0},
    {"EightBytesFirstWord", 8, {{0, ID}}, ID, true, 0, 1},
    {"ElevenBytesFirstWord", 11, {{0, ID}}, ID, true, 0, 1},
    {"EightBytesLastWordNotExamined", 8, {{4, ID}}, ID, false, 0, 0},
    {"TwelveBytesLastWordNotExamined", 12, {{8, ID}}, ID, false, 0, 0},
    {"TwelveBytesMiddleWord", 12, {{4, ID}}, ID, true, 4, 1},
    {"FifteenBytesWordBeforeTail", 15, {{8, ID}}, ID, false, 0, 0},
    {"SixteenBytesThirdWord", 16, {{8, ID}}, ID, true, 8, 1},
    {"LastMatchWins", 0x400, {{0x100, ID}, {0x200, ID}}, ID, true, 0x200, 2},
    {"UnalignedNotFound", 0x40, {{2, ID}}, ID, false, 0, 0},
    {"UnalignedBesideAligned", 0x40, {{6, ID}, {0x20, ID}}, ID, true, 0x20, 1},
    {"LittleEndianNotFound", 0x40, {{8, 0x0001FD02u}}, ID, false, 0, 0},
    {"OtherIdNotCounted", 0x40, {{8, 0x02FD0300u}, {12, ID}}, ID, true, 12, 1},
    {"GroupTailWord", 64 * 3 + 12, {{64 * 3 + 4, ID}}, ID, true, 64 * 3 + 4, 1},
    {"LastWordOfAGroup", size_t{64} * 3, {{60, ID}}, ID, true, 60, 1},
    {"WideGroupTailWord", 256 * 3 + 12, {{256 * 3 + 4, ID}}, ID, true, 256 * 3 + 4, 1},
    {"LastWordOfAWideGroup",
     size_t{256} * 3,
     {{252, ID}, {256 * 2 - 4, ID}},
     ID,
     true,
     256 * 2 - 4,
     2},
    {"AcrossBufferBoundary",
     3 * BUF + 12,
     {{BUF - 4, ID}, {BUF, ID}, {2 * BUF + 64, ID}},
     ID,
     true,
     2 * BUF + 64,
     3},
    {"LastExaminedWordOfLongFile",
     2 * BUF + 8,
     {{2 * BUF, ID}, {2 * BUF + 4, ID}},
     ID,
     true,
     2 * BUF,
     1},
    {"ExactlyOneBuffer", BUF, {{BUF - 8, ID}, {BUF - 4, ID}}, ID, true, BUF - 8, 1},
};

// A parameterised fixture: each table case runs in its own temporary folder.
class SearchTable : public TempFolderTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTable, FindsTheLastAlignedMatchBeforeTheLastWord)
{
    const SearchCase& c = GetParam();
    const std::string path = MakeFile("image.bin", ImageOf(c));

    // The reference route: one search for one identifier over the whole file.
    const WordSearchResult r = FindBlockWord(path.c_str(), c.wanted);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.matches, c.matches);
}

TEST_P(SearchTable, OnePassGivesEachIdTheAnswerOfItsOwnSearch)
{
    const SearchCase& c = GetParam();
    const std::string path = MakeFile("image.bin", ImageOf(c));

    // The wanted id among others, twice, and ids of the pattern and of the cases.
    const BlockId ids[] = {BOOTLOADER_ID, c.wanted, 0x02FD0300u,
                           0x4045494Du,   c.wanted, MAINCODE_ID};
    constexpr size_t N = sizeof ids / sizeof ids[0];
    WordSearchResult multi[N];
    // One pass answers all N identifiers, and each answer must equal a separate FindBlockWord for
    // that identifier alone.
    FindBlockWords(path.c_str(), ids, N, multi);
    for (size_t i = 0; i < N; ++i) {
        const WordSearchResult single = FindBlockWord(path.c_str(), ids[i]);
        SCOPED_TRACE(i);
        EXPECT_EQ(multi[i].opened, single.opened);
        EXPECT_EQ(multi[i].size, single.size);
        EXPECT_EQ(multi[i].found, single.found);
        EXPECT_EQ(multi[i].offset, single.offset);
        EXPECT_EQ(multi[i].matches, single.matches);
    }
    // Index 1 checks found and index 4 checks offset, so both copies of the duplicate are tied to
    // the table.
    EXPECT_EQ(multi[1].found, c.found);
    EXPECT_EQ(multi[4].offset, c.offset);
}

TEST_P(SearchTable, FedInPiecesTheScanAnswersAsTheWholePass)
{
    // A caller reading the image itself may feed pieces of any word-multiple
    // length, past the examined end too; the answers must not depend on it.
    const SearchCase& c = GetParam();
    const Bytes image = ImageOf(c);
    const BlockId ids[] = {c.wanted, BOOTLOADER_ID, 0x02FD0300u};
    constexpr size_t N = sizeof ids / sizeof ids[0];
    const std::string path = MakeFile("image.bin", image);
    WordSearchResult whole[N];
    FindBlockWords(path.c_str(), ids, N, whole);
    // Piece lengths: one word, three words, a length that crosses 64-byte runs out of step, one
    // buffer, and two buffers plus two words. The last piece may be shorter than the others.
    for (size_t piece : {size_t{4}, size_t{12}, size_t{64 * 3 + 4}, BUF, 2 * BUF + 8}) {
        SCOPED_TRACE(piece);
        WordSearchResult fed[N];
        WordScan scan;
        // Begin gets the image's total length up front. Each fed result must then report the same
        // size as the pass over the file.
        ASSERT_TRUE(WordScanBegin(&scan, ids, N, image.size(), fed));
        for (size_t at = 0; at < image.size(); at += piece) {
            // The third argument is the piece's offset in the image, so reported offsets are
            // absolute and not relative to the piece.
            WordScanFeed(scan, image.data() + at, std::min(piece, image.size() - at), at);
        }
        WordScanEnd(&scan);
        for (size_t i = 0; i < N; ++i) {
            EXPECT_EQ(fed[i].size, whole[i].size);
            EXPECT_EQ(fed[i].found, whole[i].found);
            EXPECT_EQ(fed[i].offset, whole[i].offset);
            EXPECT_EQ(fed[i].matches, whole[i].matches);
        }
        // The fed answers must also match the table itself, not only the pass over the file.
        EXPECT_EQ(fed[0].offset, c.offset);
        EXPECT_EQ(fed[0].matches, c.matches);
    }
}

// Every way of comparing words this build and processor have (word by word,
// four at once, eight at once) gives the same answers, whatever the set of
// identifiers makes of the filter: one exact word, a few exact words, or
// masked patterns standing for many.
TEST_P(SearchTable, EveryScanPathAnswersAlike)
{
    const SearchCase& c = GetParam();
    const Bytes image = ImageOf(c);
    // The identifier sets: the wanted id alone, with two unrelated ids, among eight
    // catalogue-style ids, and among six repeated-digit ids.
    const std::vector<std::vector<BlockId>> idSets = {
        {c.wanted},
        {c.wanted, 0x12345678u, 0x9ABCDEF0u},
        {BOOTLOADER_ID, MAINCODE_ID, 0x08F70100u, 0x0EF10100u, c.wanted, 0x02FD0300u, 0x03FC0100u,
         0x04FB0100u},
        {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 0x55555555u, c.wanted},
    };
    // Counts the paths actually run. Paths the build or processor lacks are skipped, not failed.
    int paths = 0;
    for (ScanPath path : {SCAN_PORTABLE, SCAN_VECTOR, SCAN_AVX2}) {
        if (!ScanPathAvailable(path)) {
            continue;
        }
        ++paths;
        for (const std::vector<BlockId>& ids : idSets) {
            SCOPED_TRACE(testing::Message() << "path " << path << ", " << ids.size() << " ids");
            std::vector<WordSearchResult> results(ids.size());
            WordScan scan;
            ASSERT_TRUE(
                WordScanBeginOn(path, &scan, ids.data(), ids.size(), image.size(), results.data()));
            // A scan begun on a given path must report that path, so each round really exercises
            // it.
            EXPECT_EQ(scan.path, path);
            // A single feed from offset 0, cut down to whole words. A 15-byte image feeds 12
            // bytes, which still contain every word the search can examine.
            WordScanFeed(scan, image.data(), image.size() / WORD_LEN * WORD_LEN, 0);
            WordScanEnd(&scan);
            for (size_t i = 0; i < ids.size(); ++i) {
                // Only the wanted id has known answers here. The other ids must simply not disturb
                // them.
                if (ids[i] != c.wanted) {
                    continue;
                }
                EXPECT_EQ(results[i].found, c.found);
                EXPECT_EQ(results[i].offset, c.offset);
                EXPECT_EQ(results[i].matches, c.matches);
            }
        }
    }
    // At least one path, the portable one, must always be available.
    EXPECT_GE(paths, 1);
}

// The pass split in two answers as the pass on one thread, wherever the cut
// falls: at every word of a small image, and around every buffer boundary,
// every placed word and the examined end of a long one.
TEST_P(SearchTable, SplitAnywhereAnswersAsOneThread)
{
    const SearchCase& c = GetParam();
    const std::string path = MakeFile("image.bin", ImageOf(c));
    const BlockId ids[] = {c.wanted, BOOTLOADER_ID, 0x02FD0300u};
    constexpr size_t N = sizeof ids / sizeof ids[0];
    ImageFile file;
    ASSERT_TRUE(ImageOpen(path.c_str(), &file));
    WordSearchResult one[N];
    // The one-thread pass is the reference that every split is compared with, and it must also
    // agree with the table.
    ASSERT_EQ(ScanImageWords(&file, ids, N, one, PASS_ONE_THREAD), IO_OK);
    EXPECT_EQ(one[0].offset, c.offset);
    EXPECT_EQ(one[0].matches, c.matches);
    std::vector<uint64_t> splits;
    // Small images try every word-aligned cut from 0 up to one word past the end. A 12-byte case
    // cuts at 0, 4, 8, 12 and 16.
    if (c.size <= 4096) {
        for (uint64_t at = 0; at <= c.size + 4; at += WORD_LEN) {
            splits.push_back(at);
        }
    } else {
        // Long images cut at every buffer boundary up to one buffer past the end, and one word
        // either side of each. At 0 the lower neighbour is 0 again, which only repeats a cut.
        for (uint64_t at = 0; at <= c.size + BUF; at += BUF) {
            splits.insert(splits.end(), {at, at + 4, at > 0 ? at - 4 : 0});
        }
        for (const auto& w : c.words) {
            // Cuts exactly at each placed word and one word before and after it, so a cut can land
            // beside a match on either side.
            splits.insert(splits.end(), {w.first, w.first + 4, w.first - 4});
        }
        const uint64_t end = ExaminedEndOf(c.size);
        // Cuts around the examined end, and at the point the pass itself would choose.
        splits.insert(splits.end(), {end, end - 4, end + 4, PassSplitPoint(c.size)});
    }
    for (uint64_t split : splits) {
        SCOPED_TRACE(testing::Message() << "split at " << split);
        WordSearchResult two[N];
        ASSERT_EQ(ScanImageWordsSplit(&file, ids, N, two, split), IO_OK);
        for (size_t i = 0; i < N; ++i) {
            EXPECT_EQ(two[i].opened, one[i].opened);
            EXPECT_EQ(two[i].size, one[i].size);
            EXPECT_EQ(two[i].found, one[i].found);
            EXPECT_EQ(two[i].offset, one[i].offset);
            EXPECT_EQ(two[i].matches, one[i].matches);
            // A split pass reads the same file twice over. Neither half may report a read error.
            EXPECT_FALSE(two[i].readError);
        }
    }
    ImageClose(&file);
}

// Each case's name becomes its test name, so names in SEARCH_CASES must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, SearchTable, ::testing::ValuesIn(SEARCH_CASES),
                         [](const ::testing::TestParamInfo<SearchCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// Checks which scan paths exist: the portable one always, and on x86 builds also the path that
// compares several words at once.
TEST(ScanPaths, X86BuildsCompareSeveralWordsAtOnce)
{
#if defined(__x86_64__) || defined(__i386__)
    // The 32-bit program is built for SSE2 and the 64-bit one always has it:
    // both take the vector path these tests run.
    EXPECT_TRUE(ScanPathAvailable(SCAN_VECTOR));
    // On x86 the fastest path chosen is never the word-by-word one.
    EXPECT_NE(FastestScanPath(), SCAN_PORTABLE);
#endif
    EXPECT_TRUE(ScanPathAvailable(SCAN_PORTABLE));
    // Whatever path FastestScanPath picks must also be reported as available.
    EXPECT_TRUE(ScanPathAvailable(FastestScanPath()));
}

class WordSearch : public TempFolderTest {};

TEST_F(WordSearch, CountsEveryExaminedWordOfAUniformFile)
{
    // 1000 bytes of 0xFF: 250 words, 249 examined, the last at 992.
    const std::string path = MakeFile("erased.bin", Bytes(1000, 0xFF));
    // Every examined word matches, so the count shows exactly how many words are examined.
    const WordSearchResult r = FindBlockWord(path.c_str(), 0xFFFFFFFFu);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.matches, 249u);
    EXPECT_EQ(r.offset, 992u);
}

// The first search finds the word at 16, and a second search for another identifier on the same
// file must start from a clean result.
TEST_F(WordSearch, NoOlderAnswerSurvivesAFailedSearch)
{
    Bytes image = Filler(64);
    PutBigEndian32(&image, 16, BOOTLOADER_ID);
    const std::string path = MakeFile("image.bin", image);
    ASSERT_EQ(FindBlockWord(path.c_str(), BOOTLOADER_ID).offset, 16u);

    const WordSearchResult r = FindBlockWord(path.c_str(), MAINCODE_ID);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.offset, 0u);
    EXPECT_EQ(r.matches, 0u);
}

// A missing path reports not opened, size 0 and offset 0. The file must not come into being, so
// the search opens for reading only.
TEST_F(WordSearch, MissingImageIsNotOpenedAndNotCreated)
{
    const std::string path = PathOf("gone.bin");
    const WordSearchResult r = FindBlockWord(path.c_str(), BOOTLOADER_ID);
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.offset, 0u);
    EXPECT_FALSE(fs::exists(path));

    // The many-identifier route must also report every entry as not opened, and create nothing.
    WordSearchResult multi[2];
    const BlockId ids[2] = {BOOTLOADER_ID, MAINCODE_ID};
    FindBlockWords(path.c_str(), ids, 2, multi);
    EXPECT_FALSE(multi[0].opened);
    EXPECT_FALSE(multi[1].opened);
    EXPECT_FALSE(fs::exists(path));
}

// A folder path and an empty path are both reported as not opened, not as empty images.
TEST_F(WordSearch, FolderAndEmptyPathAreNotOpened)
{
    EXPECT_FALSE(FindBlockWord(folder_.string().c_str(), BOOTLOADER_ID).opened);
    EXPECT_FALSE(FindBlockWord("", BOOTLOADER_ID).opened);
}

// Checks that a search only reads: same bytes, same modification time, and no file left beside the
// image.
TEST_F(WordSearch, LeavesTheImageUnchanged)
{
    Bytes image = Filler(4096);
    PutBigEndian32(&image, 64, MAINCODE_ID);
    const std::string path = MakeFile("image.bin", image);
    const auto before = fs::last_write_time(path);

    const BlockId ids[2] = {BOOTLOADER_ID, MAINCODE_ID};
    WordSearchResult results[2];
    FindBlockWords(path.c_str(), ids, 2, results);
    EXPECT_EQ(results[1].offset, 64u);
    EXPECT_EQ(ReadFileBytes(path), image);
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"image.bin"});
}

TEST_F(WordSearch, NoIdsAsksNothing)
{
    const std::string path = MakeFile("image.bin", Filler(64));
    // Every field holds a value that is not a default, so any write by a call with count 0 would
    // show. The ids pointer is null as well.
    WordSearchResult untouched{true, 7, true, 7, 7, false};
    FindBlockWords(path.c_str(), nullptr, 0, &untouched);
    EXPECT_EQ(untouched.size, 7u);  // count 0: no result is written
}

TEST_F(WordSearch, WordsOneBitFromAnIdentifierAreNotMatches)
{
    // The fast path may let near misses through to the exact check; none of
    // them may count, and no identifier may be filtered out. Every word of the
    // image is one bit away from some catalogue identifier (never equal to
    // one), except the identifiers placed on purpose, two in one 64-byte group.
    BlockId ids[16];
    // Collects the distinct identifiers of three boards' catalogues. Shared entries are kept once,
    // and there are 8 of them.
    size_t count = 0;
    const BoardModel models[] = {BOARD_3329B, BOARD_3329B_DVR_CI, BOARD_3329C};
    for (BoardModel model : models) {
        for (int i = 0; i < CatalogueSize(model); ++i) {
            CatalogueEntry entry;
            ASSERT_TRUE(CatalogueEntryAt(model, i, &entry));
            if (std::find(ids, ids + count, entry.id) == ids + count) {
                ids[count++] = entry.id;
            }
        }
    }
    ASSERT_EQ(count, 8u);
    // Every one-bit flip of each identifier, except flips that land on another identifier, so the
    // image holds no exact match by accident.
    std::vector<uint32_t> neighbours;
    for (size_t k = 0; k < count; ++k) {
        for (int bit = 0; bit < 32; ++bit) {
            const uint32_t w = ids[k] ^ (1u << bit);
            if (std::find(ids, ids + count, w) == ids + count) {
                neighbours.push_back(w);
            }
        }
    }
    // The image is 3 * BUF + 20 bytes, spanning three buffer seams. Neighbours are taken in steps
    // of 7 through the list, so adjacent words vary.
    const size_t words = 3 * BUF / 4 + 5;
    Bytes image(words * 4);
    for (size_t w = 0; w < words; ++w) {
        PutBigEndian32(&image, w * 4, neighbours[(w * 7) % neighbours.size()]);
    }
    // Two matches in one 64-byte run at 0x40 and 0x44, one on the last word of a run just after
    // the first buffer seam, and ids[7] twice, so its last match is at 2 * BUF + 0x84.
    const std::pair<size_t, BlockId> placed[] = {{0x40, ids[0]},
                                                 {0x44, ids[5]},
                                                 {BUF + 0x3C, ids[3]},
                                                 {2 * BUF + 0x80, ids[7]},
                                                 {2 * BUF + 0x84, ids[7]}};
    for (const auto& p : placed) {
        PutBigEndian32(&image, p.first, p.second);
    }
    const std::string path = MakeFile("near.bin", image);

    WordSearchResult results[16];
    FindBlockWords(path.c_str(), ids, count, results);
    // Expected answers come from the placed list. An identifier placed nowhere must report found
    // false, 0 matches and offset 0.
    for (size_t k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        uint64_t matches = 0;
        uint64_t last = 0;
        for (const auto& p : placed) {
            if (p.second == ids[k]) {
                ++matches;
                last = p.first;
            }
        }
        EXPECT_EQ(results[k].found, matches > 0);
        EXPECT_EQ(results[k].matches, matches);
        EXPECT_EQ(results[k].offset, last);
        const WordSearchResult single = FindBlockWord(path.c_str(), ids[k]);
        EXPECT_EQ(single.matches, matches);
        EXPECT_EQ(single.offset, last);
    }
}

// Where a pass is cut: on a buffer boundary (so on a word), the one nearest
// the middle of the examined words.
TEST(SplitPoint, CutsOnABufferBoundaryNearTheMiddle)
{
    // Sizes from empty and under one word, through one to three buffers, up to 64 MiB, and just
    // under the size at which a pass splits itself.
    const uint64_t sizes[] = {0,
                              7,
                              BUF,
                              2 * BUF,
                              2 * BUF + 4,
                              2 * BUF + 8,
                              3 * BUF + 5,
                              uint64_t{64} << 20,
                              (uint64_t{64} << 20) + 3,
                              PASS_SPLIT_MIN_BYTES - 1};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const uint64_t split = PassSplitPoint(size);
        const uint64_t end = ExaminedEndOf(size);
        // The cut is a multiple of BUF and lies within half a buffer of the middle of the examined
        // bytes.
        EXPECT_EQ(split % BUF, 0u);
        EXPECT_LE(split, end / 2 + BUF / 2);
        EXPECT_GE(split + BUF / 2, end / 2);
    }
    EXPECT_EQ(ExaminedEndOf(0), 0u);
    EXPECT_EQ(ExaminedEndOf(7), 0u);
    // Eleven bytes hold whole words at 0 and 4. The last, at 4, is not examined, so examination
    // ends at 4.
    EXPECT_EQ(ExaminedEndOf(11), 4u);
    // For 64 MiB the examined end is 64 MiB - 4, its half is 32 MiB - 2, and the nearest boundary
    // is 32 MiB.
    EXPECT_EQ(PassSplitPoint(uint64_t{64} << 20), uint64_t{32} << 20);
    // Here the examined end is 2 * BUF + 4, half of it is BUF + 2, so the cut is BUF. For 4 * BUF
    // - 8 the half is 2 * BUF - 6, so the cut is 2 * BUF.
    EXPECT_EQ(PassSplitPoint(2 * BUF + 8), BUF);
    EXPECT_EQ(PassSplitPoint(4 * BUF - 8), 2 * BUF);
}

class SplitPass : public TempFolderTest {};

// Random images long enough for the pass to split itself, the identifiers
// planted only before the cut, only after it, on both sides, straddling it,
// on the last examined word and on the last word (never examined): the
// answers are those of a plain count made here, on one thread and on two.
TEST_F(SplitPass, RandomImagesAnswerAsAPlainCount)
{
    const BlockId ids[] = {BOOTLOADER_ID, MAINCODE_ID, 0x02FD0300u, ID};
    constexpr size_t N = sizeof ids / sizeof ids[0];
    // Large enough for the default pass to split itself, with a few buffers and two extra words
    // beyond.
    const uint64_t size = PASS_SPLIT_MIN_BYTES + 3 * BUF + 8;
    const uint64_t split = PassSplitPoint(size);
    const uint64_t end = ExaminedEndOf(size);
    // The cut must lie past the first buffer, so "first part only" has room for a word at BUF + 8
    // and another at split - 8.
    ASSERT_GT(split, BUF);
    struct Placement {
        const char* name;
        std::vector<std::pair<uint64_t, BlockId>> words;
    };
    // Cases: both words before the cut, both after it, on both sides, and on it. The straddling
    // words sit at unaligned offsets either side of the cut. Another word sits on the last
    // examined word (end - 4), and at end, the first unexamined word, BOOTLOADER_ID overwrites ID.
    // "many" adds 300 random aligned placements below.
    const Placement placements[] = {
        {"none", {}},
        {"first part only", {{BUF + 8, ID}, {split - 8, MAINCODE_ID}}},
        {"second part only", {{split + 12, ID}, {end - 4, MAINCODE_ID}}},
        {"both parts", {{4, ID}, {split - 4, ID}, {split, ID}, {split + BUF, ID}}},
        {"straddling the cut", {{split - 2, ID}, {split + 2, BOOTLOADER_ID}}},
        {"last words", {{end - 4, ID}, {end, ID}, {end, BOOTLOADER_ID}}},
        {"many", {}},
    };
    // A fixed seed, so the random images and placements repeat from run to run.
    std::mt19937 random(29);
    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.name);
        Bytes image(size);
        for (uint8_t& b : image) {
            b = static_cast<uint8_t>(random());
        }
        std::vector<std::pair<uint64_t, BlockId>> words = placement.words;
        // Random placements may overwrite one another. The expected count reads the finished
        // image, so that does not matter.
        if (std::string(placement.name) == "many") {
            for (int i = 0; i < 300; ++i) {
                words.emplace_back(random() % (size / 4) * 4, ids[random() % N]);
            }
        }
        for (const auto& w : words) {
            PutBigEndian32(&image, static_cast<size_t>(w.first), w.second);
        }
        image.resize(size);
        // The plain count: every aligned word before the last one.
        WordSearchResult expected[N] = {};
        for (size_t at = 0; at < end; at += WORD_LEN) {
            // Builds the word big-endian, first byte highest, as the search reads it.
            const BlockId word = static_cast<BlockId>(image[at] << 24 | image[at + 1] << 16 |
                                                      image[at + 2] << 8 | image[at + 3]);
            for (size_t k = 0; k < N; ++k) {
                if (word == ids[k]) {
                    expected[k].found = true;
                    expected[k].offset = at;
                    ++expected[k].matches;
                }
            }
        }
        const std::string path = MakeFile("random.bin", image);
        ImageFile file;
        ASSERT_TRUE(ImageOpen(path.c_str(), &file));
        WordSearchResult one[N];
        WordSearchResult two[N];
        WordSearchResult chosen[N];
        // Three routes: one thread forced, a split at the computed cut forced, and the route the
        // scan chooses itself. All must equal the plain count.
        ASSERT_EQ(ScanImageWords(&file, ids, N, one, PASS_ONE_THREAD), IO_OK);
        ASSERT_EQ(ScanImageWordsSplit(&file, ids, N, two, split), IO_OK);
        ASSERT_EQ(ScanImageWords(&file, ids, N, chosen), IO_OK);
        ImageClose(&file);
        for (size_t k = 0; k < N; ++k) {
            SCOPED_TRACE(k);
            for (const WordSearchResult* r : {one, two, chosen}) {
                EXPECT_EQ(r[k].found, expected[k].found);
                EXPECT_EQ(r[k].offset, expected[k].offset);
                EXPECT_EQ(r[k].matches, expected[k].matches);
                EXPECT_EQ(r[k].size, size);
                EXPECT_FALSE(r[k].readError);
            }
        }
    }
}

}  // namespace
