/*
 * Lays out and fills a synthetic flash image for one board. PlanSampleImage divides the size into
 * 64 units and gives each catalogue position a slot by UnitsOf, with a header extent of three
 * quarters of that slot. It marks omitted blocks and then applies extent overrides.
 * BuildSampleImage plans twice, with and without the overrides. It starts from erased 0xFF bytes
 * or FillRandom, then writes each present block's header and pattern body, then the optional
 * duplicate header, and truncates last.
 */
#include "sample_image.h"

#include <cstring>

namespace {

// The flash in 64ths: the bootloader takes 2, the main code 28, the other
// blocks share 32 by the weights below (so their sizes differ, as on a real
// flash), and the last 2 stay erased (0xFF) for the duplicate header.
constexpr uint64_t SHARE_UNITS = 64;
// 2 + 28 + 32 = 62 units are handed out, leaving units 62 and 63. With the 4 MiB default, one unit
// is 65536 bytes.
constexpr uint64_t BOOTLOADER_UNITS = 2;
constexpr uint64_t MAINCODE_UNITS = 28;
constexpr uint64_t OTHER_UNITS = 32;
// The weights apply by position from index 2 and cycle, so a catalogue longer than eight blocks
// reuses them from the start.
constexpr uint64_t OTHER_WEIGHTS[] = {1, 6, 3, 3, 2, 1};
constexpr size_t WEIGHT_COUNT = sizeof OTHER_WEIGHTS / sizeof OTHER_WEIGHTS[0];

struct Stamp {
    const char* version;
    const char* date;
};

// By catalogue position, repeated for longer catalogues.
constexpr Stamp STAMPS[] = {
    {"V1.02.05", "2023-11-02"}, {"V2.13.07", "2024-03-18"}, {"V1.00.03", "2022-06-30"},
    {"V3.4.1", "2024-01-09"},   {"V1.1.0", "2023-08-21"},   {"V1.0.2", "2023-08-21"},
    {"DB 7.2", "2024-02-27"},   {"USR 1.0", "2021-12-01"},
};
constexpr size_t STAMP_COUNT = sizeof STAMPS / sizeof STAMPS[0];

constexpr uint32_t HEADER_FORMAT_WORD = 0x00000001u;  // the uninterpreted word at offset 4

// Units of the flash for catalogue position `index` of `count` blocks.
uint64_t UnitsOf(int index, int count)
{
    if (index == 0) {
        return BOOTLOADER_UNITS;
    }
    if (index == 1) {
        return MAINCODE_UNITS;
    }
    // With only two blocks this sum stays 0, but then only indexes 0 and 1 are asked for, so the
    // division below never meets a zero total.
    uint64_t total = 0;
    for (int i = 2; i < count; ++i) {
        total += OTHER_WEIGHTS[static_cast<size_t>(i - 2) % WEIGHT_COUNT];
    }
    // With 8 blocks the weights sum to 16, and index 3 (weight 6) gets 32*6/16 = 12 units. With 5
    // blocks the sum is 10 and integer division gives 3, 19 and 9 units (31 in all), so the unused
    // remainder stays as erased flash.
    return OTHER_UNITS * OTHER_WEIGHTS[static_cast<size_t>(index - 2) % WEIGHT_COUNT] / total;
}

// Deterministic random bytes (xorshift64*), then every aligned word that
// happens to be an identifier of the board is changed, so that only the
// headers written afterwards are found.
void FillRandom(const SampleOptions& options, uint8_t* base)
{
    uint64_t state = 0x9E3779B97F4A7C15u;
    // A fixed seed gives the same bytes for the same size on every call. The 8-byte steps end
    // exactly at the image end because the size is a multiple of 1024.
    for (uint64_t at = 0; at < options.size; at += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t word = state * 0x2545F4914F6CDD1Du;
        std::memcpy(base + at, &word, sizeof word);
    }
    const int count = BoardBlockCount(*options.board);
    for (uint64_t at = 0; at + WORD_LEN <= options.size; at += WORD_LEN) {
        // Words are read big-endian, the order PutBigEndian writes ids in. Flipping the top bit of
        // the first byte makes the word differ from the id it matched.
        const uint32_t word = (uint32_t{base[at]} << 24) | (uint32_t{base[at + 1]} << 16) |
                              (uint32_t{base[at + 2]} << 8) | base[at + 3];
        for (int i = 0; i < count; ++i) {
            if (word == options.board->blocks[i].id) {
                base[at] ^= 0x80;
            }
        }
    }
}

// The byte written at the main code's variant field.
int VariantByteOf(const SampleOptions& options)
{
    return options.variantByte >= 0 ? options.variantByte : options.board->variantByte;
}

void PutBigEndian(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

void PutText(uint8_t* field, const char* text)
{
    const size_t n = std::strlen(text);
    // The text is cut to STAMP_TEXT_LEN and no terminator is written here. Any NUL padding comes
    // from BuildSampleImage zeroing the header first.
    std::memcpy(field, text, n < STAMP_TEXT_LEN ? n : STAMP_TEXT_LEN);
}

bool IsOmitted(const SampleOptions& options, int index)
{
    for (int i = 0; i < options.omitCount && i < SAMPLE_MAX_CHANGES; ++i) {
        if (options.omit[i] == index) {
            return true;
        }
    }
    return false;
}

void WriteHeader(uint8_t* p, const SampleBlock& block, int variantByte)
{
    PutBigEndian(p + ID_FIELD, block.id);
    PutBigEndian(p + 4, HEADER_FORMAT_WORD);
    PutBigEndian(p + EXTENT_FIELD, block.extent);
    // Only the main-code header (catalogue index 1) is passed a variant byte; the other headers
    // get -1 and keep the zero already there.
    if (variantByte >= 0) {
        p[VARIANT_FIELD] = static_cast<uint8_t>(variantByte);
    }
    PutText(p + VERSION_FIELD, block.version);
    PutText(p + DATE_FIELD, block.date);
}

}  // namespace

SampleOptions DefaultSampleOptionsFor(const BoardInfo& board)
{
    SampleOptions options;
    // memset zeroes every field and array, so omitCount and extentCount start at 0 and randomFill
    // starts false; the sentinels are set next.
    std::memset(&options, 0, sizeof options);
    options.board = &board;
    options.size = SAMPLE_DEFAULT_SIZE;
    options.duplicate = -1;
    options.variantByte = -1;
    options.truncateAt = SAMPLE_NO_TRUNCATION;
    return options;
}

SampleOptions DefaultSampleOptions(BoardModel model)
{
    const BoardInfo* board = BoardForModel(model);
    SampleOptions options =
        DefaultSampleOptionsFor(board != nullptr ? *board : KnownBoards().boards[0]);
    // The fallback row only lets the defaults be built. The board is then set to the lookup
    // result, so an unknown model leaves it null and PlanSampleImage returns 0.
    options.board = board;
    return options;
}

int PlanSampleImage(const SampleOptions& options, SampleBlock* blocks)
{
    const int count = options.board != nullptr ? BoardBlockCount(*options.board) : 0;
    // The 4 GiB cap keeps every offset and every three-quarter slot within 32 bits. A duplicate of
    // -1 passes this check.
    if (count < 2 || options.size < uint64_t{8} * 1024 || options.size % 1024 != 0 ||
        options.size > (uint64_t{1} << 32) || options.omitCount < 0 ||
        options.omitCount > SAMPLE_MAX_CHANGES || options.extentCount < 0 ||
        options.extentCount > SAMPLE_MAX_CHANGES || options.duplicate >= count ||
        options.variantByte > 255) {
        return 0;
    }
    // With the 4 MiB default, the bootloader sits at 0 with extent 98304. The main code starts at
    // 0x20000 with a slot of 1835008 bytes and extent 1376256.
    const uint64_t unit = options.size / SHARE_UNITS;
    uint64_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const CatalogueEntry& entry = options.board->blocks[i];
        const uint64_t slot = unit * UnitsOf(i, count);
        const Stamp stamp = STAMPS[static_cast<size_t>(i) % STAMP_COUNT];
        // Three quarters of the slot used, 16-byte aligned; erased flash after it.
        blocks[i] = SampleBlock{entry.name,
                                entry.id,
                                offset,
                                static_cast<uint32_t>((slot * 3 / 4) & ~uint64_t{15}),
                                stamp.version,
                                stamp.date,
                                !IsOmitted(options, i)};
        offset += slot;
    }
    // Overrides are applied after placement, so they change only the header extent, never an
    // offset. A later override for the same index wins.
    for (int i = 0; i < options.extentCount; ++i) {
        const SampleExtentOverride& o = options.extents[i];
        if (o.index < 0 || o.index >= count) {
            return 0;
        }
        blocks[o.index].extent = o.extent;
    }
    return count;
}

