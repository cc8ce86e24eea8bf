#include "image_comparison.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "block_extract.h"
#include "inspection_steps.h"
#include "word_search.h"

namespace {

// One image of the two, from its opening to the end of the comparison.
struct Side {
    ImageFile file;
    bool opened;
    bool failed;  // a read failed or came up short; file.error says why
    InspectionPass pass;
    WordScan scan;
    bool scanReady;
};

// Which chunks of the side-by-side pass held different bytes in the two images.
struct ChunkMap {
    uint8_t* differs;  // one byte per chunk of IMAGE_IO_BUFFER bytes
    uint64_t count;
};

uint64_t Min(uint64_t x, uint64_t y)
{
    return x < y ? x : y;
}

// The piece of `side` at `offset`, up to `end`, into its file's buffer; a
// piece cut short (the file shrank) is a failure the comparison cannot answer
// for. Marks the side failed when the read does not come whole.
bool ReadPieceOf(Side* side, uint64_t offset, uint64_t end, const uint8_t** data, size_t* got)
{
    if (ImageReadPiece(&side->file, offset, end, data, got) != PIECE_WHOLE) {
        side->failed = true;
        return false;
    }
    return true;
}

// B's pass follows A's while their bytes agree: the results of equal bytes are
// equal, so only A is scanned, and B takes A's answers where they part.
void TakeResults(const Side& from, Side* to)
{
    for (int k = 0; k < from.pass.idCount; ++k) {
        to->pass.results[k].found = from.pass.results[k].found;
        to->pass.results[k].offset = from.pass.results[k].offset;
        to->pass.results[k].matches = from.pass.results[k].matches;
    }
}

// One side's piece of the chunk at `position`: `*length` bytes at `*data`,
// none when the side is not read (not opened, failed, or already at its end).
// False when the side has no piece.
bool ReadChunk(Side* side, uint64_t position, const uint8_t** data, size_t* length)
{
    *data = nullptr;
    *length = 0;
    if (!side->opened || side->failed || position >= side->file.size) {
        return false;
    }
    return ReadPieceOf(side, position, side->file.size, data, length);
}

// B's scan rides on A's while both chunks hold equal bytes examined up to the
// same end: equal bytes give equal results.
bool StillFollowing(const Side& a, const Side& b, bool equal, uint64_t position, size_t lenA,
                    size_t lenB)
{
    const uint64_t stopA = Min(a.scan.examinedEnd, position + lenA);
    const uint64_t stopB = Min(b.scan.examinedEnd, position + lenB);
    return equal && stopA == stopB;
}

// The one pass over both images: each side's words are scanned as its
// inspection needs, and the chunks whose bytes differ are marked.
void SideBySidePass(Side* a, Side* b, ChunkMap* map)
{
    const uint64_t end = a->file.size > b->file.size ? a->file.size : b->file.size;
    bool following = a->opened && b->opened;
    for (uint64_t position = 0, chunk = 0; position < end; position += IMAGE_IO_BUFFER, ++chunk) {
        const uint8_t* bytesA = nullptr;
        const uint8_t* bytesB = nullptr;
        size_t lenA = 0;
        size_t lenB = 0;
        const bool readA = ReadChunk(a, position, &bytesA, &lenA);
        const bool readB = ReadChunk(b, position, &bytesB, &lenB);
        const bool equal = readA && readB && lenA == lenB && std::memcmp(bytesA, bytesB, lenA) == 0;
        map->differs[chunk] = equal ? 0 : 1;
        if (following && StillFollowing(*a, *b, equal, position, lenA, lenB)) {
            WordScanFeed(a->scan, bytesA, lenA, position);
            continue;
        }
        if (following) {
            TakeResults(*a, b);
            following = false;
        }
        if (readA) {
            WordScanFeed(a->scan, bytesA, lenA, position);
        }
        if (readB) {
            WordScanFeed(b->scan, bytesB, lenB, position);
        }
    }
    if (following) {
        TakeResults(*a, b);
    }
}

bool ChunksEqual(const ChunkMap& map, uint64_t offset, uint64_t length)
{
    if (length == 0) {
        return true;
    }
    const uint64_t last = (offset + length - 1) / IMAGE_IO_BUFFER;
    for (uint64_t c = offset / IMAGE_IO_BUFFER; c <= last; ++c) {
        if (c >= map.count || map.differs[c] != 0) {
            return false;
        }
    }
    return true;
}

// Compares `length` bytes of A at `offA` with B's at `offB`, reading each once
// and stopping at the first difference. False when a read failed.
bool RangesEqual(Side* a, uint64_t offA, Side* b, uint64_t offB, uint64_t length, bool* equal)
{
    *equal = true;
    for (uint64_t done = 0; done < length;) {
        const uint8_t* bytesA = nullptr;
        const uint8_t* bytesB = nullptr;
        size_t got = 0;
        if (!ReadPieceOf(a, offA + done, offA + length, &bytesA, &got) ||
            !ReadPieceOf(b, offB + done, offB + length, &bytesB, &got)) {
            return false;
        }
        if (std::memcmp(bytesA, bytesB, got) != 0) {
            *equal = false;
            return true;
        }
        done += got;
    }
    return true;
}

// The state of a block found in both. False when a read failed.
bool CompareFound(Side* a, const ImageInspection& inA, const InspectedBlock& blockA, Side* b,
                  const ImageInspection& inB, const InspectedBlock& blockB, const ChunkMap& map,
                  BlockState* state)
{
    uint64_t lengthA = 0;
    uint64_t lengthB = 0;
    const bool savedA = SavedBytesOf(inA, blockA, &lengthA);
    const bool savedB = SavedBytesOf(inB, blockB, &lengthB);
    if (savedA != savedB || lengthA != lengthB) {
        *state = BLOCK_CHANGED;  // a save writes something for one only, or different lengths
        return true;
    }
    if (blockA.offset == blockB.offset && ChunksEqual(map, blockA.offset, lengthA)) {
        *state = BLOCK_SAME;  // the pass saw these bytes equal in both
        return true;
    }
    bool equal = false;
    if (!RangesEqual(a, blockA.offset, b, blockB.offset, lengthA, &equal)) {
        return false;
    }
    *state = equal ? BLOCK_SAME : BLOCK_CHANGED;
    return true;
}

int FoundIndex(const ImageInspection& inspection, const char* name)
{
    const InspectedBlock* block = FindInspectedBlock(inspection, name);
    return block != nullptr && block->found ? static_cast<int>(block - inspection.blocks) : -1;
}

// Lists the blocks and compares those found in both. False when a read failed.
bool CompareBlocks(Side* a, Side* b, const ChunkMap& map, ImageComparison* out)
{
    const char* names[COMPARISON_MAX_BLOCKS];
    int count = 0;
    for (int i = 0; i < out->a.blockCount; ++i) {
        names[count++] = out->a.blocks[i].name;
    }
    for (int i = 0; i < out->b.blockCount; ++i) {
        if (FindInspectedBlock(out->a, out->b.blocks[i].name) == nullptr) {
            names[count++] = out->b.blocks[i].name;
        }
    }
    out->identical = out->a.board == out->b.board;
    for (int n = 0; n < count; ++n) {
        const int inA = FoundIndex(out->a, names[n]);
        const int inB = FoundIndex(out->b, names[n]);
        if (inA < 0 && inB < 0) {
            continue;
        }
        ComparedBlock& block = out->blocks[out->blockCount++];
        block.name = names[n];
        block.inA = inA;
        block.inB = inB;
        if (inB < 0) {
            block.state = BLOCK_ONLY_A;
        } else if (inA < 0) {
            block.state = BLOCK_ONLY_B;
        } else if (!CompareFound(a, out->a, out->a.blocks[inA], b, out->b, out->b.blocks[inB], map,
                                 &block.state)) {
            return false;
        }
        out->identical = out->identical && block.state == BLOCK_SAME;
    }
    return true;
}

void OpenSide(const char* path, const BoardTable& boards, Side* side)
{
    std::memset(side, 0, sizeof *side);
    side->opened = ImageOpen(path, &side->file);
    BeginInspectionPass(boards, &side->pass);
    if (side->opened) {
        side->scanReady =
            WordScanBegin(&side->scan, side->pass.ids, static_cast<size_t>(side->pass.idCount),
                          side->file.size, side->pass.results);
        if (!side->scanReady) {
            side->file.error = IMAGE_OUT_OF_MEMORY;
            side->failed = true;
        }
    }
}

void Inspect(Side* side, ImageInspection* out)
{
    if (!side->opened) {
        RecordNotOpened(side->file, out);
        return;
    }
    FinishInspection(&side->file, side->pass, side->failed ? IO_ERROR : IO_OK, out);
    side->failed = out->status == IMAGE_READ_ERROR;
}

void CloseSide(Side* side)
{
    if (side->scanReady) {
        WordScanEnd(&side->scan);
    }
    if (side->opened) {
        ImageClose(&side->file);
    }
}

// One byte per chunk of the longer image; no map (differs is nullptr) when
// there is no memory for it.
ChunkMap AllocateChunkMap(const Side& a, const Side& b)
{
    const uint64_t end = a.file.size > b.file.size ? a.file.size : b.file.size;
    ChunkMap map{nullptr, (end + IMAGE_IO_BUFFER - 1) / IMAGE_IO_BUFFER};
    // A chunk count past size_t (a 32-bit build, 256 TiB) cannot be held: out of memory.
    if (map.count <= SIZE_MAX) {
        map.differs =
            static_cast<uint8_t*>(std::malloc(map.count > 0 ? static_cast<size_t>(map.count) : 1));
    }
    return map;
}

void FailForMemory(Side* a, Side* b)
{
    for (Side* side : {a, b}) {
        if (side->opened && !side->failed) {
            side->file.error = IMAGE_OUT_OF_MEMORY;
            side->failed = true;
        }
    }
}

// False, with the side marked failed, when it failed already or its file is
// no longer as it was opened.
bool StillUnchanged(Side* side)
{
    if (!side->failed && ImageCheckUnchanged(&side->file) != IO_OK) {
        side->failed = true;
    }
    return !side->failed;
}

// No block states: an accepted side that failed reports its read failure.
void RecordNoComparison(const Side& a, const Side& b, ImageComparison* out)
{
    out->identical = false;
    out->blockCount = 0;
    if (a.failed && out->a.status == IMAGE_ACCEPTED) {
        RecordReadFailure(a.file, &out->a);
    }
    if (b.failed && out->b.status == IMAGE_ACCEPTED) {
        RecordReadFailure(b.file, &out->b);
    }
}

}  // namespace

