// The scan: one pass over the image through a fixed buffer (a buffer per
// half when it is split between two threads), examining the aligned words
// 0, 4, ..., 4 * (words - 2).
#include "word_search.h"

#include <cstdlib>
#include <cstring>

#include "byte_reader.h"
#include "image_file.h"
#include "thread_start.h"

namespace {

// Words compared per step of the fast path: a multiple of every vector width,
// and enough words that the one test per group costs little beside them.
constexpr size_t GROUP_WORDS = 64;
constexpr size_t GROUP_BYTES = GROUP_WORDS * WORD_LEN;
static_assert(IMAGE_IO_BUFFER % GROUP_BYTES == 0, "groups tile the buffer");
static_assert(WORD_LEN == sizeof(uint32_t), "a word is one native 32-bit load");

// The identifier as the bytes of the file read with a native 32-bit load, so
// the fast path compares raw loads without swapping each word.
uint32_t AsStoredWord(BlockId id)
{
    const unsigned char bytes[WORD_LEN] = {
        static_cast<unsigned char>(id >> 24), static_cast<unsigned char>(id >> 16),
        static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The fast path tests each word against a few masked patterns instead of every
// identifier: a word passes when (word & mask) == value for some pattern. Each
// identifier passes its own pattern, so no match is missed; groups holding a
// passing word go to the exact word-by-word check. The catalogue's identifiers
// share most of their bits apart from the bootloader's, so a compare per
// identifier becomes a couple of compares per word.
constexpr size_t MAX_PATTERNS = WORD_FILTER_MAX_PATTERNS;
// Merging two patterns is worth it while the merged one keeps this many bits:
// random data then passes about once in 64 Ki words.
constexpr int MIN_PATTERN_BITS = 16;

int BitCount(uint32_t v)
{
    int n = 0;
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

// Greedy: start with one exact pattern per identifier, then merge the pair
// whose merged pattern keeps the most bits, while there are too many patterns
// or a merge keeps at least MIN_PATTERN_BITS.
WordFilter BuildFilter(const uint32_t* stored, size_t count)
{
    constexpr size_t MAX_IDS = 64;
    uint32_t mask[MAX_IDS];
    uint32_t value[MAX_IDS];
    size_t n = 0;
    WordFilter f{};
    if (count > MAX_IDS) {
        // Beyond the table: one pattern of the bits all identifiers share.
        uint32_t common = ~0u;
        for (size_t k = 1; k < count; ++k) {
            common &= ~(stored[k] ^ stored[0]);
        }
        f.count = 1;
        f.mask[0] = common;
        f.value[0] = stored[0] & common;
        f.exact = common == ~0u;
        return f;
    }
    for (size_t k = 0; k < count; ++k) {
        mask[n] = ~0u;
        value[n] = stored[k];
        bool known = false;
        for (size_t j = 0; j < n; ++j) {
            known = known || value[j] == stored[k];
        }
        if (!known) {
            ++n;
        }
    }
    while (n > 1) {
        size_t bestI = 0;
        size_t bestJ = 1;
        int bestBits = -1;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                const int bits = BitCount(mask[i] & mask[j] & ~(value[i] ^ value[j]));
                if (bits > bestBits) {
                    bestBits = bits;
                    bestI = i;
                    bestJ = j;
                }
            }
        }
        if (n <= MAX_PATTERNS && bestBits < MIN_PATTERN_BITS) {
            break;
        }
        mask[bestI] &= mask[bestJ] & ~(value[bestI] ^ value[bestJ]);
        value[bestI] &= mask[bestI];
        mask[bestJ] = mask[n - 1];
        value[bestJ] = value[n - 1];
        --n;
    }
    f.count = n;
    f.exact = true;
    for (size_t i = 0; i < n; ++i) {
        f.mask[i] = mask[i];
        f.value[i] = value[i];
        f.exact = f.exact && mask[i] == ~0u;
    }
    return f;
}

// Slow path, word by word: records every match among `words` words at `base`.
void RecordMatches(const WordScan& t, const uint8_t* data, size_t words, uint64_t base)
{
    for (size_t w = 0; w < words; ++w) {
        uint32_t value = 0;
        ReadBigEndian(data, words * WORD_LEN, w * WORD_LEN, WORD_LEN, &value);
        for (size_t k = 0; k < t.count; ++k) {
            if (value == t.ids[k]) {
                t.results[k].found = true;
                t.results[k].offset = base + w * WORD_LEN;
                ++t.results[k].matches;
            }
        }
    }
}

// The portable fast path: plain loops the compiler may vectorise.
void ScanGroupsPortable(const WordScan& t, const uint8_t* data, size_t groups, uint64_t base)
{
    for (size_t i = 0; i < groups; ++i) {
        const uint8_t* p = data + i * GROUP_BYTES;
        uint32_t words[GROUP_WORDS];
        std::memcpy(words, p, sizeof words);
        uint32_t hit = 0;
        for (size_t k = 0; k < t.filter.count; ++k) {
            for (size_t w = 0; w < GROUP_WORDS; ++w) {
                hit |= static_cast<uint32_t>((words[w] & t.filter.mask[k]) == t.filter.value[k]);
            }
        }
        if (hit != 0) {
            RecordMatches(t, p, GROUP_WORDS, base + i * GROUP_BYTES);
        }
    }
}

// The vector paths: the same test on several words at once, written once for
// any width with GCC's vector types. 32-bit x86 without SSE2 would pass the
// vectors in memory, so it keeps the portable path alone.
#if defined(__GNUC__) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__)))
#define KORVANTA_SCAN_VECTOR 1
#if defined(__x86_64__)
#define KORVANTA_SCAN_AVX2 1
#endif

// GCC warns that passing 32-byte vectors by value depends on AVX being on;
// they are only ever passed between the always-inlined helpers below, inside
// the one function built for AVX2, so no call ever crosses that ABI.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

typedef uint32_t Lanes4 __attribute__((vector_size(16)));
#if KORVANTA_SCAN_AVX2
typedef uint32_t Lanes8 __attribute__((vector_size(32)));
#endif

// Inlined into each path's function, so each is compiled for that path's
// instruction set.
#define SCAN_INLINE __attribute__((always_inline)) inline

template <typename V> SCAN_INLINE V LoadLanes(const uint8_t* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V> SCAN_INLINE bool AnyLane(V m)
{
    uint64_t parts[sizeof(V) / sizeof(uint64_t)];
    std::memcpy(parts, &m, sizeof parts);
    uint64_t any = 0;
    for (uint64_t part : parts) {
        any |= part;
    }
    return any != 0;
}

// One group at a time: every word against every pattern, the patterns'
// count and kind fixed at compile time so the loops unroll, and one test of
// the whole group's lanes, since a passing word is rare.
template <typename V, size_t PATTERNS, bool EXACT>
SCAN_INLINE void ScanGroupsWith(const WordScan& t, const uint8_t* data, size_t groups,
                                uint64_t base)
{
    constexpr size_t PER_GROUP = GROUP_BYTES / sizeof(V);
    static_assert(GROUP_BYTES % sizeof(V) == 0, "vectors tile a group");
    V mask[PATTERNS];
    V value[PATTERNS];
    for (size_t k = 0; k < PATTERNS; ++k) {
        mask[k] = V{} + t.filter.mask[k];
        value[k] = V{} + t.filter.value[k];
    }
    for (size_t i = 0; i < groups; ++i) {
        const uint8_t* p = data + i * GROUP_BYTES;
        V m = V{};
        for (size_t v = 0; v < PER_GROUP; ++v) {
            const V w = LoadLanes<V>(p + v * sizeof(V));
            for (size_t k = 0; k < PATTERNS; ++k) {
                m |= EXACT ? (w == value[k]) : ((w & mask[k]) == value[k]);
            }
        }
        if (AnyLane(m)) {
            RecordMatches(t, p, GROUP_WORDS, base + i * GROUP_BYTES);
        }
    }
}

template <typename V>
SCAN_INLINE void ScanGroupsOf(const WordScan& t, const uint8_t* data, size_t groups, uint64_t base)
{
    static_assert(WORD_FILTER_MAX_PATTERNS == 4, "one case per pattern count");
    const bool exact = t.filter.exact;
    switch (t.filter.count) {
    case 1:
        return exact ? ScanGroupsWith<V, 1, true>(t, data, groups, base)
                     : ScanGroupsWith<V, 1, false>(t, data, groups, base);
    case 2:
        return exact ? ScanGroupsWith<V, 2, true>(t, data, groups, base)
                     : ScanGroupsWith<V, 2, false>(t, data, groups, base);
    case 3:
        return exact ? ScanGroupsWith<V, 3, true>(t, data, groups, base)
                     : ScanGroupsWith<V, 3, false>(t, data, groups, base);
    default:
        return exact ? ScanGroupsWith<V, 4, true>(t, data, groups, base)
                     : ScanGroupsWith<V, 4, false>(t, data, groups, base);
    }
}

void ScanGroupsVector(const WordScan& t, const uint8_t* data, size_t groups, uint64_t base)
{
    ScanGroupsOf<Lanes4>(t, data, groups, base);
}

#if KORVANTA_SCAN_AVX2
__attribute__((target("avx2"))) void ScanGroupsAvx2(const WordScan& t, const uint8_t* data,
                                                    size_t groups, uint64_t base)
{
    ScanGroupsOf<Lanes8>(t, data, groups, base);
}
#endif

#pragma GCC diagnostic pop
#endif

void ScanGroups(const WordScan& t, const uint8_t* data, size_t groups, uint64_t base)
{
    switch (t.path) {
#if KORVANTA_SCAN_VECTOR
    case SCAN_VECTOR:
        ScanGroupsVector(t, data, groups, base);
        return;
#endif
#if KORVANTA_SCAN_AVX2
    case SCAN_AVX2:
        ScanGroupsAvx2(t, data, groups, base);
        return;
#endif
    default:
        ScanGroupsPortable(t, data, groups, base);
        return;
    }
}

// Fast path over whole groups, then the remaining words one by one.
void ScanChunk(const WordScan& t, const uint8_t* data, size_t words, uint64_t base)
{
    const size_t groups = words / GROUP_WORDS;
    ScanGroups(t, data, groups, base);
    const size_t done = groups * GROUP_WORDS;
    RecordMatches(t, data + done * WORD_LEN, words - done, base + done * WORD_LEN);
}

#if KORVANTA_SCAN_VECTOR
constexpr bool VECTOR_PATH_BUILT = true;
#else
constexpr bool VECTOR_PATH_BUILT = false;
#endif

// Built for AVX2 and running on a processor that has it.
bool Avx2Available()
{
#if KORVANTA_SCAN_AVX2
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool FeedScan(void* scan, const uint8_t* data, size_t length, uint64_t position)
{
    WordScanFeed(*static_cast<const WordScan*>(scan), data, length, position);
    return true;
}

// A part's scan and the watcher shown its pieces.
struct WatchedScan {
    const WordScan* scan;
    const PassWatcher* watcher;
    int part;
};

bool FeedWatchedScan(void* context, const uint8_t* data, size_t length, uint64_t position)
{
    const WatchedScan& watched = *static_cast<const WatchedScan*>(context);
    WordScanFeed(*watched.scan, data, length, position);
    watched.watcher->see(watched.watcher->context, watched.part, watched.scan->results, data,
                         length, position);
    return true;
}

// Reads [from, from + length) into `scan`, showing `watcher` (if any) each piece.
PieceRead ReadIntoScan(ImageFile* file, uint64_t from, uint64_t length, WordScan* scan,
                       const PassWatcher* watcher, int part)
{
    if (watcher == nullptr) {
        return ImageReadRange(file, from, length, FeedScan, scan);
    }
    WatchedScan watched = {scan, watcher, part};
    return ImageReadRange(file, from, length, FeedWatchedScan, &watched);
}

// Where a pass's reading ends: the examined words' end, or the image's for a watcher.
uint64_t PassEnd(const ImageFile& file, size_t count, const PassWatcher* watcher)
{
    if (watcher != nullptr) {
        return file.size;
    }
    return count > 0 ? ExaminedEndOf(file.size) : 0;
}

}  // namespace

bool ScanPathAvailable(ScanPath path)
{
    switch (path) {
    case SCAN_PORTABLE:
        return true;
    case SCAN_VECTOR:
        return VECTOR_PATH_BUILT;
    case SCAN_AVX2:
        return Avx2Available();
    }
    return false;
}

ScanPath FastestScanPath()
{
    const ScanPath fastestFirst[] = {SCAN_AVX2, SCAN_VECTOR};
    for (ScanPath path : fastestFirst) {
        if (ScanPathAvailable(path)) {
            return path;
        }
    }
    return SCAN_PORTABLE;
}

bool WordScanBegin(WordScan* scan, const BlockId* ids, size_t count, uint64_t size,
                   WordSearchResult* results)
{
    return WordScanBeginOn(FastestScanPath(), scan, ids, count, size, results);
}

bool WordScanBeginOn(ScanPath path, WordScan* scan, const BlockId* ids, size_t count, uint64_t size,
                     WordSearchResult* results)
{
    for (size_t k = 0; k < count; ++k) {
        results[k] = WordSearchResult{true, size, false, 0, 0, false};
    }
    *scan = WordScan{};
    scan->path = ScanPathAvailable(path) ? path : SCAN_PORTABLE;
    scan->ids = ids;
    scan->count = count;
    scan->results = results;
    scan->examinedEnd = ExaminedEndOf(size);
    if (count == 0) {
        return true;
    }
    scan->stored = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
    if (scan->stored == nullptr) {
        return false;
    }
    for (size_t k = 0; k < count; ++k) {
        scan->stored[k] = AsStoredWord(ids[k]);
    }
    scan->filter = BuildFilter(scan->stored, count);
    return true;
}

void WordScanFeed(const WordScan& scan, const uint8_t* data, size_t length, uint64_t position)
{
    if (scan.count == 0 || position >= scan.examinedEnd) {
        return;
    }
    const uint64_t left = scan.examinedEnd - position;
    const size_t examined = left < length ? static_cast<size_t>(left) : length;
    ScanChunk(scan, data, examined / WORD_LEN, position);
}

void WordScanEnd(WordScan* scan)
{
    std::free(scan->stored);
    scan->stored = nullptr;
}

uint64_t ExaminedEndOf(uint64_t size)
{
    // Words examined: all but the last whole word of the file.
    const uint64_t words = size / WORD_LEN;
    return words > 1 ? (words - 1) * WORD_LEN : 0;
}

uint64_t PassSplitPoint(uint64_t size)
{
    const uint64_t middle = ExaminedEndOf(size) / 2;
    return (middle + IMAGE_IO_BUFFER / 2) / IMAGE_IO_BUFFER * IMAGE_IO_BUFFER;
}

namespace {

void FailAll(const ImageFile& file, size_t count, WordSearchResult* results)
{
    for (size_t k = 0; k < count; ++k) {
        results[k] = WordSearchResult{true, file.size, false, 0, 0, true};
    }
}

// One part of a split pass: its reader, its scan, its range and how its
// reading went. Nothing in it is shared with the other part.
struct PassPart {
    ImageFile reader;
    WordScan scan;
    uint64_t from;
    uint64_t to;
    PieceRead read;
    const PassWatcher* watcher;
    int index;
};

void ReadPart(void* context)
{
    PassPart* part = static_cast<PassPart*>(context);
    part->read = part->from < part->to
                     ? ReadIntoScan(&part->reader, part->from, part->to - part->from, &part->scan,
                                    part->watcher, part->index)
                     : PIECE_WHOLE;
}

}  // namespace

IoResult ScanImageWordsSplit(ImageFile* file, const BlockId* ids, size_t count,
                             WordSearchResult* results, uint64_t split, const PassWatcher* watcher)
{
    // Everything either thread needs is taken here, before the start: a
    // failure then costs no thread, and the second allocates nothing.
    const uint64_t end = PassEnd(*file, count, watcher);
    const uint64_t cut = split < end ? split : end;
    PassPart parts[2] = {};
    parts[0].from = 0;
    parts[0].to = cut;
    parts[1].from = cut;
    parts[1].to = end;
    for (int p = 0; p < 2; ++p) {
        parts[p].watcher = watcher;
        parts[p].index = p;
    }
    auto* later = static_cast<WordSearchResult*>(
        std::malloc((count > 0 ? count : 1) * sizeof(WordSearchResult)));
    bool ready = later != nullptr;
    bool begun[2] = {false, false};
    WordSearchResult* partResults[2] = {results, later};
    for (int p = 0; p < 2 && ready; ++p) {
        ready = ImageShareReader(*file, &parts[p].reader);
        begun[p] = ready && WordScanBegin(&parts[p].scan, ids, count, file->size, partResults[p]);
        ready = begun[p];
    }
    if (ready) {
        RunAlongside(ReadPart, &parts[0], ReadPart, &parts[1]);
    }
    for (int p = 0; p < 2; ++p) {
        if (begun[p]) {
            WordScanEnd(&parts[p].scan);
        }
        ImageReleaseBuffer(&parts[p].reader);
    }
    if (!ready) {
        std::free(later);
        file->error = IMAGE_OUT_OF_MEMORY;
        FailAll(*file, count, results);
        return IO_ERROR;
    }
    // As on one thread: a failure is the pass's, with the first failing
    // part's reason; a short read (the file shrank) ends that part's words.
    for (const PassPart& part : parts) {
        if (part.read != PIECE_WHOLE) {
            file->error = part.reader.error;
            if (part.read == PIECE_FAILED) {
                std::free(later);
                FailAll(*file, count, results);
                return IO_ERROR;
            }
        }
    }
    for (size_t k = 0; k < count; ++k) {
        results[k].matches += later[k].matches;
        if (later[k].found) {
            results[k].found = true;
            results[k].offset = later[k].offset;
        }
    }
    std::free(later);
    return IO_OK;
}

IoResult ScanImageWords(ImageFile* file, const BlockId* ids, size_t count,
                        WordSearchResult* results, PassThreads threads, const PassWatcher* watcher)
{
    if (threads == PASS_SPLIT_WHEN_IT_PAYS && count > 0 && file->size >= PASS_SPLIT_MIN_BYTES &&
        UsableProcessors() > 1) {
        return ScanImageWordsSplit(file, ids, count, results, PassSplitPoint(file->size), watcher);
    }
    WordScan scan;
    PieceRead read = PIECE_FAILED;
    if (WordScanBegin(&scan, ids, count, file->size, results)) {
        // With nothing to look for, nothing is read. A short read means the
        // file shrank since it was opened: its end came early, and the words
        // read up to there are the whole answer.
        read = ReadIntoScan(file, 0, PassEnd(*file, count, watcher), &scan, watcher, 0);
        WordScanEnd(&scan);
    } else {
        file->error = IMAGE_OUT_OF_MEMORY;
    }
    if (read == PIECE_FAILED) {
        FailAll(*file, count, results);
        return IO_ERROR;
    }
    return IO_OK;
}

void FindBlockWords(const char* path, const BlockId* ids, size_t count, WordSearchResult* results)
{
    ImageFile file;
    if (!ImageOpen(path, &file)) {
        for (size_t k = 0; k < count; ++k) {
            results[k] = WordSearchResult{false, 0, false, 0, 0, false};
        }
        return;
    }
    ScanImageWords(&file, ids, count, results);
    ImageClose(&file);
}

WordSearchResult FindBlockWord(const char* path, BlockId wanted)
{
    WordSearchResult result;
    FindBlockWords(path, &wanted, 1, &result);
    return result;
}
