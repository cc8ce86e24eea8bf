#include "block_hashes.h"

#include <cstdlib>
#include <cstring>

namespace {

enum RangeOutcome { RANGE_HASHED, RANGE_READ_FAILED, RANGE_LIBRARY_FAILED };

// Hashes `length` bytes of the image from `offset`. A short read means the
// file shrank since it was opened: the bytes a save would write are gone.
RangeOutcome HashRange(ImageFile* file, uint64_t offset, uint64_t length, uint8_t* buffer,
                       BlockHash* out, std::string* libraryError)
{
    Sha256 hash;
    if (!Sha256Begin(&hash)) {
        *libraryError = hash.error;
        return RANGE_LIBRARY_FAILED;
    }
    for (uint64_t done = 0; done < length;) {
        const uint64_t left = length - done;
        const size_t want = left < IMAGE_IO_BUFFER ? static_cast<size_t>(left) : IMAGE_IO_BUFFER;
        size_t got = 0;
        const IoResult io = ImageReadAt(file, offset + done, buffer, want, &got);
        if (io != IO_OK || got < want) {
            if (io == IO_OK) {
                file->error = IMAGE_CHANGED;
            }
            Sha256Abandon(&hash);
            return RANGE_READ_FAILED;
        }
        if (!Sha256Update(&hash, buffer, got)) {
            *libraryError = hash.error;
            return RANGE_LIBRARY_FAILED;
        }
        done += got;
    }
    uint8_t digest[SHA256_DIGEST_LEN];
    if (!Sha256Finish(&hash, digest)) {
        *libraryError = hash.error;
        return RANGE_LIBRARY_FAILED;
    }
    Sha256Hex(digest, out->hex);
    out->hashed = true;
    return RANGE_HASHED;
}

}  // namespace

HashOutcome InspectAndHash(const char* path, ImageInspection* inspection,
                           BlockHash hashes[CATALOGUE_MAX], std::string* libraryError)
{
    std::memset(hashes, 0, sizeof(BlockHash) * CATALOGUE_MAX);
    ImageFile file;
    if (!ImageOpen(path, &file)) {
        RecordNotOpened(file, inspection);
        return HASHES_DONE;
    }
    InspectOpenImage(&file, inspection);
    HashOutcome outcome = HASHES_DONE;
    bool readFailed = false;
    uint8_t* buffer = nullptr;
    if (inspection->status == IMAGE_ACCEPTED) {
        buffer = static_cast<uint8_t*>(std::malloc(IMAGE_IO_BUFFER));
        if (buffer == nullptr) {
            file.error = IMAGE_OUT_OF_MEMORY;
            readFailed = true;
        }
        for (int i = 0; i < inspection->blockCount && !readFailed; ++i) {
            uint64_t length = 0;
            if (!SavedBytesOf(*inspection, inspection->blocks[i], &length)) {
                continue;
            }
            const RangeOutcome r = HashRange(&file, inspection->blocks[i].offset, length, buffer,
                                             &hashes[i], libraryError);
            if (r == RANGE_LIBRARY_FAILED) {
                outcome = HASHES_LIBRARY_FAILED;
                break;
            }
            readFailed = r == RANGE_READ_FAILED;
        }
        // The hashes stand for the image only if it is still as it was opened.
        readFailed = readFailed || (outcome == HASHES_DONE && ImageCheckUnchanged(&file) != IO_OK);
        if (readFailed) {
            RecordReadFailure(file, inspection);
            std::memset(hashes, 0, sizeof(BlockHash) * CATALOGUE_MAX);
        }
    }
    std::free(buffer);
    ImageClose(&file);
    return outcome;
}
