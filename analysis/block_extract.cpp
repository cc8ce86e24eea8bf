#include "block_extract.h"

#include <cstdio>
#include <cstring>

#include "block_header.h"
#include "image_file.h"

namespace {

// Copies `text` into the reported name, cut to fit.
void SetReportedName(ExtractResult* result, const char* text)
{
    std::snprintf(result->reportedName, sizeof result->reportedName, "%s", text);
}

// A block name becomes a file name in the output folder: it must not climb out
// of it or name the folder itself.
bool IsPlainFileName(const char* name)
{
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    return std::strpbrk(name, "/\\:") == nullptr;
}

// Fills in the file name and the output path, with nothing written yet.
// False when either had to be cut to fit.
bool NameOutput(const char* outputDir, const char* blockName, const char* extension,
                ExtractResult* result)
{
    if (outputDir == nullptr) {
        outputDir = "";
    }
    result->extent = 0;
    result->bytesWritten = 0;
    result->reason[0] = '\0';
    const int nameLen =
        std::snprintf(result->reportedName, sizeof result->reportedName, "%s%s",
                      blockName != nullptr ? blockName : "", extension != nullptr ? extension : "");
    const size_t dirLen = std::strlen(outputDir);
    const bool needSep =
        dirLen > 0 && outputDir[dirLen - 1] != '/' && outputDir[dirLen - 1] != '\\';
    const char separator[2] = {needSep ? PATH_SEPARATOR : '\0', '\0'};
    const int pathLen = std::snprintf(result->outputPath, sizeof result->outputPath, "%s%s%s",
                                      outputDir, separator, result->reportedName);
    return nameLen >= 0 && static_cast<size_t>(nameLen) < sizeof result->reportedName &&
           pathLen >= 0 && static_cast<size_t>(pathLen) < sizeof result->outputPath;
}

enum CopyOutcome {
    COPY_WHOLE,
    COPY_READ_FAILED,  // a failed read, or a short one: the image changed since it was opened
    COPY_WRITE_FAILED,
};

// Data handed to the disk while the copy goes on, so the final flush is short.
constexpr uint64_t WRITEBACK_STEP = 4u << 20;

// The output being filled through the range reader.
struct BufferedCopy {
    OutputFile* out;
    uint64_t* copied;
    uint64_t unflushed;
    bool writeFailed;
};

bool WritePiece(void* context, const uint8_t* data, size_t length, uint64_t /*offset*/)
{
    BufferedCopy* copy = static_cast<BufferedCopy*>(context);
    if (!OutputWrite(copy->out, data, length)) {
        copy->writeFailed = true;
        return false;
    }
    *copy->copied += length;
    copy->unflushed += length;
    if (copy->unflushed >= WRITEBACK_STEP) {
        OutputStartWriteback(copy->out);
        copy->unflushed = 0;
    }
    return true;
}

// The block's bytes from the image to the output: in the kernel where it can,
// through the image's buffer for what it could not.
CopyOutcome CopyRange(ImageFile* image, uint64_t offset, uint64_t length, OutputFile* out,
                      uint64_t* copied)
{
    OutputCopyInKernel(out, image, offset, length, copied);
    if (*copied == length) {
        return COPY_WHOLE;
    }
    BufferedCopy copy{out, copied, 0, false};
    const PieceRead read =
        ImageReadRange(image, offset + *copied, length - *copied, WritePiece, &copy);
    if (copy.writeFailed) {
        return COPY_WRITE_FAILED;
    }
    return read == PIECE_WHOLE ? COPY_WHOLE : COPY_READ_FAILED;
}

}  // namespace

const char* ExtensionForBlock(const char* blockName)
{
    return (blockName != nullptr && std::strcmp(blockName, "bootloader") == 0) ? ".abs" : ".bin";
}

ExtractResult ExtractNotAttempted(const char* outputDir, const char* blockName,
                                  const char* extension, ExtractStatus status)
{
    ExtractResult result;
    NameOutput(outputDir, blockName, extension, &result);
    result.status = status;
    return result;
}

