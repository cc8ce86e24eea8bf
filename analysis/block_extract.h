// Saving one block, header included, as a file of its own.
#pragma once

#include <cstdint>

#include "image_file.h"

enum ExtractStatus {
    EXTRACT_WRITTEN,             // the whole extent was copied
    EXTRACT_CUT_AT_END,          // the extent reaches past the image; copied up to its end
    EXTRACT_IMAGE_NOT_OPENED,    // nothing written
    EXTRACT_EXTENT_UNREADABLE,   // the extent field lies past the end; nothing written
    EXTRACT_OUTPUT_NOT_WRITTEN,  // creating, writing or renaming the output failed; nothing changed
    EXTRACT_REFUSED_SAME_FILE,   // the output would be the image itself; nothing written
    EXTRACT_IMAGE_READ_FAILED,   // reading the image failed; nothing written
    EXTRACT_BLOCK_NOT_FOUND,     // the block is not in the image; nothing written
    EXTRACT_STATUS_COUNT
};

constexpr int REPORTED_NAME_LEN = 272;  // a 256-character block name, extension and NUL

struct ExtractResult {
    ExtractStatus status;
    char reportedName[REPORTED_NAME_LEN];  // output file name (block name + extension, no
                                           // folder), or the bare block name when the image
                                           // could not be opened
    char outputPath[IMAGE_PATH_MAX];       // the folder and file name written, or that would
                                           // have been
    char reason[SYSTEM_ERROR_TEXT_LEN];    // the system's text for a failed read or write;
                                           // else empty
    uint32_t extent;                       // the header's extent field, when it was read
    uint64_t bytesWritten;                 // size of the file written; 0 when none was
};

// The number of bytes a save copies from a block at `blockOffset` whose
// extent field reads `extent`: the extent, cut at the image's end.
inline uint64_t SavedBlockLength(uint64_t imageSize, uint64_t blockOffset, uint32_t extent)
{
    const uint64_t available = imageSize > blockOffset ? imageSize - blockOffset : 0;
    return extent < available ? extent : available;
}

// ".abs" for exactly "bootloader", ".bin" for every other name.
const char* ExtensionForBlock(const char* blockName);

// Writes blockName + extension into the current directory: the `extent` bytes
// of the image from `blockOffset` on, cut at the image's end, through the save
// routine (image_file.h): the output appears whole or not at all, is never the
// image itself, and is not written when the image changes during the copy. A name that is empty or
// holds a path separator is not written.
ExtractResult ExtractBlock(const char* path, const char* blockName, const char* extension,
                           uint64_t blockOffset);

// The same, into `outputDir` (an empty string means the current directory).
ExtractResult ExtractBlockInto(const char* outputDir, const char* path, const char* blockName,
                               const char* extension, uint64_t blockOffset);

// The result of a save that was not attempted: `status`, and the names the
// save would have used.
ExtractResult ExtractNotAttempted(const char* outputDir, const char* blockName,
                                  const char* extension, ExtractStatus status);

// A short English phrase for the status, for messages ("cut at the image end", ...).
const char* ExtractStatusText(ExtractStatus status);
