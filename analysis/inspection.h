// One inspection of a firmware image: whether it is accepted, which board it
// was built for, and where each block of that board's catalogue stands, with
// its extent and stamp. The image is opened once and scanned once for every
// identifier of every board; the header fields, and the blocks' saved bytes
// for a caller that wants them (a BlockVisitor), are read from the same open
// file. The window's Open, korvanta-cli and the tools all decide through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_extract.h"
#include "block_layout.h"
#include "board_catalogue.h"
#include "image_file.h"
#include "rejection_hints.h"
#include "word_search.h"

enum InspectionStatus {
    IMAGE_ACCEPTED,
    IMAGE_NOT_OPENED,  // `reason` holds the system's text
    IMAGE_NO_BOOTLOADER,
    IMAGE_NO_MAINCODE,
    IMAGE_UNRECOGNISED_VARIANT,  // includes a variant byte past the image's end
    IMAGE_READ_ERROR,            // a read failed; `reason` holds the system's text
    IMAGE_STATUS_COUNT
};

// Longest catalogue name plus extension and NUL.
constexpr int BLOCK_FILE_NAME_LEN = 48;

struct InspectedBlock {
    const char* name;  // catalogue name, from the board table
    BlockId id;
    bool found;
    uint64_t matches;     // examined words equal to the identifier
    uint64_t offset;      // the last match; 0 when not found
    bool extentReadable;  // found, and the extent field lies wholly inside the image
    uint32_t extent;      // valid when extentReadable
    bool pastEnd;         // offset + extent reaches beyond the image; valid when extentReadable
    char version[STAMP_TEXT_LEN + 1];  // empty when not found; cut where the image ends
    char date[STAMP_TEXT_LEN + 1];
    const char* extension;               // ".abs" or ".bin", as the block is saved
    char fileName[BLOCK_FILE_NAME_LEN];  // name + extension
};

struct ImageInspection {
    InspectionStatus status;
    bool opened;
    uint64_t size;                       // 0 when not opened
    char reason[SYSTEM_ERROR_TEXT_LEN];  // for IMAGE_NOT_OPENED and IMAGE_READ_ERROR; else empty
    const BoardInfo* board;              // the identified board when accepted; else nullptr
    int blockCount;                      // the board's catalogue when accepted; else 0
    InspectedBlock blocks[CATALOGUE_MAX];
    // What a rejected image looks like (rejection_hints.h), or an accepted
    // one that is cut short (`truncated`); empty when not opened or
    // unreadable, or for a rejected one when the hints were not wanted.
    RejectionHints hints;
    bool visitStopped;  // the caller's visitor stopped the block reads (see BlockVisitor)
};

// Whether a rejected image is read a second time for its hints: a caller that
// never shows them (a scan's plain lines) spares the read.
enum HintsWanted {
    HINTS_WANTED,
    HINTS_NOT_WANTED,
};

// One piece of the bytes a save of a block writes, as the inspection reads them.
struct BlockPiece {
    int block;            // the block's index in ImageInspection::blocks
    const uint8_t* data;  // `length` bytes of the image
    size_t length;        // 0 only for a block whose save writes no bytes
    uint64_t at;          // where the piece starts within the block's saved bytes
    bool last;            // the block's saved bytes end with this piece
};

// What a caller does with each block's saved bytes as they pass: called once
// an image is accepted, piece by piece, for every block a save writes (found,
// its extent readable), in catalogue order; a block of no bytes gets one empty
// piece, both first (`at` 0) and `last`. False stops the reads: the failure is
// the caller's, and the outcome keeps its decision with `visitStopped` set.
using BlockVisitor = bool (*)(void* context, const BlockPiece& piece);

// Inspects the image at `path` against the known boards. Never writes to it.
// The pass over the image takes two threads when it pays (word_search.h); a
// caller that keeps every processor busy already asks for PASS_ONE_THREAD.
// With a visitor, the blocks' saved bytes are then read from the same open
// file and handed to it; a read failing, or the image no longer being as it
// was opened once they are read, makes the outcome IMAGE_READ_ERROR.
void InspectImage(const char* path, ImageInspection* out, HintsWanted hints = HINTS_WANTED,
                  PassThreads threads = PASS_SPLIT_WHEN_IT_PAYS, BlockVisitor visit = nullptr,
                  void* context = nullptr);

// The same against another table of boards (of at most BOARD_TABLE_MAX_IDS
// distinct identifiers).
void InspectImageWith(const char* path, const BoardTable& boards, ImageInspection* out,
                      HintsWanted hints = HINTS_WANTED,
                      PassThreads threads = PASS_SPLIT_WHEN_IT_PAYS, BlockVisitor visit = nullptr,
                      void* context = nullptr);

// The inspection in two steps, for a caller that makes the pass itself (over
// two images side by side, say): the identifiers to look for, then, once
// `results` answer them, the decision, reading headers from `file`.
struct InspectionPass {
    const BoardTable* boards;
    HintsWanted hints;  // HINTS_WANTED unless the caller says otherwise
    int idCount;
    BlockId ids[BOARD_TABLE_MAX_IDS];
    WordSearchResult results[BOARD_TABLE_MAX_IDS];
};

void BeginInspectionPass(const BoardTable& boards, InspectionPass* pass);

// `scanned` is the pass's outcome: IO_ERROR gives IMAGE_READ_ERROR with
// file->error as the reason.
void FinishInspection(ImageFile* file, const InspectionPass& pass, IoResult scanned,
                      ImageInspection* out);

// The catalogue block named exactly `name`, or nullptr.
const InspectedBlock* FindInspectedBlock(const ImageInspection& inspection, const char* name);

// A sentence for people: "accepted", "no bootloader word 0xE3000010", ...
const char* InspectionStatusText(InspectionStatus status);

// Saves the block into `outputDir` ("" for the current directory) under its
// file name. A block that was not found gives EXTRACT_BLOCK_NOT_FOUND and
// writes nothing.
ExtractResult ExtractInspectedBlock(const char* outputDir, const char* path,
                                    const InspectedBlock& block);
