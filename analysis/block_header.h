// Fetching a block header: the up-to-64 header bytes are read once, and every
// field is then parsed from that buffer with ReadBigEndian. Bytes past the end
// of the image are simply absent, which is what makes a field unreadable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_layout.h"
#include "image_file.h"

struct BlockHeaderBytes {
    uint8_t bytes[BLOCK_HEADER_LEN];
    size_t length;  // bytes present: less than BLOCK_HEADER_LEN near the image's end
};

// False on a read error (file->error says why); a header cut by the end of
// the image is not an error.
bool FetchBlockHeader(ImageFile* file, uint64_t blockOffset, BlockHeaderBytes* header);

enum HeaderFetch {
    HEADER_FETCHED,     // the header's bytes present in the image are in `header`
    HEADER_NOT_OPENED,  // the image could not be opened
    HEADER_READ_ERROR,  // reading it failed
};

// For the single-field readers: opens the image at `path`, fetches the header
// at `blockOffset` and closes the image again.
HeaderFetch FetchHeaderAt(const char* path, uint64_t blockOffset, BlockHeaderBytes* header);

// The extent field; false when it is not wholly present.
bool HeaderExtent(const BlockHeaderBytes& header, uint32_t* extent);

// The variant byte; false when it is not present.
bool HeaderVariant(const BlockHeaderBytes& header, uint8_t* variant);

// The version and date texts, each into STAMP_TEXT_LEN + 1 bytes: up to the
// first NUL, or all 16 bytes, and cut where the header is cut.
void HeaderStamp(const BlockHeaderBytes& header, char* version, char* date);
