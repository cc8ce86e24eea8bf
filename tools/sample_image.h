// Synthetic flash images of every board variant, for the tests, the fuzz
// seeds and the bundled samples. Nothing of a real firmware is in them: every
// payload byte is a pattern in 0x40..0x7F, which no identifier word starts with,
// so the only identifiers in an image are its block headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board_catalogue.h"

constexpr int SAMPLE_MAX_BLOCKS = CATALOGUE_MAX;
constexpr int SAMPLE_MAX_CHANGES = 8;
constexpr uint64_t SAMPLE_NO_TRUNCATION = UINT64_MAX;

// One placed block of a sample image.
struct SampleBlock {
    const char* name;
    BlockId id;
    uint64_t offset;
    uint32_t extent;  // as written in the header (after any override)
    const char* version;
    const char* date;
    bool present;  // false when omitted
};

struct SampleExtentOverride {
    int index;  // catalogue index
    uint32_t extent;
};

struct SampleOptions {
    const BoardInfo* board;  // a row of a board table
    uint64_t size;           // bytes; a multiple of 1024, at least 8 KiB
    int omitCount;
    int omit[SAMPLE_MAX_CHANGES];  // catalogue indexes left out
    int extentCount;
    SampleExtentOverride extents[SAMPLE_MAX_CHANGES];
    int duplicate;        // catalogue index whose header is copied again near
                          // the end (a later match), or -1
    int variantByte;      // 0..255 written at the main-code variant field, or
                          // -1 for the board's own
    uint64_t truncateAt;  // cut the image to this many bytes
    bool randomFill;      // every byte but the headers random, as compressed
                          // code and data look, instead of patterns and
                          // erased flash; no identifier word by chance
};

constexpr uint64_t SAMPLE_DEFAULT_SIZE = uint64_t{4} * 1024 * 1024;

// Defaults for a board: 4 MiB, nothing omitted or changed.
SampleOptions DefaultSampleOptionsFor(const BoardInfo& board);

// The same for a known board's model; the board is null for anything else,
// which makes no image.
SampleOptions DefaultSampleOptions(BoardModel model);

// Where each catalogue block goes. Returns the number of blocks (the board's
// catalogue size), or 0 when the options are unusable.
int PlanSampleImage(const SampleOptions& options, SampleBlock* blocks);

// Offset of the duplicate header, when options.duplicate asks for one.
uint64_t SampleDuplicateOffset(const SampleOptions& options);

// The image's bytes. False (and `image` empty) when the options are unusable.
bool BuildSampleImage(const SampleOptions& options, std::vector<uint8_t>* image);
