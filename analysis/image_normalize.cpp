#include "image_normalize.h"

#include <cstdlib>
#include <cstring>

namespace {

// Data handed to the disk while the copy goes on, so the final flush is short.
constexpr uint64_t WRITEBACK_STEP = 4u << 20;

struct TransformCopy {
    OutputFile* out;
    NormalizeMode mode;
    uint8_t* scratch;  // IMAGE_IO_BUFFER bytes
    uint64_t written;
    uint64_t unflushed;
    bool writeFailed;
};

// Each piece starts at a multiple of IMAGE_IO_BUFFER (itself a multiple of
// 4), so no unit straddles two pieces and only the image's last piece can
// end in a partial one.
bool TransformPiece(void* context, const uint8_t* data, size_t length, uint64_t /*offset*/)
{
    TransformCopy* copy = static_cast<TransformCopy*>(context);
    const uint8_t* shown = data;
    if (copy->mode != NORMALIZE_SKIP) {
        std::memcpy(copy->scratch, data, length);
        TransformBytes(copy->mode, copy->scratch, length);
        shown = copy->scratch;
    }
    if (!OutputWrite(copy->out, shown, length)) {
        copy->writeFailed = true;
        return false;
    }
    copy->written += length;
    copy->unflushed += length;
    if (copy->unflushed >= WRITEBACK_STEP) {
        OutputStartWriteback(copy->out);
        copy->unflushed = 0;
    }
    return true;
}

void SetReason(NormalizeResult* result, int error)
{
    SystemErrorText(error, result->reason, sizeof result->reason);
}

// The bytes of the image from `from` to its end, through the transform.
NormalizeStatus CopyTransformed(ImageFile* image, uint64_t from, NormalizeMode mode,
                                OutputFile* out, NormalizeResult* result)
{
    uint64_t inKernel = 0;
    const uint64_t length = image->size - from;
    if (mode == NORMALIZE_SKIP) {
        OutputCopyInKernel(out, image, from, length, &inKernel);
    }
    TransformCopy copy{out, mode, nullptr, inKernel, 0, false};
    if (mode != NORMALIZE_SKIP) {
        copy.scratch = static_cast<uint8_t*>(std::malloc(IMAGE_IO_BUFFER));
        if (copy.scratch == nullptr) {
            SetReason(result, IMAGE_OUT_OF_MEMORY);
            return NORMALIZE_OUTPUT_NOT_WRITTEN;
        }
    }
    const PieceRead read =
        ImageReadRange(image, from + inKernel, length - inKernel, TransformPiece, &copy);
    std::free(copy.scratch);
    result->bytesWritten = copy.written;
    if (copy.writeFailed) {
        SetReason(result, out->error);
        return NORMALIZE_OUTPUT_NOT_WRITTEN;
    }
    if (read != PIECE_WHOLE) {
        // A failed read, or a file that shrank while it was copied.
        SetReason(result, image->error);
        return NORMALIZE_IMAGE_READ_FAILED;
    }
    return NORMALIZE_WRITTEN;
}

}  // namespace

void TransformBytes(NormalizeMode mode, uint8_t* data, size_t length)
{
    if (mode == NORMALIZE_SWAP16) {
        for (size_t i = 0; i + 2 <= length; i += 2) {
            const uint8_t first = data[i];
            data[i] = data[i + 1];
            data[i + 1] = first;
        }
    } else if (mode == NORMALIZE_SWAP32) {
        for (size_t i = 0; i + 4 <= length; i += 4) {
            const uint8_t b0 = data[i];
            const uint8_t b1 = data[i + 1];
            data[i] = data[i + 3];
            data[i + 1] = data[i + 2];
            data[i + 2] = b1;
            data[i + 3] = b0;
        }
    }
}

NormalizeResult NormalizeImage(const char* imagePath, const char* outPath,
                               const NormalizeRequest& request, WrittenCheck check,
                               void* checkContext)
{
    NormalizeResult result;
    std::memset(&result, 0, sizeof result);
    ImageFile image;
    if (!ImageOpen(imagePath, &image)) {
        result.status = NORMALIZE_IMAGE_NOT_OPENED;
        SetReason(&result, image.error);
        return result;
    }
    // The save routine refuses the image itself (by identity, through any
    // link) and fails a copy of an image that changed while it was read.
    OutputFile out;
    if (!OutputBegin(outPath, OutputSource{&image, imagePath, true}, &out)) {
        if (out.error == OUTPUT_IS_IMAGE) {
            result.status = NORMALIZE_REFUSED_SAME_FILE;
        } else {
            result.status = NORMALIZE_OUTPUT_NOT_WRITTEN;
            SetReason(&result, out.error);
        }
        ImageClose(&image);
        return result;
    }
    result.direct = out.direct;
    uint64_t start = 0;
    if (request.mode == NORMALIZE_SKIP) {
        start = request.skip < image.size ? request.skip : image.size;
    }
    result.status = CopyTransformed(&image, start, request.mode, &out, &result);
    if (result.status != NORMALIZE_WRITTEN) {
        OutputAbandon(&out);
        ImageClose(&image);
        result.bytesWritten = 0;
        return result;
    }
    // What is reported is what this run wrote, read back before the rename:
    // another run may put its own file at OUT the moment after.
    if (check != nullptr && OutputWrittenPath(out) != nullptr) {
        check(checkContext, OutputWrittenPath(out));
    }
    const bool committed = OutputCommit(&out);
    ImageClose(&image);
    if (!committed) {
        result.status =
            out.error == IMAGE_CHANGED ? NORMALIZE_IMAGE_READ_FAILED : NORMALIZE_OUTPUT_NOT_WRITTEN;
        SetReason(&result, out.error);
        result.bytesWritten = 0;
    }
    return result;
}

const char* NormalizeStatusText(NormalizeStatus status)
{
    switch (status) {
    case NORMALIZE_WRITTEN:
        return "written";
    case NORMALIZE_IMAGE_NOT_OPENED:
        return "the image could not be opened";
    case NORMALIZE_IMAGE_READ_FAILED:
        return "reading the image failed";
    case NORMALIZE_REFUSED_SAME_FILE:
        return "refused: the output is the image itself";
    case NORMALIZE_OUTPUT_NOT_WRITTEN:
        return "the output file could not be written";
    case NORMALIZE_STATUS_COUNT:
        break;
    }
    return "unknown status";
}

NormalizeRequest RequestFromHint(const RejectionHint& hint)
{
    NormalizeRequest request{NORMALIZE_SKIP, hint.skip};
    if (hint.fix == FIX_SWAP16) {
        request.mode = NORMALIZE_SWAP16;
    } else if (hint.fix == FIX_SWAP32) {
        request.mode = NORMALIZE_SWAP32;
    }
    return request;
}
