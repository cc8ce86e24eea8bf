#include "block_stamp.h"

#include "block_header.h"
#include "image_file.h"

BlockStamp ReadBlockStamp(const char* path, uint64_t blockOffset)
{
    BlockStamp stamp;
    stamp.opened = false;
    stamp.readError = false;
    stamp.version[0] = '\0';
    stamp.date[0] = '\0';

    ImageFile file;
    if (!ImageOpen(path, &file)) {
        return stamp;
    }
    stamp.opened = true;
    BlockHeaderBytes header;
    const bool fetched = FetchBlockHeader(&file, blockOffset, &header);
    ImageClose(&file);
    if (!fetched) {
        stamp.readError = true;
        return stamp;
    }
    HeaderStamp(header, stamp.version, stamp.date);
    return stamp;
}

BlockExtent ReadBlockExtent(const char* path, uint64_t blockOffset)
{
    BlockExtent result{EXTENT_IMAGE_NOT_OPENED, 0};
    ImageFile file;
    if (!ImageOpen(path, &file)) {
        return result;
    }
    BlockHeaderBytes header;
    const bool fetched = FetchBlockHeader(&file, blockOffset, &header);
    ImageClose(&file);
    if (!fetched) {
        result.status = EXTENT_READ_ERROR;
    } else if (HeaderExtent(header, &result.extent)) {
        result.status = EXTENT_READ;
    } else {
        result.status = EXTENT_UNREADABLE;
    }
    return result;
}
