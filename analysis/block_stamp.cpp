/*
 * Reads one block's version and date texts, or its extent, opening the image for each call. Each
 * function maps the header fetch's outcome onto its own result status.
 */
#include "block_stamp.h"

#include "block_header.h"

BlockStamp ReadBlockStamp(const char* path, uint64_t blockOffset)
{
    BlockStamp stamp;
    // The texts start empty so that a failed open or read leaves them as empty strings.
    stamp.version[0] = '\0';
    stamp.date[0] = '\0';
    BlockHeaderBytes header;
    const HeaderFetch fetch = FetchHeaderAt(path, blockOffset, &header);
    stamp.opened = fetch != HEADER_NOT_OPENED;
    stamp.readError = fetch == HEADER_READ_ERROR;
    if (fetch == HEADER_FETCHED) {
        HeaderStamp(header, stamp.version, stamp.date);
    }
    return stamp;
}

BlockExtent ReadBlockExtent(const char* path, uint64_t blockOffset)
{
    // Starts as not-opened, the one fetch outcome that leaves the status unchanged.
    BlockExtent result{EXTENT_IMAGE_NOT_OPENED, 0};
    BlockHeaderBytes header;
    const HeaderFetch fetch = FetchHeaderAt(path, blockOffset, &header);
    if (fetch == HEADER_READ_ERROR) {
        result.status = EXTENT_READ_ERROR;
    } else if (fetch == HEADER_FETCHED) {
        result.status = HeaderExtent(header, &result.extent) ? EXTENT_READ : EXTENT_UNREADABLE;
    }
    return result;
}