ExtractResult ExtractBlockInto(const char* outputDir, const char* path, const char* blockName,
                               const char* extension, uint64_t blockOffset)
{
    if (blockName == nullptr) {
        blockName = "";
    }
    ExtractResult result;
    const bool nameFits = NameOutput(outputDir, blockName, extension, &result);
    result.status = EXTRACT_IMAGE_NOT_OPENED;

    ImageFile image;
    if (!ImageOpen(path, &image)) {
        SetReportedName(&result, blockName);
        SystemErrorText(image.error, result.reason, sizeof result.reason);
        return result;
    }

    BlockHeaderBytes header;
    const bool fetched = FetchBlockHeader(&image, blockOffset, &header);
    uint32_t extent = 0;
    if (!fetched || !HeaderExtent(header, &extent)) {
        result.status = fetched ? EXTRACT_EXTENT_UNREADABLE : EXTRACT_IMAGE_READ_FAILED;
        if (!fetched) {
            SystemErrorText(image.error, result.reason, sizeof result.reason);
        }
        ImageClose(&image);
        return result;
    }
    result.extent = extent;

    if (!nameFits || !IsPlainFileName(blockName)) {
        result.status = EXTRACT_OUTPUT_NOT_WRITTEN;
        ImageClose(&image);
        return result;
    }

    const uint64_t wanted = SavedBlockLength(image.size, blockOffset, extent);

    // The save routine refuses the image itself (by identity, through any
    // link) and fails a copy of an image that changed while it was read.
    OutputFile out;
    if (!OutputBegin(result.outputPath, OutputSource{&image, path, true}, &out)) {
        if (out.error == OUTPUT_IS_IMAGE) {
            result.status = EXTRACT_REFUSED_SAME_FILE;
        } else {
            result.status = EXTRACT_OUTPUT_NOT_WRITTEN;
            SystemErrorText(out.error, result.reason, sizeof result.reason);
        }
        ImageClose(&image);
        return result;
    }
    uint64_t copied = 0;
    const CopyOutcome outcome = CopyRange(&image, blockOffset, wanted, &out, &copied);
    if (outcome != COPY_WHOLE) {
        OutputAbandon(&out);
        const bool readFailed = outcome == COPY_READ_FAILED;
        result.status = readFailed ? EXTRACT_IMAGE_READ_FAILED : EXTRACT_OUTPUT_NOT_WRITTEN;
        SystemErrorText(readFailed ? image.error : out.error, result.reason, sizeof result.reason);
        ImageClose(&image);
        return result;
    }
    const bool committed = OutputCommit(&out);
    ImageClose(&image);
    if (!committed) {
        result.status =
            out.error == IMAGE_CHANGED ? EXTRACT_IMAGE_READ_FAILED : EXTRACT_OUTPUT_NOT_WRITTEN;
        SystemErrorText(out.error, result.reason, sizeof result.reason);
        return result;
    }
    result.bytesWritten = copied;
    result.status = copied < extent ? EXTRACT_CUT_AT_END : EXTRACT_WRITTEN;
    return result;
}

ExtractResult ExtractBlock(const char* path, const char* blockName, const char* extension,
                           uint64_t blockOffset)
{
    return ExtractBlockInto("", path, blockName, extension, blockOffset);
}

const char* ExtractStatusText(ExtractStatus status)
{
    switch (status) {
    case EXTRACT_WRITTEN:
        return "written";
    case EXTRACT_CUT_AT_END:
        return "cut at the image end";
    case EXTRACT_IMAGE_NOT_OPENED:
        return "the image could not be opened";
    case EXTRACT_EXTENT_UNREADABLE:
        return "the block's length lies past the image end";
    case EXTRACT_OUTPUT_NOT_WRITTEN:
        return "the output file could not be written";
    case EXTRACT_REFUSED_SAME_FILE:
        return "refused: the output would overwrite the image";
    case EXTRACT_IMAGE_READ_FAILED:
        return "reading the image failed";
    case EXTRACT_BLOCK_NOT_FOUND:
        return "the block is not in the image";
    case EXTRACT_STATUS_COUNT:
        break;
    }
    return "unknown status";
}
