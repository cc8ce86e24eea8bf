// For the core's own callers that open and read an image beside its
// inspection (the comparison reads two side by side): the outcomes they
// record and the bytes a save of a block writes. Not for callers outside
// analysis/: they inspect through InspectImage, which opens the image itself.
#pragma once

#include <cstdint>

#include "image_file.h"
#include "inspection.h"

// The outcome of an image that ImageOpen could not open (`file.error` says why).
void RecordNotOpened(const ImageFile& file, ImageInspection* out);

// A read of the image after its inspection failed, or found it changed: the
// outcome becomes IMAGE_READ_ERROR with `file.error` as the reason.
void RecordReadFailure(const ImageFile& file, ImageInspection* out);

// The bytes a save of the block writes: `*length` bytes from block.offset,
// the extent cut at the image's end. False, with 0, when it writes none (the
// block is not found, or its extent field is unreadable).
bool SavedBytesOf(const ImageInspection& inspection, const InspectedBlock& block, uint64_t* length);
