/*
 * Reads a block's header bytes from the image in one read, and each field is then parsed from that
 * buffer. FetchHeaderAt opens the image, fetches and closes it for callers that need a single
 * field.
 */
#include "block_header.h"

#include "byte_reader.h"

bool FetchBlockHeader(ImageFile* file, uint64_t blockOffset, BlockHeaderBytes* header)
{
    header->length = 0;
    // An offset at or past the end leaves length 0, so every field reads as absent while the fetch
    // still succeeds.
    if (blockOffset >= file->size) {
        return true;  // the whole header lies past the end
    }
    size_t got = 0;
    const IoResult io = ImageReadAt(file, blockOffset, header->bytes, sizeof header->bytes, &got);
    // Length records the bytes actually read, even when the read failed, so a later field parse
    // sees only what arrived.
    header->length = got;
    return io == IO_OK;
}

HeaderFetch FetchHeaderAt(const char* path, uint64_t blockOffset, BlockHeaderBytes* header)
{
    ImageFile file;
    if (!ImageOpen(path, &file)) {
        return HEADER_NOT_OPENED;
    }
    const bool fetched = FetchBlockHeader(&file, blockOffset, header);
    ImageClose(&file);
    return fetched ? HEADER_FETCHED : HEADER_READ_ERROR;
}

bool HeaderExtent(const BlockHeaderBytes& header, uint32_t* extent)
{
    return ReadBigEndian(header.bytes, header.length, EXTENT_FIELD, EXTENT_FIELD_LEN, extent);
}

bool HeaderVariant(const BlockHeaderBytes& header, uint8_t* variant)
{
    uint32_t value = 0;
    if (!ReadBigEndian(header.bytes, header.length, VARIANT_FIELD, VARIANT_FIELD_LEN, &value)) {
        return false;
    }
    *variant = static_cast<uint8_t>(value);
    return true;
}

void HeaderStamp(const BlockHeaderBytes& header, char* version, char* date)
{
    CopyFieldText(header.bytes, header.length, VERSION_FIELD, STAMP_TEXT_LEN, version);
    CopyFieldText(header.bytes, header.length, DATE_FIELD, STAMP_TEXT_LEN, date);
}
