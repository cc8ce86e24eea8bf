// The core's file layer: the only code that talks to the operating system.
// Images are opened read-only and never created; every output is written
// through the save routine below (OutputBegin ... OutputCommit), the only
// code that creates, writes, flushes, renames and removes files.
#pragma once

#include <cstddef>
#include <cstdint>

// Paths the core builds (output folder + name) must fit in this many bytes.
constexpr size_t IMAGE_PATH_MAX = 1024;

// What joins an output folder and a file name, as the system writes it.
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

// Buffer used for every sequential read and copy: a multiple of 4 so that no
// aligned word straddles two reads. Its size and alignment were measured: the
// system's copy into a buffer that starts off a cache line (as malloc's
// 16-byte alignment allows) took 1.7 times as long as into an aligned one, and
// 128 KiB reads beat 64 KiB ones (docs/performance.md).
constexpr size_t IMAGE_IO_BUFFER = size_t{128} * 1024;
constexpr size_t IMAGE_IO_ALIGNMENT = 4096;
static_assert(IMAGE_IO_BUFFER % 4 == 0, "reads stay word-aligned");

struct ImageFile {
    intptr_t handle;    // file descriptor or HANDLE
    uint64_t size;      // length when it was opened
    uint64_t modified;  // modification time when it was opened, in the system's units
    int error;          // the system's code for the last failure (errno or
                        // GetLastError), one of the core's own errors below, or 0
    uint8_t* buffer;    // IMAGE_IO_BUFFER bytes at IMAGE_IO_ALIGNMENT for the range
                        // reader: taken at its first piece, freed by ImageClose
    bool shared;        // a reader made by ImageShareReader: reads by offset alone
};

// Errors of the core's own, beside the system's codes: the path names
// something other than a regular file (a FIFO, a device); no memory for a
// buffer; the file's size or modification time changed while it was read
// (a read that ends before the size taken at opening is such a change), or
// the name no longer stands for the file opened.
constexpr int IMAGE_NOT_A_FILE = -1;
constexpr int IMAGE_OUT_OF_MEMORY = -2;
constexpr int IMAGE_CHANGED = -3;
// And a save's: OUT is the image itself, a block device, a socket; binary
// data for standard output, a terminal; OUT's links lead on and on; OUT is a
// folder.
constexpr int OUTPUT_IS_IMAGE = -4;
constexpr int OUTPUT_BLOCK_DEVICE = -5;
constexpr int OUTPUT_SOCKET = -6;
constexpr int OUTPUT_TERMINAL = -7;
constexpr int OUTPUT_TOO_MANY_LINKS = -8;
constexpr int OUTPUT_FOLDER = -9;  // Windows, which has no code of its own for it

// The text of one of the core's own errors; nullptr for a system code.
inline const char* CoreErrorText(int error)
{
    switch (error) {
    case IMAGE_NOT_A_FILE:
        return "Not a regular file";
    case IMAGE_OUT_OF_MEMORY:
        return "Out of memory";
    case IMAGE_CHANGED:
        return "The file changed while it was read";
    case OUTPUT_IS_IMAGE:
        return "It is the image itself";
    case OUTPUT_BLOCK_DEVICE:
        return "Is a block device";
    case OUTPUT_SOCKET:
        return "Is a socket";
    case OUTPUT_TERMINAL:
        return "Standard output is a terminal";
    case OUTPUT_TOO_MANY_LINKS:
        return "Too many levels of symbolic links";
    case OUTPUT_FOLDER:
        return "Is a folder";
    default:
        return nullptr;
    }
}

// Room for a system error text.
constexpr size_t SYSTEM_ERROR_TEXT_LEN = 160;

// Which file a name stands for, independent of its spelling.
struct FileIdentity {
    uint64_t device;  // st_dev, or the volume serial number
    uint64_t index;   // st_ino, or the file index
};

enum IoResult {
    IO_OK,
    IO_ERROR,
};

// How the file layer reads the paths it is given, and writes the system's
// texts, on Windows: UTF-8 (the default: any name the system can hold), or
// the ANSI code page, for a program whose strings all come from the ANSI
// interfaces (the window). Elsewhere a path is bytes and this does nothing.
enum PathEncoding {
    PATH_ENCODING_UTF8,
    PATH_ENCODING_ANSI,
};
void SetPathEncoding(PathEncoding encoding);

