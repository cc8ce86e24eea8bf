// info --hash: an image's inspection and the SHA-256 of each block, of exactly
// the bytes a save of it writes, from one opening of the image.
#pragma once

#include <string>

#include "inspection.h"
#include "sha256.h"

struct BlockHash {
    bool hashed;                   // false where a save writes nothing
    char hex[SHA256_HEX_LEN + 1];  // lowercase; empty when not hashed
};

enum HashOutcome {
    HASHES_DONE,            // every block hashed (or nothing to hash: not accepted)
    HASHES_LIBRARY_FAILED,  // the hash library failed; `libraryError` says how
};

// Inspects the image at `path` and hashes every block found whose extent is
// readable. Reading a block failing, or the image changing meanwhile, makes
// the inspection IMAGE_READ_ERROR, as any read error of the inspection does.
HashOutcome InspectAndHash(const char* path, ImageInspection* inspection,
                           BlockHash hashes[CATALOGUE_MAX], std::string* libraryError,
                           HintsWanted hints = HINTS_WANTED,
                           PassThreads threads = PASS_SPLIT_WHEN_IT_PAYS);
