// Locating blocks: an image is scanned as 4-byte-aligned big-endian words.
// The last whole word of the file is never examined, and when an identifier
// occurs more than once the last occurrence wins.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_layout.h"
#include "image_file.h"

struct WordSearchResult {
    bool opened;       // the image could be opened for reading
    uint64_t size;     // image length in bytes (0 when not opened)
    bool found;        // some examined word equals the identifier
    uint64_t offset;   // offset of the last matching word; 0 when none
    uint64_t matches;  // number of examined words that matched
    bool readError;    // reading the image failed: the scan has no answer, so
                       // nothing is found
};

// Reads the image at `path` once, sequentially, and reports where `wanted`
// stands. Never creates or changes the file; only an existing regular file is
// opened.
WordSearchResult FindBlockWord(const char* path, BlockId wanted);

// One pass for several identifiers; `results[i]` answers `ids[i]` exactly as
// FindBlockWord(path, ids[i]) would.
void FindBlockWords(const char* path, const BlockId* ids, size_t count, WordSearchResult* results);

// The pass itself, over an image already open, from its first byte. IO_ERROR
// when a read failed (file->error says why); every result then has readError
// set and nothing found.
IoResult ScanImageWords(ImageFile* file, const BlockId* ids, size_t count,
                        WordSearchResult* results);
