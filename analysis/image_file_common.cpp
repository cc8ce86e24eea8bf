// The file layer's portable part, built on the system calls of
// image_file_posix.cpp or image_file_win.cpp: the range reader and the
// temporary-name loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image_file.h"

// The read-ahead thread: POSIX threads, outside the page (built without them).
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#define KORVANTA_READ_AHEAD 1
#include <pthread.h>

#include <atomic>
#endif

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

// One piece at `offset` into `buffer`; `sequential` when the file's position
// already stands there, which saves a seek per piece on a long range.
PieceRead ReadPieceInto(ImageFile* file, uint8_t* buffer, uint64_t offset, uint64_t end,
                        bool sequential, size_t* got)
{
    *got = 0;
    const uint64_t left = end > offset ? end - offset : 0;
    const size_t want = left < IMAGE_IO_BUFFER ? static_cast<size_t>(left) : IMAGE_IO_BUFFER;
    const IoResult io = sequential ? ImageRead(file, buffer, want, got)
                                   : ImageReadAt(file, offset, buffer, want, got);
    if (io != IO_OK) {
        return PIECE_FAILED;
    }
    if (*got < want) {
        file->error = IMAGE_CHANGED;
        return PIECE_SHORT;
    }
    return PIECE_WHOLE;
}

// The same into the file's buffer, taken at the first piece.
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
    return ReadPieceInto(file, file->buffer, offset, end, sequential, got);
}

PieceRead ReadRangePlain(ImageFile* file, uint64_t offset, uint64_t length, PieceConsumer consume,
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

#if KORVANTA_READ_AHEAD
// Buffers in the ring: the reader runs up to this many pieces ahead. Four
// 128 KiB buffers stay in a core's second-level cache.
constexpr size_t RING = 4;
// A range shorter than this many pieces is read plainly: the thread's start
// and end would cost more than the overlap gives.
constexpr uint64_t AHEAD_MIN_PIECES = 8;
// The waiting side polls for about a hundred microseconds before it sleeps:
// a piece is read in about ten, and a sleep and a wake cost more than that in
// system calls on every piece.
constexpr int SPINS = 4000;

// A hint to the processor that this is a wait loop, where there is one.
inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The ring shared by the caller and the reader thread. Piece i goes to buffer
// i % RING. The reader publishes `filled` (pieces read, with their results)
// and `finished`; the caller publishes `taken` (pieces it is done with) and
// `stop`. Each side that finds nothing to do polls a while, then counts
// itself in `sleepers` and sleeps on `wake` under `lock`; each change is
// stored first and then, when `sleepers` is not 0, broadcast under `lock`.
// Both are sequentially consistent, so a sleeper either sees the change or
// is seen by its maker.
struct Ahead {
    ImageFile* file;
    uint64_t offset;
    uint64_t end;
    uint8_t* buffers[RING];
    size_t got[RING];
    PieceRead read[RING];
    std::atomic<uint64_t> filled;
    std::atomic<uint64_t> taken;
    std::atomic<bool> finished;
    std::atomic<bool> stop;
    std::atomic<int> sleepers;
    pthread_mutex_t lock;
    pthread_cond_t wake;
};

// Publishes a change made by the caller of this: wakes whoever sleeps.
void Notify(Ahead* ahead)
{
    if (ahead->sleepers.load() > 0) {
        pthread_mutex_lock(&ahead->lock);
        pthread_cond_broadcast(&ahead->wake);
        pthread_mutex_unlock(&ahead->lock);
    }
}

// Waits until `ready(ahead)` holds.
template <typename Ready> void WaitUntil(Ahead* ahead, Ready ready)
{
    for (int i = 0; i < SPINS; ++i) {
        if (ready(ahead)) {
            return;
        }
        Pause();
    }
    pthread_mutex_lock(&ahead->lock);
    ahead->sleepers.fetch_add(1);
    while (!ready(ahead)) {
        pthread_cond_wait(&ahead->wake, &ahead->lock);
    }
    ahead->sleepers.fetch_sub(1);
    pthread_mutex_unlock(&ahead->lock);
}

// The reader thread: the pieces in order, each into its buffer once the
// caller is done with the piece that was there, until the range ends, a read
// fails or comes short, or the caller stops. file->error is the reader's
// until the caller has joined it.
void* ReadAhead(void* context)
{
    Ahead* ahead = static_cast<Ahead*>(context);
    uint64_t at = ahead->offset;
    for (uint64_t piece = 0; at < ahead->end && !ahead->stop.load(); ++piece) {
        WaitUntil(ahead,
                  [piece](Ahead* a) { return piece - a->taken.load() < RING || a->stop.load(); });
        if (ahead->stop.load()) {
            break;
        }
        const size_t slot = piece % RING;
        const PieceRead read = ReadPieceInto(ahead->file, ahead->buffers[slot], at, ahead->end,
                                             at != ahead->offset, &ahead->got[slot]);
        ahead->read[slot] = read;
        at += ahead->got[slot];
        ahead->filled.store(piece + 1);
        Notify(ahead);
        if (read != PIECE_WHOLE) {
            break;
        }
    }
    ahead->finished.store(true);
    Notify(ahead);
    return nullptr;
}

// The ring's buffers in one block of plain malloc, as the file's buffer is.
uint8_t* NewRing()
{
    void* block = std::malloc(BLOCK_LINK + IMAGE_IO_ALIGNMENT + RING * IMAGE_IO_BUFFER);
    if (block == nullptr) {
        return nullptr;
    }
    uint8_t* first = static_cast<uint8_t*>(block) + BLOCK_LINK;
    const size_t past = reinterpret_cast<uintptr_t>(first) % IMAGE_IO_ALIGNMENT;
    uint8_t* ring = first + (past == 0 ? 0 : IMAGE_IO_ALIGNMENT - past);
    std::memcpy(ring - BLOCK_LINK, &block, BLOCK_LINK);
    return ring;
}

// The caller's side. False when the thread or its ring could not be had:
// nothing was read then, and the plain reader does the work.
bool ReadRangeAhead(ImageFile* file, uint64_t offset, uint64_t length, PieceConsumer consume,
                    void* context, PieceRead* result)
{
    uint8_t* ring = NewRing();
    if (ring == nullptr) {
        return false;
    }
    Ahead ahead;
    ahead.file = file;
    ahead.offset = offset;
    ahead.end = offset + length;
    for (size_t k = 0; k < RING; ++k) {
        ahead.buffers[k] = ring + k * IMAGE_IO_BUFFER;
        ahead.got[k] = 0;
        ahead.read[k] = PIECE_WHOLE;
    }
    ahead.filled.store(0);
    ahead.taken.store(0);
    ahead.finished.store(false);
    ahead.stop.store(false);
    ahead.sleepers.store(0);
    pthread_mutex_init(&ahead.lock, nullptr);
    pthread_cond_init(&ahead.wake, nullptr);
    // The reader needs little stack: a small one is quicker to set up.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size_t{64} * 1024);
    pthread_t reader;
    const int started = pthread_create(&reader, &attributes, ReadAhead, &ahead);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        pthread_cond_destroy(&ahead.wake);
        pthread_mutex_destroy(&ahead.lock);
        FreeReadBuffer(ring);
        return false;
    }
    PieceRead outcome = PIECE_WHOLE;
    for (uint64_t piece = 0;; ++piece) {
        WaitUntil(&ahead,
                  [piece](Ahead* a) { return a->filled.load() > piece || a->finished.load(); });
        if (ahead.filled.load() <= piece) {
            break;  // the range ended
        }
        const size_t slot = piece % RING;
        const PieceRead read = ahead.read[slot];
        const size_t got = ahead.got[slot];
        if (read == PIECE_FAILED) {
            outcome = read;
            break;
        }
        if (got > 0 &&
            !consume(context, ahead.buffers[slot], got, offset + piece * IMAGE_IO_BUFFER)) {
            break;
        }
        if (read == PIECE_SHORT) {
            outcome = read;
            break;
        }
        ahead.taken.store(piece + 1);
        Notify(&ahead);
    }
    ahead.stop.store(true);
    Notify(&ahead);
    pthread_join(reader, nullptr);
    pthread_cond_destroy(&ahead.wake);
    pthread_mutex_destroy(&ahead.lock);
    FreeReadBuffer(ring);
    *result = outcome;
    return true;
}
#endif

}  // namespace

