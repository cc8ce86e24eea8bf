// The file layer's portable part, built on the system calls of
// image_file_posix.cpp or image_file_win.cpp: the range reader and the
// temporary-name loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image_file.h"

namespace {

// The buffer starts on a page boundary (the kernel's copy into a buffer off a
// cache line is far slower), inside a block from plain malloc whose start is
// kept in the word before the buffer. An aligned allocation of this size
// would be mapped afresh and unmapped at every close (glibc serves it outside
// the heap), faulting its pages in each time and interrupting the other cores
// at the unmap: a scan of a thousand files paid that per file.
constexpr size_t BLOCK_LINK = sizeof(void*);

// nullptr when there is no memory: the core uses no exceptions.
uint8_t* NewReadBuffer()
{
    void* block = std::malloc(BLOCK_LINK + IMAGE_IO_ALIGNMENT + IMAGE_IO_BUFFER);
    if (block == nullptr) {
        return nullptr;
    }
    uint8_t* first = static_cast<uint8_t*>(block) + BLOCK_LINK;
    const size_t past = reinterpret_cast<uintptr_t>(first) % IMAGE_IO_ALIGNMENT;
    uint8_t* buffer = first + (past == 0 ? 0 : IMAGE_IO_ALIGNMENT - past);
    std::memcpy(buffer - BLOCK_LINK, &block, BLOCK_LINK);
    return buffer;
}

void FreeReadBuffer(uint8_t* buffer)
{
    if (buffer == nullptr) {
        return;
    }
    void* block = nullptr;
    std::memcpy(&block, buffer - BLOCK_LINK, BLOCK_LINK);
    std::free(block);
}

// One piece at `offset`; `sequential` when the file's position already stands
// there, which saves a seek per piece on a long range.
PieceRead ReadPiece(ImageFile* file, uint64_t offset, uint64_t end, bool sequential, size_t* got)
{
    *got = 0;
    if (file->buffer == nullptr) {
        file->buffer = NewReadBuffer();
        if (file->buffer == nullptr) {
            file->error = IMAGE_OUT_OF_MEMORY;
            return PIECE_FAILED;
        }
    }
    const uint64_t left = end > offset ? end - offset : 0;
    const size_t want = left < IMAGE_IO_BUFFER ? static_cast<size_t>(left) : IMAGE_IO_BUFFER;
    const IoResult io = file->shared ? ImageReadPositioned(file, offset, file->buffer, want, got)
                        : sequential ? ImageRead(file, file->buffer, want, got)
                                     : ImageReadAt(file, offset, file->buffer, want, got);
    if (io != IO_OK) {
        return PIECE_FAILED;
    }
    if (*got < want) {
        file->error = IMAGE_CHANGED;
        return PIECE_SHORT;
    }
    return PIECE_WHOLE;
}

}  // namespace

void ImageReleaseBuffer(ImageFile* file)
{
    FreeReadBuffer(file->buffer);
    file->buffer = nullptr;
}

bool ImageShareReader(const ImageFile& file, ImageFile* reader)
{
    *reader = file;
    reader->error = 0;
    reader->shared = true;
    reader->buffer = NewReadBuffer();
    if (reader->buffer == nullptr) {
        reader->error = IMAGE_OUT_OF_MEMORY;
        return false;
    }
    return true;
}

PieceRead ImageReadPiece(ImageFile* file, uint64_t offset, uint64_t end, const uint8_t** data,
                         size_t* got)
{
    const PieceRead read = ReadPiece(file, offset, end, false, got);
    *data = file->buffer;
    return read;
}

PieceRead ImageReadRange(ImageFile* file, uint64_t offset, uint64_t length, PieceConsumer consume,
                         void* context)
{
    const uint64_t end = offset + length;
    for (uint64_t at = offset; at < end;) {
        size_t got = 0;
        const PieceRead read = ReadPiece(file, at, end, at != offset, &got);
        if (read == PIECE_FAILED) {
            return read;
        }
        if (got > 0 && !consume(context, file->buffer, got, at)) {
            return PIECE_WHOLE;
        }
        if (read == PIECE_SHORT) {
            return read;
        }
        at += got;
    }
    return PIECE_WHOLE;
}

void OutputReset(const OutputSource& source, intptr_t closed, int error, OutputFile* out)
{
    out->handle = closed;
    out->error = error;
    out->direct = false;
    out->standardOutput = false;
    out->replaces = false;
    out->keptMode = 0;
    out->keptOwner = 0;
    out->keptGroup = 0;
    out->image = source.image;
    out->imagePath = source.imagePath;
    out->tempPath[0] = '\0';
    out->finalPath[0] = '\0';
}

bool OutputCreateTemporary(OutputFile* out, const char* finalPath, const char* base, char marker,
                           unsigned long processId, TemporaryCreator create)
{
    const int folderLen = static_cast<int>(base - finalPath);
    // A name taken by another save fails to be created; the next serial is tried.
    for (unsigned serial = 0; serial < 100; ++serial) {
        const int n = std::snprintf(out->tempPath, sizeof out->tempPath, "%.*s%c%s.%lu-%u.tmp",
                                    folderLen, finalPath, marker, base, processId, serial);
        if (n < 0 || static_cast<size_t>(n) >= sizeof out->tempPath) {
            break;
        }
        const TemporaryCreated created = create(out);
        if (created == TEMPORARY_CREATED) {
            out->error = 0;
            return true;
        }
        if (created == TEMPORARY_FAILED) {
            break;
        }
    }
    out->tempPath[0] = '\0';
    return false;
}
