// Locating blocks: an image is scanned as 4-byte-aligned big-endian words.
// The last whole word of the file is never examined, and when an identifier
// occurs more than once the last occurrence wins.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_layout.h"
#include "image_file.h"

struct WordSearchResult {
    bool opened;       // the image could be opened for reading
    uint64_t size;     // image length in bytes (0 when not opened)
    bool found;        // some examined word equals the identifier
    uint64_t offset;   // offset of the last matching word; 0 when none
    uint64_t matches;  // number of examined words that matched
    bool readError;    // reading the image failed: the scan has no answer, so
                       // nothing is found
};

// Reads the image at `path` once (in two halves side by side when it pays:
// ScanImageWords) and reports where `wanted` stands. Never creates or changes
// the file; only an existing regular file is opened.
WordSearchResult FindBlockWord(const char* path, BlockId wanted);

// One pass for several identifiers; `results[i]` answers `ids[i]` exactly as
// FindBlockWord(path, ids[i]) would.
void FindBlockWords(const char* path, const BlockId* ids, size_t count, WordSearchResult* results);

// How many threads one pass over an image may use.
enum PassThreads {
    // Two on an image of PASS_SPLIT_MIN_BYTES or more, when the process may
    // run on more than one processor: each reads and searches its own half.
    PASS_SPLIT_WHEN_IT_PAYS,
    // One: for a caller that already keeps every processor busy with images
    // of its own (scan's workers).
    PASS_ONE_THREAD,
};

// Below this, starting and joining the second thread costs about what the
// second processor gains (docs/performance.md).
constexpr uint64_t PASS_SPLIT_MIN_BYTES = uint64_t{8} << 20;

// A second look at the pieces a pass reads: `see` is shown each piece once
// the scan has seen it, with the results of the piece's part so far (part 0,
// or 1 for the second half of a split pass, each on its own thread and with
// results of its own); it cannot stop the pass. A watched pass reads on to
// the image's last byte (the scan alone stops before its last word).
struct PassWatcher {
    void (*see)(void* context, int part, const WordSearchResult* partResults, const uint8_t* data,
                size_t length, uint64_t offset);
    void* context;
};

// The pass itself, over an image already open, from its first byte. IO_ERROR
// when a read failed (file->error says why); every result then has readError
// set and nothing found.
IoResult ScanImageWords(ImageFile* file, const BlockId* ids, size_t count,
                        WordSearchResult* results, PassThreads threads = PASS_SPLIT_WHEN_IT_PAYS,
                        const PassWatcher* watcher = nullptr);

// Where the words examined in an image of `size` bytes end: the last whole
// word is never examined.
uint64_t ExaminedEndOf(uint64_t size);

// Where a split pass cuts the image of `size` bytes: the multiple of
// IMAGE_IO_BUFFER nearest the middle of the examined words, so that both
// halves read whole, page-aligned pieces (a short image's may be empty).
uint64_t PassSplitPoint(uint64_t size);

// The pass in two parts, [0, split) here and [split, end) on a second thread
// (here after the first when none can start), each through its own reader
// (ImageShareReader) and its own WordScan, the results merged: counts add,
// the last match is the second part's when it has one. `split` is a multiple
// of WORD_LEN. The results, and a read error (the system's reason in
// file->error, the first part's when both fail), are exactly
// ScanImageWords's on one thread.
IoResult ScanImageWordsSplit(ImageFile* file, const BlockId* ids, size_t count,
                             WordSearchResult* results, uint64_t split,
                             const PassWatcher* watcher = nullptr);

constexpr size_t WORD_FILTER_MAX_PATTERNS = 4;

// The fast path's test: a word passes when (word & mask) == value for some pattern.
struct WordFilter {
    size_t count;
    bool exact;  // every mask is all ones: plain equality
    uint32_t mask[WORD_FILTER_MAX_PATTERNS];
    uint32_t value[WORD_FILTER_MAX_PATTERNS];
};

// How the words are compared: one at a time, four at once (SSE2 on x86, or
// whatever vectors the compiler has), or eight at once (AVX2, on x86-64
// processors that have it).
enum ScanPath {
    SCAN_PORTABLE,
    SCAN_VECTOR,
    SCAN_AVX2,
};

// Whether this build, on this processor, can scan that way.
bool ScanPathAvailable(ScanPath path);

// The fastest available path; every scan takes it unless told otherwise.
ScanPath FastestScanPath();

// The same pass fed by a caller that reads the image itself (two images side
// by side, say): begin, feed the image's bytes in order, end. Fed the whole
// image, the results are those of ScanImageWords.
struct WordScan {
    ScanPath path;
    const BlockId* ids;
    size_t count;
    WordSearchResult* results;
    uint64_t examinedEnd;  // words from here on are not examined
    uint32_t* stored;      // each id as a native load of its bytes; owned
    WordFilter filter;
};

// Starts a pass over an image of `size` bytes; the results start as "not
// found". False when there is no memory for it (nothing to end then).
bool WordScanBegin(WordScan* scan, const BlockId* ids, size_t count, uint64_t size,
                   WordSearchResult* results);

// The same on a chosen path (the portable one when `path` is not available),
// so that tests check every path against the others.
bool WordScanBeginOn(ScanPath path, WordScan* scan, const BlockId* ids, size_t count, uint64_t size,
                     WordSearchResult* results);

// Examines the words of `data`, the image's `length` bytes from `position`
// (a multiple of WORD_LEN), that lie before the examined end.
void WordScanFeed(const WordScan& scan, const uint8_t* data, size_t length, uint64_t position);

void WordScanEnd(WordScan* scan);