// Opens an existing regular file for reading only; never creates one, never
// blocks on a FIFO or a device. Takes the size at opening. On failure
// file->error says why.
bool ImageOpen(const char* path, ImageFile* file);
void ImageClose(ImageFile* file);

// Reads up to `length` bytes from the current position, looping over short
// reads; `*got` < length means end of file, or an error (file->error) when IO_ERROR.
IoResult ImageRead(ImageFile* file, void* buffer, size_t length, size_t* got);

// The same at an absolute offset; moves the current position past the bytes read.
IoResult ImageReadAt(ImageFile* file, uint64_t offset, void* buffer, size_t length, size_t* got);

// The range reader: every read of a stretch of an open image goes through it,
// in pieces of at most IMAGE_IO_BUFFER bytes, into the file's one buffer.
enum PieceRead {
    PIECE_WHOLE,   // every byte asked for was read
    PIECE_SHORT,   // the file ended before the range did: it shrank since it was
                   // opened; file->error is IMAGE_CHANGED; the bytes read are valid
    PIECE_FAILED,  // a read failed (file->error keeps the system's code), or
                   // there was no memory for the buffer (IMAGE_OUT_OF_MEMORY)
};

// Reads the piece of [offset, end) that starts at `offset`: up to
// IMAGE_IO_BUFFER bytes into file->buffer; `*data` points at them, `*got`
// says how many there are.
PieceRead ImageReadPiece(ImageFile* file, uint64_t offset, uint64_t end, const uint8_t** data,
                         size_t* got);

// Frees the range reader's buffer (ImageClose does it).
void ImageReleaseBuffer(ImageFile* file);

// A reader of the open image `file` for one of several threads reading it at
// once: the same handle (not to be closed through it), its own buffer, taken
// here so that the thread allocates nothing, its own error, and reads that
// neither use nor move the handle's position (pread; ReadFile at an offset),
// so that one thread's read cannot land where another's seek put it. Its
// range reader reads exactly as the image's would. Given back by
// ImageReleaseBuffer. False, with reader->error IMAGE_OUT_OF_MEMORY, when
// there is no memory for the buffer.
bool ImageShareReader(const ImageFile& file, ImageFile* reader);

// The system's read at an offset that leaves the position alone, for a
// shared reader; looping over short reads as ImageRead does.
IoResult ImageReadPositioned(ImageFile* file, uint64_t offset, void* buffer, size_t length,
                             size_t* got);

// Takes each piece of a range in order; false stops the reading there.
using PieceConsumer = bool (*)(void* context, const uint8_t* data, size_t length, uint64_t offset);

// Reads `length` bytes from `offset` piece by piece, handing each piece that
// holds bytes (a short last one too) to `consume`, reading on from where the
// last piece ended. PIECE_WHOLE when the range was read or `consume` stopped
// it; else how the last piece went.
PieceRead ImageReadRange(ImageFile* file, uint64_t offset, uint64_t length, PieceConsumer consume,
                         void* context);

// IO_OK while the open file keeps the size and modification time it had when
// it was opened; else IO_ERROR with file->error IMAGE_CHANGED (or the
// system's code when it cannot be asked). For a caller that reads the file
// more than once and must know that every read saw the same file.
IoResult ImageCheckUnchanged(ImageFile* file);

// The system's text for `error` (as in ImageFile::error), without a final
// period or line break: "No such file or directory", ...
void SystemErrorText(int error, char* out, size_t outLen);

bool ImageIdentity(const ImageFile* file, FileIdentity* identity);

// Identity of the file `path` names, following symbolic links. False when there is none.
bool PathIdentity(const char* path, FileIdentity* identity);

// True when something (a file, a folder, a link, dangling or not) has the name.
bool PathTaken(const char* path);

inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.index == b.index;
}

// What a save is made from. OUT must never be the image (by file identity,
// through any link); after a copy the image must be the file it was, unchanged.
struct OutputSource {
    ImageFile* image;       // the open image the bytes come from; nullptr when none is
    const char* imagePath;  // its name: to tell whether OUT is it, and, with `image`,
                            // whether the name still stands for the file opened
    bool binary;            // image data: refused on a terminal as standard output
};

