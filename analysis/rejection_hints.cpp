#include "rejection_hints.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "block_header.h"
#include "block_layout.h"
#include "inspection.h"
#include "word_search.h"

namespace {

constexpr uint32_t Swap16(uint32_t word)
{
    return ((word & 0xFF00FF00u) >> 8) | ((word & 0x00FF00FFu) << 8);
}

constexpr uint32_t Reverse32(uint32_t word)
{
    return (word >> 24) | ((word >> 8) & 0x0000FF00u) | ((word << 8) & 0x00FF0000u) | (word << 24);
}

// The two identifiers in each order the hints look for.
enum Pattern {
    BOOT_PLAIN,
    MAIN_PLAIN,
    BOOT_SWAPPED,
    MAIN_SWAPPED,
    BOOT_REVERSED,
    MAIN_REVERSED,
    PATTERN_COUNT
};

constexpr uint32_t PATTERNS[PATTERN_COUNT] = {
    BOOTLOADER_ID,
    MAINCODE_ID,
    Swap16(BOOTLOADER_ID),
    Swap16(MAINCODE_ID),
    Reverse32(BOOTLOADER_ID),
    Reverse32(MAINCODE_ID),
};

constexpr uint64_t NONE = UINT64_MAX;

// The plain words come first in PATTERNS: the scans off the boundaries look
// for those two only.
constexpr size_t PLAIN_COUNT = 2;
static_assert(BOOT_PLAIN == 0 && MAIN_PLAIN == 1, "the plain words lead PATTERNS");

static_assert(PATTERN_COUNT == HINT_PATTERN_COUNT, "a sighting per pattern");

using Sightings = HintSightings;

// A word scan examines the words before its examined end, which leaves out
// the last whole word of the size it is given. The hints want every whole
// word, so each scan is given one word more than the bytes from its
// remainder on; it then examines up to the last whole word there.
uint64_t ScanSizeFor(uint64_t size, uint32_t remainder)
{
    return size < remainder ? 0 : size - remainder + WORD_LEN;
}

void EndScans(HintSearch* search, uint32_t begun)
{
    for (uint32_t r = 0; r < begun; ++r) {
        WordScanEnd(&search->scans[r]);
    }
}

// Of two offsets, either of which may be NONE, the earlier and the later one.
uint64_t Earlier(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

uint64_t Later(uint64_t a, uint64_t b)
{
    if (a == NONE) {
        return b;
    }
    return b == NONE || a > b ? a : b;
}

void RecordWord(Sightings* seen, uint32_t word, uint64_t start)
{
    const uint64_t remainder = start % WORD_LEN;
    for (int p = 0; p < PATTERN_COUNT; ++p) {
        if (word != PATTERNS[p]) {
            continue;
        }
        if (remainder == 0) {
            seen->aligned[p] = Later(seen->aligned[p], start);
        } else if (p == BOOT_PLAIN) {
            seen->firstBootAt[remainder] = Earlier(seen->firstBootAt[remainder], start);
        } else if (p == MAIN_PLAIN) {
            seen->mainAt[remainder] = true;
            seen->lastMainAt[remainder] = Later(seen->lastMainAt[remainder], start);
        }
    }
}

// Word-wise AND and OR of the piece, a block at a time, until neither "all
// 0xFF" nor "all 0x00" can still hold: on most data that is the first block.
void SeeBlank(Sightings* seen, const uint8_t* data, size_t length)
{
    constexpr size_t BLOCK = 256;
    constexpr uint64_t ALL = ~uint64_t{0};
    uint64_t all = seen->allErased ? ALL : 0;
    uint64_t any = seen->allZero ? 0 : ALL;
    size_t i = 0;
    for (; length - i >= BLOCK && (all == ALL || any == 0); i += BLOCK) {
        for (size_t k = 0; k < BLOCK; k += sizeof(uint64_t)) {
            uint64_t eight = 0;
            std::memcpy(&eight, data + i + k, sizeof eight);
            all &= eight;
            any |= eight;
        }
    }
    uint8_t allBytes = all == ALL ? 0xFF : 0x00;
    uint8_t anyBytes = any == 0 ? 0x00 : 0xFF;
    for (; i < length && (allBytes == 0xFF || anyBytes == 0x00); ++i) {
        allBytes &= data[i];
        anyBytes |= data[i];
    }
    seen->allErased = allBytes == 0xFF;
    seen->allZero = anyBytes == 0x00;
}

// The words that start in `tail` (the bytes just before `offset`) and end in
// `data` (the bytes from it), byte by byte.
void SeeStraddling(Sightings* seen, const uint8_t* tail, size_t tailLength, const uint8_t* data,
                   size_t length, uint64_t offset)
{
    for (size_t t = 0; t < tailLength; ++t) {
        const size_t fromTail = tailLength - t;
        if (WORD_LEN - fromTail > length) {
            continue;
        }
        uint32_t word = 0;
        for (size_t k = 0; k < WORD_LEN; ++k) {
            const uint8_t byte = k < fromTail ? tail[t + k] : data[k - fromTail];
            word = (word << 8) | byte;
        }
        RecordWord(seen, word, offset - fromTail);
    }
}

// The last WORD_LEN - 1 bytes seen so far, for the next piece's straddling words.
void KeepTail(HintSearch* search, const uint8_t* data, size_t length)
{
    constexpr size_t KEEP = WORD_LEN - 1;
    if (length >= KEEP) {
        std::memcpy(search->tail, data + length - KEEP, KEEP);
        search->tailLength = KEEP;
        return;
    }
    const size_t kept = search->tailLength + length > KEEP ? KEEP - length : search->tailLength;
    std::memmove(search->tail, search->tail + search->tailLength - kept, kept);
    std::memcpy(search->tail + kept, data, length);
    search->tailLength = kept + length;
}

// The first WORD_LEN - 1 bytes of the stretch, for the words across its start.
void KeepHead(HintSearch* search, const uint8_t* data, size_t length)
{
    constexpr size_t KEEP = WORD_LEN - 1;
    const size_t more = KEEP - search->headLength < length ? KEEP - search->headLength : length;
    std::memcpy(search->head + search->headLength, data, more);
    search->headLength += more;
}

// Where in a piece at `offset` the first word at `remainder` starts.
size_t FirstAtRemainder(uint64_t offset, uint32_t remainder)
{
    return static_cast<size_t>((remainder + WORD_LEN - offset % WORD_LEN) % WORD_LEN);
}

// The first bootloader word at `remainder` in the piece, which holds one:
// rare, so looked for word by word.
void FindFirstBoot(Sightings* seen, const uint8_t* data, size_t length, uint64_t offset,
                   uint32_t remainder)
{
    for (size_t i = FirstAtRemainder(offset, remainder); i + WORD_LEN <= length; i += WORD_LEN) {
        const uint32_t word = (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) |
                              (uint32_t{data[i + 2]} << 8) | uint32_t{data[i + 3]};
        if (word == BOOTLOADER_ID) {
            seen->firstBootAt[remainder] = Earlier(seen->firstBootAt[remainder], offset + i);
            return;
        }
    }
}

// The words at `remainder` that lie whole in the piece, to that remainder's
// scan: it takes positions on 4-byte boundaries, so it is fed the bytes from
// the first such word on at that word's offset less the remainder, and its
// offsets are the words' offsets less the remainder.
void ScanRemainder(HintSearch* search, const uint8_t* data, size_t length, uint64_t offset,
                   uint32_t remainder)
{
    const size_t first = FirstAtRemainder(offset, remainder);
    if (first >= length) {
        return;
    }
    const uint64_t bootsBefore = search->results[remainder][BOOT_PLAIN].matches;
    WordScanFeed(search->scans[remainder], data + first, length - first,
                 offset + first - remainder);
    // The stretch's first bootloader word there; an earlier stretch's, if
    // any, is earlier still.
    if (remainder != 0 && bootsBefore == 0 && search->results[remainder][BOOT_PLAIN].matches > 0) {
        FindFirstBoot(&search->seen, data, length, offset, remainder);
    }
}

bool SeePiece(void* context, const uint8_t* data, size_t length, uint64_t offset)
{
    HintSearchFeed(static_cast<HintSearch*>(context), data, length, offset);
    return true;
}

// The scans' answers joined to what the straddling words gave. Their
// answers only grow, so this may be done again after more pieces.
void TakeScans(HintSearch* search)
{
    Sightings& seen = search->seen;
    for (int p = 0; p < PATTERN_COUNT; ++p) {
        const WordSearchResult& found = search->results[0][p];
        seen.aligned[p] = Later(seen.aligned[p], found.found ? found.offset : NONE);
    }
    for (uint32_t r = 1; r < WORD_LEN; ++r) {
        const WordSearchResult& main = search->results[r][MAIN_PLAIN];
        seen.mainAt[r] = seen.mainAt[r] || main.matches > 0;
        // The remainder's scan counts offsets less the remainder.
        seen.lastMainAt[r] = Later(seen.lastMainAt[r], main.found ? main.offset + r : NONE);
    }
}

void Add(RejectionHints* hints, HintKind kind, HintFix fix, uint64_t skip, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

void Add(RejectionHints* hints, HintKind kind, HintFix fix, uint64_t skip, const char* format, ...)
{
    RejectionHint& hint = hints->items[hints->count++];
    hint.kind = kind;
    hint.fix = fix;
    hint.skip = skip;
    va_list args;
    va_start(args, format);
    std::vsnprintf(hint.detail, sizeof hint.detail, format, args);
    va_end(args);
}

// "00 E3 10 00": a word's bytes in file order.
void WordBytes(uint32_t word, char* out, size_t outLen)
{
    std::snprintf(out, outLen, "%02X %02X %02X %02X", static_cast<unsigned>(word >> 24),
                  static_cast<unsigned>((word >> 16) & 0xFFu),
                  static_cast<unsigned>((word >> 8) & 0xFFu), static_cast<unsigned>(word & 0xFFu));
}

void AddReordered(const Sightings& seen, Pattern boot, Pattern main, HintKind kind, HintFix fix,
                  const char* how, RejectionHints* hints)
{
    if (seen.aligned[boot] == NONE || seen.aligned[main] == NONE) {
        return;
    }
    char bootBytes[16];
    char mainBytes[16];
    WordBytes(PATTERNS[boot], bootBytes, sizeof bootBytes);
    WordBytes(PATTERNS[main], mainBytes, sizeof mainBytes);
    Add(hints, kind, fix, 0,
        "the bootloader word 0x%08" PRIX32 " stands as %s at 0x%08" PRIX64
        " and the main-code word 0x%08" PRIX32 " as %s at 0x%08" PRIX64 ": %s",
        BOOTLOADER_ID, bootBytes, seen.aligned[boot], MAINCODE_ID, mainBytes, seen.aligned[main],
        how);
}

void AddShifted(const Sightings& seen, RejectionHints* hints)
{
    uint64_t first = NONE;
    for (uint32_t r = 1; r < WORD_LEN; ++r) {
        if (seen.mainAt[r] && seen.firstBootAt[r] < first) {
            first = seen.firstBootAt[r];
        }
    }
    if (first == NONE) {
        return;
    }
    Add(hints, HINT_SHIFTED, FIX_SKIP, first,
        "the bootloader word 0x%08" PRIX32 " stands at offset %" PRIu64 " (0x%08" PRIX64
        "), off the 4-byte boundaries, and the main-code word 0x%08" PRIX32 " with it: %" PRIu64
        " bytes stand in front of the image",
        BOOTLOADER_ID, first, first, MAINCODE_ID, first);
}

// The main-code word off the boundaries and no bootloader word anywhere: the
// dump lost its first bytes, the bootloader's word with them, and they cannot
// be put back (a shift needs the bootloader word to skip to). Only when no
// other order of the bytes explains the words (a reversed word holds the
// main-code word's bytes one off a boundary).
void AddHeadMissing(const Sightings& seen, RejectionHints* hints)
{
    bool bootloader = seen.aligned[BOOT_PLAIN] != NONE;
    for (uint32_t r = 1; r < WORD_LEN; ++r) {
        bootloader = bootloader || seen.firstBootAt[r] != NONE;
    }
    if (bootloader || hints->count > 0) {
        return;
    }
    for (uint32_t r = 1; r < WORD_LEN; ++r) {
        if (!seen.mainAt[r]) {
            continue;
        }
        const uint32_t missing = WORD_LEN - r;
        char lost[48];
        if (missing == 1) {
            std::snprintf(lost, sizeof lost, "the dump's first byte is missing");
        } else {
            std::snprintf(lost, sizeof lost, "the dump's first %" PRIu32 " bytes are missing",
                          missing);
        }
        Add(hints, HINT_HEAD_MISSING, FIX_NONE, 0,
            "the main-code word 0x%08" PRIX32 " stands at 0x%08" PRIX64
            ", off the 4-byte boundaries, and no bootloader word with it: %s (the read started "
            "late?); normalize cannot invent them",
            MAINCODE_ID, seen.lastMainAt[r], lost);
        return;
    }
}

// "0x00 (ALI-3329B), 0x42 (ALI-3329B DVR CI), ..."
void KnownVariants(const BoardTable& boards, char* out, size_t outLen)
{
    size_t used = 0;
    out[0] = '\0';
    for (int b = 0; b < boards.count && used < outLen; ++b) {
        const int n = std::snprintf(out + used, outLen - used, "%s0x%02X (%s)", b > 0 ? ", " : "",
                                    static_cast<unsigned>(boards.boards[b].variantByte),
                                    boards.boards[b].text);
        if (n < 0) {
            return;
        }
        used += static_cast<size_t>(n);
    }
}

// From the main-code header in the image's own order: cut short, an unknown
// variant, or a known one without a bootloader block. False on a read error.
bool AddFromMainCode(ImageFile* file, const BoardTable& boards, const Sightings& seen,
                     RejectionHints* hints)
{
    const uint64_t main = seen.aligned[MAIN_PLAIN];
    if (main == NONE) {
        return true;
    }
    BlockHeaderBytes header;
    if (!FetchBlockHeader(file, main, &header)) {
        return false;
    }
    uint8_t variant = 0;
    if (!HeaderVariant(header, &variant)) {
        Add(hints, HINT_TRUNCATED, FIX_NONE, 0,
            "the image ends at byte %" PRIu64 ", inside the main-code header at 0x%08" PRIX64
            " before its variant byte: the dump looks cut short",
            file->size, main);
        return true;
    }
    const BoardInfo* board = BoardForVariant(boards, variant);
    if (board == nullptr) {
        char known[160];
        KnownVariants(boards, known, sizeof known);
        Add(hints, HINT_UNKNOWN_VARIANT, FIX_NONE, 0,
            "the main-code header at 0x%08" PRIX64 " has the variant byte 0x%02X; the known ones "
            "are %s",
            main, static_cast<unsigned>(variant), known);
    } else if (seen.aligned[BOOT_PLAIN] == NONE) {
        Add(hints, HINT_NO_BOOTLOADER_BLOCK, FIX_NONE, 0,
            "no bootloader word, but a main-code block of the %s at 0x%08" PRIX64
            ": the file looks like firmware without its bootloader block (an update file, or "
            "a read of the main-code area only)",
            board->text, main);
    }
    return true;
}

}  // namespace

bool HintSearchBegin(HintSearch* search, uint64_t size, uint64_t from)
{
    std::memset(search, 0, sizeof *search);
    search->size = size;
    search->from = from;
    search->through = from;
    Sightings& seen = search->seen;
    seen.allErased = true;
    seen.allZero = true;
    for (uint64_t& at : seen.aligned) {
        at = NONE;
    }
    for (uint64_t& at : seen.firstBootAt) {
        at = NONE;
    }
    for (uint64_t& at : seen.lastMainAt) {
        at = NONE;
    }
    for (uint32_t r = 0; r < WORD_LEN; ++r) {
        const size_t count = r == 0 ? size_t{PATTERN_COUNT} : PLAIN_COUNT;
        if (!WordScanBegin(&search->scans[r], PATTERNS, count, ScanSizeFor(size, r),
                           search->results[r])) {
            EndScans(search, r);
            return false;
        }
    }
    return true;
}

// Each piece: the blank test while it can still hold, the words across the
// seam with the previous piece, then each remainder's scan. The few words
// that straddle two pieces are looked at byte by byte.
void HintSearchFeed(HintSearch* search, const uint8_t* data, size_t length, uint64_t offset)
{
    if (search->seen.allErased || search->seen.allZero) {
        SeeBlank(&search->seen, data, length);
    }
    SeeStraddling(&search->seen, search->tail, search->tailLength, data, length, offset);
    for (uint32_t r = 0; r < WORD_LEN; ++r) {
        ScanRemainder(search, data, length, offset, r);
    }
    KeepHead(search, data, length);
    KeepTail(search, data, length);
    search->through = offset + length;
}

void HintSearchJoin(HintSearch* first, HintSearch* second)
{
    TakeScans(first);
    TakeScans(second);
    Sightings& seen = first->seen;
    const Sightings& more = second->seen;
    seen.allErased = seen.allErased && more.allErased;
    seen.allZero = seen.allZero && more.allZero;
    for (int p = 0; p < PATTERN_COUNT; ++p) {
        seen.aligned[p] = Later(seen.aligned[p], more.aligned[p]);
    }
    for (uint32_t r = 1; r < WORD_LEN; ++r) {
        seen.firstBootAt[r] = Earlier(seen.firstBootAt[r], more.firstBootAt[r]);
        seen.mainAt[r] = seen.mainAt[r] || more.mainAt[r];
        seen.lastMainAt[r] = Later(seen.lastMainAt[r], more.lastMainAt[r]);
    }
    SeeStraddling(&seen, first->tail, first->tailLength, second->head, second->headLength,
                  second->from);
    KeepTail(first, second->tail, second->tailLength);
    if (first->headLength < WORD_LEN - 1) {
        KeepHead(first, second->head, second->headLength);
    }
    first->through = second->through;
    HintSearchEnd(second);
}

void HintSearchEnd(HintSearch* search)
{
    EndScans(search, WORD_LEN);
}

IoResult HintSearchFinish(HintSearch* search, ImageFile* file, const BoardTable& boards,
                          RejectionHints* hints)
{
    std::memset(hints, 0, sizeof *hints);
    PieceRead read = PIECE_WHOLE;
    if (search->through < file->size) {
        read =
            ImageReadRange(file, search->through, file->size - search->through, SeePiece, search);
    }
    TakeScans(search);
    HintSearchEnd(search);
    const Sightings& seen = search->seen;
    if (read != PIECE_WHOLE) {
        return IO_ERROR;
    }
    if (file->size > 0 && (seen.allErased || seen.allZero)) {
        Add(hints, HINT_BLANK, FIX_NONE, 0, "every byte is 0x%s: %s", seen.allErased ? "FF" : "00",
            seen.allErased ? "erased or unread flash" : "nothing was read");
        return IO_OK;
    }
    AddReordered(seen, BOOT_SWAPPED, MAIN_SWAPPED, HINT_BYTE_SWAPPED, FIX_SWAP16,
                 "the two bytes of each 16-bit half are exchanged", hints);
    AddReordered(seen, BOOT_REVERSED, MAIN_REVERSED, HINT_WORD_REVERSED, FIX_SWAP32,
                 "the four bytes of each 32-bit word are reversed", hints);
    AddShifted(seen, hints);
    AddHeadMissing(seen, hints);
    if (!AddFromMainCode(file, boards, seen, hints)) {
        std::memset(hints, 0, sizeof *hints);
        return IO_ERROR;
    }
    return IO_OK;
}

IoResult FindRejectionHints(ImageFile* file, const BoardTable& boards, RejectionHints* hints)
{
    HintSearch search;
    if (!HintSearchBegin(&search, file->size, 0)) {
        std::memset(hints, 0, sizeof *hints);
        file->error = IMAGE_OUT_OF_MEMORY;
        return IO_ERROR;
    }
    return HintSearchFinish(&search, file, boards, hints);
}

void FindCutShortHints(ImageInspection* inspection)
{
    std::memset(&inspection->hints, 0, sizeof inspection->hints);
    if (inspection->status != IMAGE_ACCEPTED) {
        return;
    }
    const uint64_t size = inspection->size;
    const InspectedBlock* inside = nullptr;    // the first found block the end cuts
    const InspectedBlock* furthest = nullptr;  // the found block that ends last
    uint64_t blocksEnd = 0;
    int lastFound = -1;
    for (int i = 0; i < inspection->blockCount; ++i) {
        const InspectedBlock& block = inspection->blocks[i];
        if (!block.found) {
            continue;
        }
        lastFound = i;
        // A header cut by the end has no extent: the block reaches the end at least.
        const uint64_t end =
            block.extentReadable ? block.offset + static_cast<uint64_t>(block.extent) : size + 1;
        if (end > size && inside == nullptr) {
            inside = &block;
        }
        if (furthest == nullptr || end > blocksEnd) {
            furthest = &block;
            blocksEnd = end;
        }
    }
    const int missing = inspection->blockCount - 1 - lastFound;
    if (inside == nullptr && (missing == 0 || blocksEnd < size)) {
        return;
    }
    char where[BLOCK_FILE_NAME_LEN + 32];
    if (inside != nullptr) {
        std::snprintf(where, sizeof where, "inside %s%s",
                      inside->extentReadable ? "" : "the header of ", inside->name);
    } else {
        std::snprintf(where, sizeof where, "right after %s", furthest->name);
    }
    char lost[48] = "";
    if (missing > 0) {
        std::snprintf(lost, sizeof lost, "; %d of %d blocks missing", missing,
                      inspection->blockCount);
    }
    Add(&inspection->hints, HINT_TRUNCATED, FIX_NONE, 0,
        "the dump ends at 0x%08" PRIX64 ", %s%s: the read stopped early?", size, where, lost);
}

const char* HintKindName(HintKind kind)
{
    switch (kind) {
    case HINT_BYTE_SWAPPED:
        return "byte_swapped";
    case HINT_WORD_REVERSED:
        return "word_reversed";
    case HINT_SHIFTED:
        return "shifted";
    case HINT_HEAD_MISSING:
        return "head_missing";
    case HINT_NO_BOOTLOADER_BLOCK:
        return "no_bootloader_block";
    case HINT_TRUNCATED:
        return "truncated";
    case HINT_UNKNOWN_VARIANT:
        return "unknown_variant";
    case HINT_BLANK:
        return "blank";
    case HINT_KIND_COUNT:
        break;
    }
    return "unknown";
}

void HintFixOption(const RejectionHint& hint, char* out, size_t outLen)
{
    switch (hint.fix) {
    case FIX_SWAP16:
        std::snprintf(out, outLen, "--swap16");
        return;
    case FIX_SWAP32:
        std::snprintf(out, outLen, "--swap32");
        return;
    case FIX_SKIP:
        std::snprintf(out, outLen, "--skip %" PRIu64, hint.skip);
        return;
    case FIX_NONE:
        break;
    }
    if (outLen > 0) {
        out[0] = '\0';
    }
}

const RejectionHint* SoleFix(const RejectionHints& hints)
{
    const RejectionHint* sole = nullptr;
    for (int i = 0; i < hints.count; ++i) {
        if (hints.items[i].fix == FIX_NONE) {
            continue;
        }
        if (sole != nullptr) {
            return nullptr;
        }
        sole = &hints.items[i];
    }
    return sole;
}
