// Mending a dump's bytes: the two bytes of every 16-bit unit exchanged, the
// four of every 32-bit unit reversed, or the first bytes dropped, written to
// a new file through the save routine (a temporary beside it, flushed,
// renamed), so that it is there whole or not at all. The image is only read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image_file.h"
#include "rejection_hints.h"

enum NormalizeMode {
    NORMALIZE_SWAP16,  // as dd conv=swab: a last odd byte is kept as it is
    NORMALIZE_SWAP32,  // every whole 4-byte unit reversed; the last 1-3 bytes kept
    NORMALIZE_SKIP,    // the bytes from `skip` on; nothing when the image is shorter
};

struct NormalizeRequest {
    NormalizeMode mode;
    uint64_t skip;  // for NORMALIZE_SKIP
};

// The transform that undoes what `hint` found; for a hint with a fix.
NormalizeRequest RequestFromHint(const RejectionHint& hint);

enum NormalizeStatus {
    NORMALIZE_WRITTEN,
    NORMALIZE_IMAGE_NOT_OPENED,    // `reason` holds the system's text
    NORMALIZE_IMAGE_READ_FAILED,   // the same; OUT is left as it was
    NORMALIZE_REFUSED_SAME_FILE,   // OUT is the image itself, by another name perhaps
    NORMALIZE_OUTPUT_NOT_WRITTEN,  // `reason` holds the system's text; OUT is left as it was
    NORMALIZE_STATUS_COUNT
};

struct NormalizeResult {
    NormalizeStatus status;
    bool direct;  // written straight into OUT (standard output, a FIFO, a device):
                  // nothing could be read back
    uint64_t bytesWritten;
    char reason[SYSTEM_ERROR_TEXT_LEN];
};

// Applies the transform to the whole units of `data` in place; a unit is the
// mode's (2 or 4 bytes) counted from data[0], and the bytes of a last partial
// unit are left as they are. Nothing for NORMALIZE_SKIP.
void TransformBytes(NormalizeMode mode, uint8_t* data, size_t length);

// Reads back the bytes a save wrote, at `writtenPath`, before they are renamed to OUT.
using WrittenCheck = void (*)(void* context, const char* writtenPath);

// Writes the image at `imagePath`, transformed, to `outPath` through the save
// routine (image_file.h: "-" is standard output, links are followed, ...).
// `check`, when given, is handed the file written before it takes OUT's name
// (not for a direct output): what it finds is this run's, whatever another
// puts at OUT after.
NormalizeResult NormalizeImage(const char* imagePath, const char* outPath,
                               const NormalizeRequest& request, WrittenCheck check = nullptr,
                               void* checkContext = nullptr);

// A sentence for people: "written", "refused: ...", ...
const char* NormalizeStatusText(NormalizeStatus status);
