#include "flash_map.h"

#include <cstring>

namespace {

// Regions in map order: start, then end, then block index. A gap never
// shares both with a block (it is not empty and no block covers it).
bool Before(const FlashRegion& x, const FlashRegion& y)
{
    if (x.start != y.start) {
        return x.start < y.start;
    }
    if (x.end != y.end) {
        return x.end < y.end;
    }
    return x.block < y.block;
}

// At most FLASH_MAP_MAX_REGIONS regions (every block and a gap before each,
// and one after): insertion sort keeps it plain and stable.
void SortRegions(FlashRegion* regions, int count)
{
    for (int i = 1; i < count; ++i) {
        const FlashRegion r = regions[i];
        int j = i;
        while (j > 0 && Before(r, regions[j - 1])) {
            regions[j] = regions[j - 1];
            --j;
        }
        regions[j] = r;
    }
}

void Clear(FlashMap* out, FlashMapStatus status)
{
    const uint64_t size = out->size;
    std::memset(out, 0, sizeof *out);
    out->status = status;
    out->size = size;
}

void Fail(FlashMap* out, FlashMapStatus status, int error)
{
    Clear(out, status);
    if (status == FLASH_MAP_NOT_OPENED || status == FLASH_MAP_READ_ERROR) {
        SystemErrorText(error, out->reason, sizeof out->reason);
    }
}

// Folds `length` bytes into the AND and OR of every byte seen so far.
void Fold(const uint8_t* bytes, size_t length, uint64_t* andAll, uint64_t* orAll)
{
    uint64_t a = *andAll;
    uint64_t o = *orAll;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        a &= word;
        o |= word;
    }
    for (; i < length; ++i) {
        a &= 0xFFFFFFFFFFFFFF00u | bytes[i];
        o |= bytes[i];
    }
    *andAll = a;
    *orAll = o;
}

// The AND and OR of a gap's bytes read so far.
struct GapBytes {
    uint64_t andAll;
    uint64_t orAll;
};

// A gap that is neither all 0xFF nor all 0x00 is data whatever follows.
bool KindUncertain(const GapBytes& seen)
{
    return seen.andAll == ~uint64_t{0} || seen.orAll == 0;
}

bool FoldPiece(void* context, const uint8_t* data, size_t length, uint64_t /*offset*/)
{
    GapBytes* seen = static_cast<GapBytes*>(context);
    // Steps small enough that a data gap stops soon after its first odd byte.
    constexpr size_t STEP = size_t{16} * 1024;
    for (size_t done = 0; done < length && KindUncertain(*seen); done += STEP) {
        Fold(data + done, length - done < STEP ? length - done : STEP, &seen->andAll, &seen->orAll);
    }
    return KindUncertain(*seen);
}

// Reads the gap from its start until its kind is certain.
PieceRead ClassifyGap(ImageFile* file, FlashRegion* gap)
{
    GapBytes seen{~uint64_t{0}, 0};
    const PieceRead read =
        ImageReadRange(file, gap->start, gap->end - gap->start, FoldPiece, &seen);
    if (read == PIECE_WHOLE) {
        gap->kind = seen.andAll == ~uint64_t{0} ? REGION_ERASED
                    : seen.orAll == 0           ? REGION_ZERO
                                                : REGION_DATA;
    }
    return read;
}

void CountGapBytes(const FlashRegion& gap, FlashMap* out)
{
    const uint64_t length = gap.end - gap.start;
    if (gap.kind == REGION_ERASED) {
        out->erasedBytes += length;
    }
    if (gap.kind == REGION_ZERO) {
        out->zeroBytes += length;
    }
    if (gap.kind == REGION_DATA) {
        out->dataBytes += length;
    }
}

// The placed blocks, in map order; found blocks whose extent cannot be read
// go to the unplaced list.
int PlaceBlocks(const ImageInspection& inspection, FlashMap* out, FlashRegion* blocks)
{
    const uint64_t size = inspection.size;
    int blockCount = 0;
    for (int i = 0; i < inspection.blockCount && i < CATALOGUE_MAX; ++i) {
        const InspectedBlock& b = inspection.blocks[i];
        if (!b.found) {
            continue;
        }
        if (!b.extentReadable) {
            out->unplaced[out->unplacedCount++] = i;
            continue;
        }
        // A found block's header lies inside the image, so offset < size; the
        // end is clamped without forming offset + extent.
        const uint64_t room = size > b.offset ? size - b.offset : 0;
        const uint64_t length = b.extent < room ? b.extent : room;
        blocks[blockCount++] = FlashRegion{b.offset, b.offset + length, REGION_BLOCK, i};
    }
    SortRegions(blocks, blockCount);
    return blockCount;
}

