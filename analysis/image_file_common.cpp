// The file layer's portable part, built on the system calls of
// image_file_posix.cpp or image_file_win.cpp: the range reader and the
// temporary-name loop.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "image_file.h"

namespace {

constexpr std::align_val_t READ_BUFFER_ALIGNMENT{IMAGE_IO_ALIGNMENT};

// nullptr when there is no memory: the core uses no exceptions.
uint8_t* NewReadBuffer()
{
    void* buffer = ::operator new(IMAGE_IO_BUFFER, READ_BUFFER_ALIGNMENT, std::nothrow);
    return static_cast<uint8_t*>(buffer);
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
    const IoResult io = sequential ? ImageRead(file, file->buffer, want, got)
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
    ::operator delete(file->buffer, READ_BUFFER_ALIGNMENT);
    file->buffer = nullptr;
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