void CompareImagesWith(const char* pathA, const char* pathB, const BoardTable& boards,
                       ImageComparison* out)
{
    std::memset(out, 0, sizeof *out);
    Side a;
    Side b;
    OpenSide(pathA, boards, &a);
    OpenSide(pathB, boards, &b);

    ChunkMap map = AllocateChunkMap(a, b);
    if (map.differs == nullptr) {
        FailForMemory(&a, &b);
    } else {
        SideBySidePass(&a, &b, &map);
    }
    Inspect(&a, &out->a);
    Inspect(&b, &out->b);
    if (out->a.status == IMAGE_ACCEPTED && out->b.status == IMAGE_ACCEPTED) {
        out->compared = CompareBlocks(&a, &b, map, out);
        // Every answer stands only if both files are still as they were opened.
        const bool unchangedA = StillUnchanged(&a);
        const bool unchangedB = StillUnchanged(&b);
        out->compared = out->compared && unchangedA && unchangedB;
    }
    if (!out->compared) {
        RecordNoComparison(a, b, out);
    }
    std::free(map.differs);
    CloseSide(&a);
    CloseSide(&b);
}

void CompareImages(const char* pathA, const char* pathB, ImageComparison* out)
{
    CompareImagesWith(pathA, pathB, KnownBoards(), out);
}

const char* BlockStateName(BlockState state)
{
    switch (state) {
    case BLOCK_SAME:
        return "same";
    case BLOCK_CHANGED:
        return "changed";
    case BLOCK_ONLY_A:
        return "only_a";
    case BLOCK_ONLY_B:
        return "only_b";
    }
    return "unknown";
}
