#include "block_hashes.h"

#include <cstring>

namespace {

// The hashing of one image's blocks: one hash at a time, begun at a block's
// first piece and finished at its last.
struct BlockHashing {
    BlockHash* hashes;
    Sha256 hash;  // its error says why the library failed
};

bool HashPiece(void* context, const BlockPiece& piece)
{
    BlockHashing* hashing = static_cast<BlockHashing*>(context);
    Sha256* hash = &hashing->hash;
    if (piece.at == 0 && !Sha256Begin(hash)) {
        return false;
    }
    if (piece.length > 0 && !Sha256Update(hash, piece.data, piece.length)) {
        return false;
    }
    if (piece.last) {
        uint8_t digest[SHA256_DIGEST_LEN];
        if (!Sha256Finish(hash, digest)) {
            return false;
        }
        Sha256Hex(digest, hashing->hashes[piece.block].hex);
        hashing->hashes[piece.block].hashed = true;
    }
    return true;
}

}  // namespace

HashOutcome InspectAndHash(const char* path, ImageInspection* inspection,
                           BlockHash hashes[CATALOGUE_MAX], std::string* libraryError,
                           HintsWanted hints, PassThreads threads)
{
    std::memset(hashes, 0, sizeof(BlockHash) * CATALOGUE_MAX);
    BlockHashing hashing{hashes, {}};
    InspectImage(path, inspection, hints, threads, HashPiece, &hashing);
    // A block whose read failed or was stopped leaves its hash begun.
    Sha256Abandon(&hashing.hash);
    if (inspection->visitStopped) {
        *libraryError = hashing.hash.error;
        return HASHES_LIBRARY_FAILED;
    }
    // The hashes stand for the image only if all of it was read unchanged.
    if (inspection->status != IMAGE_ACCEPTED) {
        std::memset(hashes, 0, sizeof(BlockHash) * CATALOGUE_MAX);
    }
    return HASHES_DONE;
}