uint64_t SampleDuplicateOffset(const SampleOptions& options)
{
    // For 4194304 bytes this gives 4194304 - 2*65536 = 4063232, the start of the two units
    // PlanSampleImage never assigns.
    return options.size - 2 * (options.size / SHARE_UNITS);
}

bool BuildSampleImage(const SampleOptions& options, std::vector<uint8_t>* image)
{
    image->clear();
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    const int count = PlanSampleImage(options, blocks);
    if (count == 0) {
        return false;
    }
    // Bodies keep their planned length even when a header's extent is
    // overridden: a bogus extent does not move the data.
    SampleBlock planned[SAMPLE_MAX_BLOCKS];
    // The second plan, without overrides, gives each body its original length.
    SampleOptions plain = options;
    plain.extentCount = 0;
    PlanSampleImage(plain, planned);

    // 0xFF is erased flash; it stays in every gap, in omitted slots and after each body.
    image->assign(static_cast<size_t>(options.size), 0xFF);
    uint8_t* base = image->data();
    if (options.randomFill) {
        FillRandom(options, base);
    }
    for (int i = 0; i < count; ++i) {
        const SampleBlock& b = blocks[i];
        if (!b.present) {
            continue;
        }
        const uint64_t bodyEnd = b.offset + planned[i].extent;

        uint8_t* p = base + b.offset;
        // Zeroing the header first leaves every field that WriteHeader does not set at 0,
        // including the bytes after short version and date texts.
        std::memset(p, 0, BLOCK_HEADER_LEN);
        const int variant = i == 1 ? VariantByteOf(options) : -1;
        WriteHeader(p, b, variant);
        // With randomFill the loop never runs, so the body keeps its random bytes and only the
        // header is written.
        for (uint64_t at = b.offset + BLOCK_HEADER_LEN; !options.randomFill && at < bodyEnd; ++at) {
            const uint64_t k = at - b.offset;
            // Low-entropy text-like pattern: compresses well, never 0x00..0x3F.
            base[at] = static_cast<uint8_t>(
                0x40 + ((k * 7 + static_cast<uint64_t>(i) * 13 + (k >> 8)) & 0x3F));
        }
    }
    // The duplicate is written only for a block that is present.
    if (options.duplicate >= 0 && blocks[options.duplicate].present) {
        const uint64_t at = SampleDuplicateOffset(options);
        std::memset(base + at, 0, BLOCK_HEADER_LEN);
        const int variant = options.duplicate == 1 ? VariantByteOf(options) : -1;
        SampleBlock copy = blocks[options.duplicate];
        copy.extent = BLOCK_HEADER_LEN;  // the copy is just a header
        copy.version = "copy";
        WriteHeader(base + at, copy, variant);
    }
    // The default SAMPLE_NO_TRUNCATION is never below the size. Truncating after all writes means
    // a cut can fall inside a header or the duplicate.
    if (options.truncateAt < image->size()) {
        image->resize(static_cast<size_t>(options.truncateAt));
    }
    return true;
}
