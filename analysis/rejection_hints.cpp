#include "rejection_hints.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "block_header.h"
#include "block_layout.h"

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

// What one pass over every byte saw.
struct Sightings {
    uint64_t position;                 // bytes seen so far
    uint32_t window;                   // the last four bytes, big-endian
    bool candidateLast[256];           // a pattern ends in this byte
    uint8_t lastBytes[PATTERN_COUNT];  // those bytes, each once
    int lastCount;
    bool allErased;
    bool allZero;
    // On 4-byte boundaries: the last word of each pattern, or NONE.
    uint64_t aligned[PATTERN_COUNT];
    // Off them, in the image's order, per remainder 1..3: the first bootloader
    // word and whether a main-code word stands at the same remainder.
    uint64_t firstBootAt[WORD_LEN];
    bool mainAt[WORD_LEN];
};

void BeginSightings(Sightings* seen)
{
    std::memset(seen, 0, sizeof *seen);
    seen->allErased = true;
    seen->allZero = true;
    for (uint32_t pattern : PATTERNS) {
        const auto last = static_cast<uint8_t>(pattern & 0xFFu);
        if (!seen->candidateLast[last]) {
            seen->candidateLast[last] = true;
            seen->lastBytes[seen->lastCount++] = last;
        }
    }
    for (uint64_t& at : seen->aligned) {
        at = NONE;
    }
    for (uint64_t& at : seen->firstBootAt) {
        at = NONE;
    }
}

void RecordWord(Sightings* seen, uint32_t word, uint64_t start)
{
    const uint64_t remainder = start % WORD_LEN;
    for (int p = 0; p < PATTERN_COUNT; ++p) {
        if (word != PATTERNS[p]) {
            continue;
        }
        if (remainder == 0) {
            seen->aligned[p] = start;
        } else if (p == BOOT_PLAIN && seen->firstBootAt[remainder] == NONE) {
            seen->firstBootAt[remainder] = start;
        } else if (p == MAIN_PLAIN) {
            seen->mainAt[remainder] = true;
        }
    }
}

constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t HIGHS = 0x8080808080808080u;

// Each byte a pattern ends in, repeated eight times.
struct LastByteMasks {
    int count;
    uint64_t repeated[PATTERN_COUNT];
};

// Whether any of the eight bytes of `bytes` is one a pattern ends in: the
// test for a zero byte of (bytes ^ that byte repeated), for each such byte.
bool AnyLastByte(const LastByteMasks& masks, uint64_t bytes)
{
    uint64_t found = 0;
    for (int k = 0; k < masks.count; ++k) {
        const uint64_t x = bytes ^ masks.repeated[k];
        found |= (x - ONES) & ~x & HIGHS;
    }
    return found != 0;
}

void SeeBlank(Sightings* seen, const uint8_t* data, size_t length)
{
    uint8_t all = 0xFF;
    uint8_t any = 0x00;
    for (size_t i = 0; i < length; ++i) {
        all &= data[i];
        any |= data[i];
    }
    seen->allErased = seen->allErased && all == 0xFF;
    seen->allZero = seen->allZero && any == 0x00;
}

// Byte by byte, the window through `data[from, to)`, each word that ends in
// a pattern's last byte recorded.
uint32_t SeeBytes(Sightings* seen, uint32_t window, const uint8_t* data, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        const uint8_t byte = data[i];
        window = (window << 8) | byte;
        const uint64_t end = seen->position + i + 1;
        if (end >= WORD_LEN && seen->candidateLast[byte]) {
            RecordWord(seen, window, end - WORD_LEN);
        }
    }
    return window;
}

bool SeePiece(void* context, const uint8_t* data, size_t length, uint64_t /*offset*/)
{
    Sightings* seen = static_cast<Sightings*>(context);
    if (seen->allErased || seen->allZero) {
        SeeBlank(seen, data, length);
    }
    LastByteMasks masks{seen->lastCount, {}};
    for (int k = 0; k < masks.count; ++k) {
        masks.repeated[k] = ONES * seen->lastBytes[k];
    }
    constexpr size_t STEP = sizeof(uint64_t);
    uint32_t window = seen->window;
    size_t i = 0;
    for (; length - i >= STEP; i += STEP) {
        uint64_t eight = 0;
        std::memcpy(&eight, data + i, STEP);
        if (AnyLastByte(masks, eight)) {
            window = SeeBytes(seen, window, data, i, i + STEP);
        } else {
            // No word ends among them; the window becomes their last four.
            window = (uint32_t{data[i + 4]} << 24) | (uint32_t{data[i + 5]} << 16) |
                     (uint32_t{data[i + 6]} << 8) | uint32_t{data[i + 7]};
        }
    }
    seen->window = SeeBytes(seen, window, data, i, length);
    seen->position += length;
    return true;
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

IoResult FindRejectionHints(ImageFile* file, const BoardTable& boards, RejectionHints* hints)
{
    std::memset(hints, 0, sizeof *hints);
    Sightings seen;
    BeginSightings(&seen);
    if (ImageReadRange(file, 0, file->size, SeePiece, &seen) != PIECE_WHOLE) {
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
    if (!AddFromMainCode(file, boards, seen, hints)) {
        std::memset(hints, 0, sizeof *hints);
        return IO_ERROR;
    }
    return IO_OK;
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
