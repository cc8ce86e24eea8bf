// The map of an accepted image's flash: where each block lies, what fills the
// ranges no block covers, and which blocks overlap. Built from an inspection;
// the only bytes it reads are those of the gaps between the blocks.
#pragma once

#include <cstdint>

#include "board_catalogue.h"
#include "image_file.h"
#include "inspection.h"

enum FlashRegionKind {
    REGION_BLOCK,
    REGION_GAP,     // not covered by any block, bytes not looked at (PlanFlashMap only)
    REGION_ERASED,  // a gap whose every byte is 0xFF
    REGION_ZERO,    // a gap whose every byte is 0x00
    REGION_DATA,    // any other gap
    REGION_KIND_COUNT
};

struct FlashRegion {
    uint64_t start;
    uint64_t end;  // exclusive; equal to start for a block of extent 0
    FlashRegionKind kind;
    int block;  // index into the inspection's blocks for REGION_BLOCK; else -1
};

// Two blocks whose ranges share at least one byte.
struct FlashOverlap {
    int a;  // block indexes; `a` comes first in the order of the regions
    int b;
    uint64_t start;  // the shared bytes, end exclusive
    uint64_t end;
};

enum FlashMapStatus {
    FLASH_MAP_DONE,
    FLASH_MAP_NOT_ACCEPTED,   // the inspection did not accept the image: nothing to map
    FLASH_MAP_NOT_OPENED,     // `reason` holds the system's text
    FLASH_MAP_READ_ERROR,     // `reason` holds the system's text
    FLASH_MAP_IMAGE_CHANGED,  // the image is no longer the size that was inspected
};

// Every placed block and at most one gap before, between and after them.
constexpr int FLASH_MAP_MAX_REGIONS = 2 * CATALOGUE_MAX + 1;
constexpr int FLASH_MAP_MAX_OVERLAPS = CATALOGUE_MAX * (CATALOGUE_MAX - 1) / 2;

struct FlashMap {
    FlashMapStatus status;
    char reason[SYSTEM_ERROR_TEXT_LEN];
    uint64_t size;  // the inspected size
    // Blocks cover [offset, min(offset + extent, size)); gaps are the maximal
    // ranges no block covers. Sorted by start, then end, then block index
    // (so a block of extent 0 comes before a gap that starts where it lies).
    int regionCount;
    FlashRegion regions[FLASH_MAP_MAX_REGIONS];
    // Every intersecting pair once, ordered by a's then b's place among the regions.
    int overlapCount;
    FlashOverlap overlaps[FLASH_MAP_MAX_OVERLAPS];
    // Found blocks whose extent field lies past the image's end: no range.
    // Block indexes in catalogue order.
    int unplacedCount;
    int unplaced[CATALOGUE_MAX];
    // Bytes covered by at least one block, and the gaps' bytes by kind: the
    // four add up to `size` once the gaps are classified.
    uint64_t blockBytes;
    uint64_t erasedBytes;
    uint64_t zeroBytes;
    uint64_t dataBytes;
};

// The layout alone, from the inspection, without reading the image: gaps are
// REGION_GAP. FLASH_MAP_NOT_ACCEPTED (and nothing else) for an inspection that
// did not accept the image.
void PlanFlashMap(const ImageInspection& inspection, FlashMap* out);

// The layout, with every gap classified from its bytes, read from `path`
// (the image that was inspected). On any status but FLASH_MAP_DONE the map
// holds no regions.
void MapImage(const char* path, const ImageInspection& inspection, FlashMap* out);

// "block", "gap", "erased", "zero", "data".
const char* FlashRegionKindName(FlashRegionKind kind);

// A sentence for people: "the image changed while it was read", ...
const char* FlashMapStatusText(FlashMapStatus status);
