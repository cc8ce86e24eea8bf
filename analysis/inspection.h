// One inspection of a firmware image: whether it is accepted, which board it
// was built for, and where each block of that board's catalogue stands, with
// its extent and stamp. The image is opened once and scanned once for every
// identifier of every board; the header fields are read from the same open
// file. The window's Open, korvanta-cli and the tools all decide through it.
#pragma once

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
};

// Whether a rejected image is read a second time for its hints: a caller that
// never shows them (a scan's plain lines) spares the read.
enum HintsWanted {
    HINTS_WANTED,
    HINTS_NOT_WANTED,
};

// Inspects the image at `path` against the known boards. Never writes to it.
// The pass over the image takes two threads when it pays (word_search.h); a
// caller that keeps every processor busy already asks for PASS_ONE_THREAD.
void InspectImage(const char* path, ImageInspection* out, HintsWanted hints = HINTS_WANTED,
                  PassThreads threads = PASS_SPLIT_WHEN_IT_PAYS);

// The same against another table of boards (of at most BOARD_TABLE_MAX_IDS
// distinct identifiers).
void InspectImageWith(const char* path, const BoardTable& boards, ImageInspection* out,
                      HintsWanted hints = HINTS_WANTED,
                      PassThreads threads = PASS_SPLIT_WHEN_IT_PAYS);

// The inspection of an image already open, left open, so that the caller can
// go on reading the very file it inspected. Never IMAGE_NOT_OPENED.
void InspectOpenImage(ImageFile* file, ImageInspection* out, HintsWanted hints = HINTS_WANTED,
                      PassThreads threads = PASS_SPLIT_WHEN_IT_PAYS);

// The outcome of an image that ImageOpen could not open (`file.error` says why).
void RecordNotOpened(const ImageFile& file, ImageInspection* out);

// A read of the image after its inspection failed, or found it changed: the
// outcome becomes IMAGE_READ_ERROR with `file.error` as the reason.
void RecordReadFailure(const ImageFile& file, ImageInspection* out);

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

// The bytes a save of the block writes: `*length` bytes from block.offset,
// the extent cut at the image's end. False, with 0, when it writes none (the
// block is not found, or its extent field is unreadable).
bool SavedBytesOf(const ImageInspection& inspection, const InspectedBlock& block, uint64_t* length);

// Saves the block into `outputDir` ("" for the current directory) under its
// file name. A block that was not found gives EXTRACT_BLOCK_NOT_FOUND and
// writes nothing.
ExtractResult ExtractInspectedBlock(const char* outputDir, const char* path,
                                    const InspectedBlock& block);
