// Comparing two firmware images block by block, by name. Both images are
// opened once and read side by side in one pass that inspects them and
// compares their bytes; a block then needs reading again only where that pass
// saw the two images differ around it. Both files stay open to the end and
// are checked unchanged then, so every answer is about the bytes as read.
#pragma once

#include <cstdint>

#include "inspection.h"

enum BlockState {
    BLOCK_SAME,     // found in both; the bytes a save writes are identical
    BLOCK_CHANGED,  // found in both; those bytes differ
    BLOCK_ONLY_A,   // found in A only
    BLOCK_ONLY_B,   // found in B only
};

struct ComparedBlock {
    const char* name;  // catalogue name, from the board table
    BlockState state;
    int inA;  // index into a.blocks when found in A; else -1
    int inB;  // the same for B
};

// Every name of both catalogues at most once.
constexpr int COMPARISON_MAX_BLOCKS = 2 * CATALOGUE_MAX;

struct ImageComparison {
    ImageInspection a;
    ImageInspection b;
    // Both images accepted and every block compared. When false, one of the
    // inspections says why (rejected, not opened, or IMAGE_READ_ERROR for a
    // read that failed or found the file changed), and nothing below holds.
    bool compared;
    bool identical;  // the same board, and every listed block BLOCK_SAME
    int blockCount;
    // Each name of A's catalogue, then each name only in B's (in B's order),
    // that is found in at least one image.
    ComparedBlock blocks[COMPARISON_MAX_BLOCKS];
};

void CompareImages(const char* pathA, const char* pathB, ImageComparison* out);

// The same against another table of boards.
void CompareImagesWith(const char* pathA, const char* pathB, const BoardTable& boards,
                       ImageComparison* out);

// "same", "changed", "only_a", "only_b".
const char* BlockStateName(BlockState state);
