// What a rejected image looks like, beside why it is rejected: a dump read in
// the other byte order, a few bytes in front, cut short, erased, and so on.
// Each finding is a hint with a kind, a sentence and, where the bytes can be
// put right, the transform that mends it. Found by one more read of the
// image, made only for a rejected one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board_catalogue.h"
#include "image_file.h"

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