// An output being written. Where it goes depends on what OUT is:
// - "-": standard output, written straight into;
// - a symbolic link: the file it leads to, however many links on, created
//   when the last one dangles; the link stays a link;
// - a character device or a FIFO: written straight into, no temporary;
// - a block device, a socket, a folder: refused, nothing touched;
// - else a temporary beside the final name, renamed over it when complete;
//   a file replaced so keeps its permission bits (and, for root, its owner).
struct OutputFile {
    intptr_t handle;
    int error;            // the system's code for the failure, or one of the core's own
    bool direct;          // written straight into OUT: no temporary, no rename
    bool standardOutput;  // OUT is "-"
    bool replaces;        // a regular file stands at finalPath: its mode and owner are kept
    uint32_t keptMode;    // permission bits of the file replaced
    uint32_t keptOwner;   // its owner and group
    uint32_t keptGroup;
    ImageFile* image;  // from the OutputSource
    const char* imagePath;
    FileIdentity imageId;
    char tempPath[IMAGE_PATH_MAX];   // empty when there is none
    char finalPath[IMAGE_PATH_MAX];  // the file written: OUT with its links followed
};

// Creates the folder `path` and any of its parents that are missing, as
// mkdir -p; 0 when it stands there as a folder, else the system's code.
int MakeFolders(const char* path);

// Opens OUT for writing by the rules above. False, with out->error, when it
// is refused or cannot be opened; nothing is touched then. From the
// temporary's creation to OutputCommit or OutputAbandon, SIGINT, SIGTERM and
// SIGHUP (Ctrl-C, Ctrl-Break and the console closing on Windows) remove the
// temporary before the process ends as the signal ends it.
bool OutputBegin(const char* outPath, const OutputSource& source, OutputFile* out);

#ifdef _WIN32
// The console-control handler a save installs (Ctrl-C, Ctrl-Break, the
// console closing): removes the temporary and returns 0, so that the next
// handler ends the process. Here for the tests.
int OutputConsoleControl(unsigned long event);
#endif

// The file that holds what was written so far, for a caller that reads it
// back before OutputCommit: the temporary; nullptr for a direct output.
inline const char* OutputWrittenPath(const OutputFile& out)
{
    return out.direct ? nullptr : out.tempPath;
}

// An output with nothing open yet, for `source`: `closed` is the system's
// invalid handle, `error` what a name too long for the buffers gives. The
// first step of both systems' OutputBegin.
void OutputReset(const OutputSource& source, intptr_t closed, int error, OutputFile* out);

// How creating one temporary name went; the system's side of OutputBegin.
enum TemporaryCreated {
    TEMPORARY_CREATED,  // out->handle is the new file
    TEMPORARY_TAKEN,    // the name exists already: try the next (out->error says so)
    TEMPORARY_FAILED,   // out->error says why
};
using TemporaryCreator = TemporaryCreated (*)(OutputFile* out);

// The temporary-name retry loop both file layers share: names
// "FOLDER/<marker>BASE.PID-SERIAL.tmp" beside the final name, the next serial
// while the name is taken. `base` points at the final name's file name inside
// `finalPath`. False, with out->tempPath empty, when no name was created.
bool OutputCreateTemporary(OutputFile* out, const char* finalPath, const char* base, char marker,
                           unsigned long processId, TemporaryCreator create);
bool OutputWrite(OutputFile* out, const void* data, size_t length);

// Copies up to `length` bytes of the image from `offset` to the end of the
// output inside the kernel, without passing them through the process, where
// the system can (copy_file_range). Stops at the image's end, at the first
// failure, or at once where the system cannot; `*copied` says how far it got.
// A failure is not reported: the caller copies the rest through a buffer,
// whose read or write then tells which side fails.
void OutputCopyInKernel(OutputFile* out, ImageFile* image, uint64_t offset, uint64_t length,
                        uint64_t* copied);

// Starts writing the output's data to disk without waiting, so that the flush
// of OutputCommit finds less to do. Changes nothing that can fail.
void OutputStartWriteback(OutputFile* out);
// Checks that the image is the file it was, unchanged (else out->error is
// IMAGE_CHANGED), flushes the data to disk, closes and renames the temporary
// over the target; a direct output is closed (standard output stays open).
// On failure the temporary is removed and the target is as it was.
bool OutputCommit(OutputFile* out);
// Closes and removes the temporary; the target is left as it was.
void OutputAbandon(OutputFile* out);