void ImageReleaseBuffer(ImageFile* file)
{
    FreeReadBuffer(file->buffer);
    file->buffer = nullptr;
}

PieceRead ImageReadPiece(ImageFile* file, uint64_t offset, uint64_t end, const uint8_t** data,
                         size_t* got)
{
    const PieceRead read = ReadPiece(file, offset, end, false, got);
    *data = file->buffer;
    return read;
}

bool RangeReaderAvailable(RangeReader reader)
{
#if KORVANTA_READ_AHEAD
    return reader == RANGE_PLAIN || reader == RANGE_AHEAD;
#else
    return reader == RANGE_PLAIN;
#endif
}

PieceRead ImageReadRangeWith(RangeReader reader, ImageFile* file, uint64_t offset, uint64_t length,
                             PieceConsumer consume, void* context)
{
#if KORVANTA_READ_AHEAD
    PieceRead result = PIECE_WHOLE;
    if (reader == RANGE_AHEAD && ReadRangeAhead(file, offset, length, consume, context, &result)) {
        return result;
    }
#else
    (void)reader;
#endif
    return ReadRangePlain(file, offset, length, consume, context);
}

PieceRead ImageReadRange(ImageFile* file, uint64_t offset, uint64_t length, PieceConsumer consume,
                         void* context)
{
#if KORVANTA_READ_AHEAD
    if (length >= AHEAD_MIN_PIECES * IMAGE_IO_BUFFER) {
        return ImageReadRangeWith(RANGE_AHEAD, file, offset, length, consume, context);
    }
#endif
    return ReadRangePlain(file, offset, length, consume, context);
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