// Every pair of placed blocks that shares bytes.
void RecordOverlaps(const FlashRegion* blocks, int blockCount, FlashMap* out)
{
    for (int p = 0; p < blockCount; ++p) {
        for (int q = p + 1; q < blockCount; ++q) {
            // q starts at or after p: they share bytes when q starts before
            // both ends (an empty range shares none).
            const uint64_t end = blocks[p].end < blocks[q].end ? blocks[p].end : blocks[q].end;
            if (blocks[q].start < end) {
                out->overlaps[out->overlapCount++] =
                    FlashOverlap{blocks[p].block, blocks[q].block, blocks[q].start, end};
            }
        }
    }
}

// The blocks and the gaps between them: a sweep over the blocks that cover
// bytes; one of extent 0 covers nothing and so splits no gap.
void SweepGaps(const FlashRegion* blocks, int blockCount, uint64_t size, FlashMap* out)
{
    uint64_t covered = 0;  // everything below this is covered or already a gap
    for (int p = 0; p < blockCount; ++p) {
        out->regions[out->regionCount++] = blocks[p];
        const FlashRegion& b = blocks[p];
        if (b.start == b.end) {
            continue;
        }
        if (b.start > covered) {
            out->regions[out->regionCount++] = FlashRegion{covered, b.start, REGION_GAP, -1};
            covered = b.start;
        }
        if (b.end > covered) {
            out->blockBytes += b.end - covered;
            covered = b.end;
        }
    }
    if (covered < size) {
        out->regions[out->regionCount++] = FlashRegion{covered, size, REGION_GAP, -1};
    }
}

}  // namespace

void PlanFlashMap(const ImageInspection& inspection, FlashMap* out)
{
    out->size = inspection.size;
    if (inspection.status != IMAGE_ACCEPTED) {
        Clear(out, FLASH_MAP_NOT_ACCEPTED);
        return;
    }
    Clear(out, FLASH_MAP_DONE);
    FlashRegion blocks[CATALOGUE_MAX];
    const int blockCount = PlaceBlocks(inspection, out, blocks);
    RecordOverlaps(blocks, blockCount, out);
    SweepGaps(blocks, blockCount, inspection.size, out);
    SortRegions(out->regions, out->regionCount);
}

void MapImage(const char* path, const ImageInspection& inspection, FlashMap* out)
{
    PlanFlashMap(inspection, out);
    if (out->status != FLASH_MAP_DONE) {
        return;
    }

    ImageFile file;
    if (!ImageOpen(path, &file)) {
        Fail(out, FLASH_MAP_NOT_OPENED, file.error);
        return;
    }
    if (file.size != inspection.size) {
        ImageClose(&file);
        Fail(out, FLASH_MAP_IMAGE_CHANGED, 0);
        return;
    }
    for (int i = 0; i < out->regionCount; ++i) {
        FlashRegion& r = out->regions[i];
        if (r.kind != REGION_GAP) {
            continue;
        }
        const PieceRead read = ClassifyGap(&file, &r);
        if (read != PIECE_WHOLE) {
            const int error = file.error;
            ImageClose(&file);
            Fail(out, read == PIECE_FAILED ? FLASH_MAP_READ_ERROR : FLASH_MAP_IMAGE_CHANGED, error);
            return;
        }
        CountGapBytes(r, out);
    }
    ImageClose(&file);
}

const char* FlashRegionKindName(FlashRegionKind kind)
{
    switch (kind) {
    case REGION_BLOCK:
        return "block";
    case REGION_GAP:
        return "gap";
    case REGION_ERASED:
        return "erased";
    case REGION_ZERO:
        return "zero";
    case REGION_DATA:
        return "data";
    case REGION_KIND_COUNT:
        break;
    }
    return "unknown";
}

const char* FlashMapStatusText(FlashMapStatus status)
{
    switch (status) {
    case FLASH_MAP_DONE:
        return "mapped";
    case FLASH_MAP_NOT_ACCEPTED:
        return "the image is not accepted";
    case FLASH_MAP_NOT_OPENED:
        return "cannot be opened for reading";
    case FLASH_MAP_READ_ERROR:
        return "reading the image failed";
    case FLASH_MAP_IMAGE_CHANGED:
        return "the image changed while it was read";
    }
    return "unknown status";
}
