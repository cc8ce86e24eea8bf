// What a rejected image looks like, beside why it is rejected: a dump read in
// the other byte order, a few bytes in front, cut short, erased, and so on.
// Each finding is a hint with a kind, a sentence and, where the bytes can be
// put right, the transform that mends it. Found in the inspection's own read
// where it can be (a search fed the same pieces), else by one more read, made
// only for a rejected one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board_catalogue.h"
#include "image_file.h"
#include "word_search.h"

enum HintKind {
    HINT_BYTE_SWAPPED,
    HINT_WORD_REVERSED,
    HINT_SHIFTED,
    HINT_HEAD_MISSING,  // the words off the boundaries, no bootloader word with them
    HINT_NO_BOOTLOADER_BLOCK,
    HINT_TRUNCATED,
    HINT_UNKNOWN_VARIANT,
    HINT_BLANK,
    HINT_KIND_COUNT
};

// How the bytes can be mended; each is a transform of image_normalize.h.
enum HintFix {
    FIX_NONE,
    FIX_SWAP16,  // exchange the two bytes of every 16-bit unit
    FIX_SWAP32,  // reverse every 4-byte unit
    FIX_SKIP,    // drop the first `skip` bytes
};

constexpr size_t HINT_DETAIL_LEN = 256;
constexpr size_t HINT_FIX_TEXT_LEN = 32;

struct RejectionHint {
    HintKind kind;
    HintFix fix;
    uint64_t skip;  // for FIX_SKIP
    char detail[HINT_DETAIL_LEN];
};

// At most one hint of each kind, in the order of HintKind.
struct RejectionHints {
    int count;
    RejectionHint items[HINT_KIND_COUNT];
};

// Reads the open image once more, from its first byte to its size, and fills
// `hints` with what it sees. Every word at every offset is looked at (where
// the acceptance looks at aligned words only). IO_ERROR when a read failed or
// the file shrank (file->error says why); `hints` is then empty.
IoResult FindRejectionHints(ImageFile* file, const BoardTable& boards, RejectionHints* hints);

// The same search fed by a caller that reads the image itself: the
// inspection shows it the pieces of its own read while the image may still
// be rejected, so that a rejected image is not read twice. Feed the pieces of
// one stretch in order; two stretches side by side join into one.

// The two identifiers, each plain, with the bytes of each 16-bit half
// exchanged, and with the four bytes reversed.
constexpr size_t HINT_PATTERN_COUNT = 6;

// What the search saw. Every field is a first, a last, an "all" or an "any",
// so that two stretches' sightings join whatever their order.
struct HintSightings {
    bool allErased;
    bool allZero;
    // On 4-byte boundaries: the last word of each pattern, or UINT64_MAX.
    uint64_t aligned[HINT_PATTERN_COUNT];
    // Off them, per remainder 1..3 of the offset: the first bootloader word,
    // whether a main-code word stands there, and the last one (or UINT64_MAX).
    uint64_t firstBootAt[WORD_LEN];
    bool mainAt[WORD_LEN];
    uint64_t lastMainAt[WORD_LEN];
};

struct HintSearch {
    uint64_t size;     // the image's
    uint64_t from;     // the stretch's first byte
    uint64_t through;  // the end of the bytes fed so far
    HintSightings seen;
    // One word scan per remainder of a word's offset: on the boundaries for
    // all six patterns, off them for the plain two.
    WordScan scans[WORD_LEN];
    WordSearchResult results[WORD_LEN][HINT_PATTERN_COUNT];
    // The stretch's first and last bytes (up to a word less one), for the
    // words that straddle two pieces or two stretches.
    uint8_t head[WORD_LEN - 1];
    size_t headLength;
    uint8_t tail[WORD_LEN - 1];
    size_t tailLength;
};

// Starts a search of the stretch from `from` of an image of `size` bytes.
// False when there was no memory for it (nothing to end then).
bool HintSearchBegin(HintSearch* search, uint64_t size, uint64_t from);

// The next piece of the stretch: `length` bytes at `offset` == search->through.
void HintSearchFeed(HintSearch* search, const uint8_t* data, size_t length, uint64_t offset);

// `second` was fed the stretch that starts where `first`'s ends; `first`
// becomes the search of both, the words across the seam included, and can
// be fed on. Ends `second`.
void HintSearchJoin(HintSearch* first, HintSearch* second);

// For a search fed from the image's first byte: reads the rest of the image
// (from search->through to its size) into it, then fills `hints` as
// FindRejectionHints does. Ends the search, whatever the outcome.
IoResult HintSearchFinish(HintSearch* search, ImageFile* file, const BoardTable& boards,
                          RejectionHints* hints);

// Ends a search that will not be finished.
void HintSearchEnd(HintSearch* search);

// An accepted image cut short: a block that reaches past its end (or whose
// header does), or catalogue blocks missing after the last one found with
// nothing after the blocks found. Needs no read: the inspection holds it all.
// Sets `inspection->hints` to that one HINT_TRUNCATED hint, or to none.
struct ImageInspection;
void FindCutShortHints(ImageInspection* inspection);

// "byte_swapped", "word_reversed", "shifted", "head_missing",
// "no_bootloader_block", "truncated", "unknown_variant", "blank".
const char* HintKindName(HintKind kind);

// The normalize option that mends it: "--swap16", "--swap32", "--skip N";
// "" for FIX_NONE.
void HintFixOption(const RejectionHint& hint, char* out, size_t outLen);

// The one hint with a fix, or nullptr when none or more than one has one.
const RejectionHint* SoleFix(const RejectionHints& hints);
