/*
 * Opens an image once, inspects it, then hashes each found block's saved bytes by streaming them
 * through ImageReadRange into a SHA-256 context held in RangeHash. HashRange keeps a library
 * failure, which stops everything and passes on the library's message, apart from a read failure,
 * which turns the inspection into a read error. After hashing, the open file is checked for change
 * since it was opened; a failed read or a change clears every hash, so no hash outlives a failed
 * check.
 */
#include "block_hashes.h"

#include <cstring>

namespace {

enum RangeOutcome { RANGE_HASHED, RANGE_READ_FAILED, RANGE_LIBRARY_FAILED };

struct RangeHash {
    Sha256 hash;
    bool libraryFailed;
};

// Returning false on a library failure stops ImageReadRange, and the flag lets HashRange tell that
// stop apart from a failed read.
bool HashPiece(void* context, const uint8_t* data, size_t length, uint64_t /*offset*/)
{
    RangeHash* range = static_cast<RangeHash*>(context);
    range->libraryFailed = !Sha256Update(&range->hash, data, length);
    return !range->libraryFailed;
}

// Hashes `length` bytes of the image from `offset`. A short read means the
// file shrank since it was opened: the bytes a save would write are gone.
RangeOutcome HashRange(ImageFile* file, uint64_t offset, uint64_t length, BlockHash* out,
                       std::string* libraryError)
{
    RangeHash range{};
    if (!Sha256Begin(&range.hash)) {
        *libraryError = range.hash.error;
        return RANGE_LIBRARY_FAILED;
    }
    const PieceRead read = ImageReadRange(file, offset, length, HashPiece, &range);
    // Checked before the read's outcome, so a stop the library caused is reported as a library
    // failure whatever ImageReadRange returned.
    if (range.libraryFailed) {
        *libraryError = range.hash.error;
        return RANGE_LIBRARY_FAILED;
    }
    if (read != PIECE_WHOLE) {
        Sha256Abandon(&range.hash);
        return RANGE_READ_FAILED;
    }
    uint8_t digest[SHA256_DIGEST_LEN];
    if (!Sha256Finish(&range.hash, digest)) {
        *libraryError = range.hash.error;
        return RANGE_LIBRARY_FAILED;
    }
    Sha256Hex(digest, out->hex);
    out->hashed = true;
    return RANGE_HASHED;
}

}  // namespace

HashOutcome InspectAndHash(const char* path, ImageInspection* inspection,
                           BlockHash hashes[CATALOGUE_MAX], std::string* libraryError,
                           HintsWanted hints, PassThreads threads)
{
    // Cleared first so that every block skipped below reads as not hashed, with an empty hex
    // string.
    std::memset(hashes, 0, sizeof(BlockHash) * CATALOGUE_MAX);
    ImageFile file;
    if (!ImageOpen(path, &file)) {
        RecordNotOpened(file, inspection);
        return HASHES_DONE;
    }
    InspectOpenImage(&file, inspection, hints, threads);
    HashOutcome outcome = HASHES_DONE;
    bool readFailed = false;
    if (inspection->status == IMAGE_ACCEPTED) {
        for (int i = 0; i < inspection->blockCount && !readFailed; ++i) {
            uint64_t length = 0;
            // A block SavedBytesOf gives no length for keeps hashed false, and the loop goes on to
            // the next block.
            if (!SavedBytesOf(*inspection, inspection->blocks[i], &length)) {
                continue;
            }
            const RangeOutcome r =
                HashRange(&file, inspection->blocks[i].offset, length, &hashes[i], libraryError);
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
    ImageClose(&file);
    return outcome;
}
