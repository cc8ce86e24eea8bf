// POSIX file layer of the core.
#include "image_file.h"
#include "image_stdin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// strerror_r is the GNU one (returning the text) or the XSI one (returning 0
// and filling the buffer), as the C library has it.
[[maybe_unused]] const char* StrerrorText(const char* text, const char* /*buffer*/)
{
    return text;
}

// Chosen when strerror_r returns an int (the XSI form): 0 means `buffer` was filled, and any other
// result means it may not hold text, so a fixed phrase is used. Overload resolution on the return
// type picks this one or the one above at compile time.
[[maybe_unused]] const char* StrerrorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}

int Fd(intptr_t handle)
{
    // Handles are kept as intptr_t. Here they hold a file descriptor, and -1 marks one that is
    // closed.
    return static_cast<int>(handle);
}

// Splits the folder part off `path` ("" for the current directory).
bool FolderOf(const char* path, char* folder, size_t folderLen)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        folder[0] = '\0';
        return true;
    }
    // The folder runs up to the last slash, except that a slash at index 0 keeps the root. For
    // example, "a/b" gives "a", "/x" gives "/", and "/a/b" gives "/a".
    const size_t n = (slash == path) ? 1 : static_cast<size_t>(slash - path);
    // One byte is needed for the terminator. A folder that does not fit returns false and leaves
    // nothing synced.
    if (n + 1 > folderLen) {
        return false;
    }
    std::memcpy(folder, path, n);
    folder[n] = '\0';
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced is not a
// failure of the save, whose data is already on disk.
void SyncFolder(const char* finalPath)
{
    char folder[IMAGE_PATH_MAX];
    if (!FolderOf(finalPath, folder, sizeof folder)) {
        return;
    }
    // An empty folder means the path had no slash, so the current directory is opened. Failures to
    // open or fsync are dropped.
    const int fd = open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// O_EXCL makes a name taken by another save fail.
TemporaryCreated CreateTemporary(OutputFile* out)
{
    // 0666 under the umask: the saved block gets the permissions of any new file.
    const int fd = open(out->tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
        out->handle = fd;
        return TEMPORARY_CREATED;
    }
    // errno is saved before anything else can overwrite it. EEXIST is told apart so
    // OutputCreateTemporary can tell a name clash from any other failure.
    out->error = errno;
    return errno == EEXIST ? TEMPORARY_TAKEN : TEMPORARY_FAILED;
}

uint64_t ModificationTime(const struct stat& st)
{
    // Seconds and nanoseconds become one count, so a single compare in ImageCheckUnchanged covers
    // both. For example, 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
           static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

// A POSIX path is bytes: nothing to convert.
void SetPathEncoding(PathEncoding encoding)
{
    (void)encoding;
}

bool ImageOpen(const char* path, ImageFile* file)
{
    // Every field is reset before any check, so ImageClose on a failed open finds handle -1 and
    // skips the close.
    file->handle = -1;
    file->size = 0;
    file->modified = 0;
    file->error = 0;
    file->buffer = nullptr;
    if (path == nullptr || path[0] == '\0') {
        file->error = ENOENT;
        return false;
    }
    // The open and both identity functions use the path SpooledPathFor returns, not the one passed
    // in.
    path = SpooledPathFor(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        file->error = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        file->error = errno;
        close(fd);
        return false;
    }
    // Only regular files are accepted. A directory reports EISDIR, and a FIFO, device or socket
    // reports IMAGE_NOT_A_FILE.
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
        file->error = S_ISDIR(st.st_mode) ? EISDIR : IMAGE_NOT_A_FILE;
        close(fd);
        return false;
    }
    // O_NONBLOCK is dropped once the file is known to be regular, so later reads use normal
    // blocking behaviour. If F_GETFL fails, the flag stays set.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    file->handle = fd;
    // The size and time are recorded here, and ImageCheckUnchanged compares against them later.
    file->size = static_cast<uint64_t>(st.st_size);
    file->modified = ModificationTime(st);
    return true;
}

void ImageClose(ImageFile* file)
{
    ImageReleaseBuffer(file);
    if (file->handle >= 0) {
        close(Fd(file->handle));
        file->handle = -1;
    }
}

IoResult ImageRead(ImageFile* file, void* buffer, size_t length, size_t* got)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    size_t total = 0;
    // Short reads continue and EINTR retries, until `length` bytes arrive or read returns 0. At
    // end of file the result is IO_OK with *got below `length`, so callers must check *got.
    while (total < length) {
        const ssize_t n = read(Fd(file->handle), p + total, length - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            file->error = errno;
            *got = total;
            return IO_ERROR;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    *got = total;
    return IO_OK;
}

IoResult ImageReadAt(ImageFile* file, uint64_t offset, void* buffer, size_t length, size_t* got)
{
    *got = 0;
    // An offset off_t cannot hold is treated like a read past the end: IO_OK with nothing read.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return IO_OK;  // nothing can stand there
    }
    // This moves the descriptor's shared position, so a later ImageRead carries on from offset +
    // *got.
    if (lseek(Fd(file->handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
        file->error = errno;
        return IO_ERROR;
    }
    return ImageRead(file, buffer, length, got);
}

IoResult ImageCheckUnchanged(ImageFile* file)
{
    struct stat st;
    if (fstat(Fd(file->handle), &st) != 0) {
        file->error = errno;
        return IO_ERROR;
    }
    // A change in either size or modification time since ImageOpen is reported as IMAGE_CHANGED.
    if (static_cast<uint64_t>(st.st_size) != file->size || ModificationTime(st) != file->modified) {
        file->error = IMAGE_CHANGED;
        return IO_ERROR;
    }
    return IO_OK;
}

void SystemErrorText(int error, char* out, size_t outLen)
{
    // With no room, not even a terminator is written.
    if (outLen == 0) {
        return;
    }
    // strerror_r, not strerror: scan inspects images on several threads.
    const char* own = CoreErrorText(error);
    char buffer[SYSTEM_ERROR_TEXT_LEN];
    buffer[0] = '\0';
    // CoreErrorText is tried first, for the core's own codes such as IMAGE_CHANGED. Any other code
    // falls to strerror_r, whose return is passed to whichever StrerrorText overload matches.
    const char* text =
        own != nullptr ? own : StrerrorText(strerror_r(error, buffer, sizeof buffer), buffer);
    // snprintf cuts the text to outLen - 1 bytes and always ends it with a terminator.
    std::snprintf(out, outLen, "%s", text);
}

bool ImageIdentity(const ImageFile* file, FileIdentity* identity)
{
    struct stat st;
    if (fstat(Fd(file->handle), &st) != 0) {
        return false;
    }
    // The device and inode pair names the file itself, whatever path or link reached it.
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool PathIdentity(const char* path, FileIdentity* identity)
{
    struct stat st;
    // stat follows symbolic links, so a link and its target give the same identity.
    if (stat(SpooledPathFor(path), &st) != 0) {
        return false;
    }
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool OutputBegin(const char* finalPath, OutputFile* out)
{
    out->handle = -1;
    // The error is preset so that the length check below fails with a reason. An empty path also
    // reports ENAMETOOLONG.
    out->error = ENAMETOOLONG;
    out->tempPath[0] = '\0';
    const size_t len = std::strlen(finalPath);
    if (len == 0 || len + 1 > sizeof out->finalPath) {
        return false;
    }
    std::memcpy(out->finalPath, finalPath, len + 1);
    const char* base = std::strrchr(finalPath, '/');
    // The base name is whatever follows the last slash. For example, "dir/out.bin" gives
    // "out.bin", and a path with no slash is its own base.
    base = base ? base + 1 : finalPath;
    // A leading dot keeps the temporary out of plain listings.
    return OutputCreateTemporary(out, finalPath, base, '.', static_cast<unsigned long>(getpid()),
                                 CreateTemporary);
}

bool OutputWrite(OutputFile* out, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // write may take fewer bytes than asked, so the loop advances past each part. A return of 0 is
    // reported as ENOSPC so the loop cannot spin forever.
    while (length > 0) {
        const ssize_t n = write(Fd(out->handle), p, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            out->error = errno;
            return false;
        }
        if (n == 0) {
            out->error = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void OutputCopyInKernel(OutputFile* out, ImageFile* image, uint64_t offset, uint64_t length,
                        uint64_t* copied)
{
    *copied = 0;
#ifdef __linux__
    // Pieces of a few MiB, each handed to the disk as it is done.
    constexpr size_t PIECE = 4u << 20;
    // An offset off_t cannot hold copies nothing, and the caller reads everything itself.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return;
    }
    off_t from = static_cast<off_t>(offset);
    while (*copied < length) {
        const uint64_t left = length - *copied;
        // Pieces are at most 4 MiB. For example, 10 MiB goes as 4, 4 and 2 MiB. `from` advances
        // inside copy_file_range, and the null output offset appends at the descriptor's own
        // position.
        const size_t want = left < PIECE ? static_cast<size_t>(left) : PIECE;
        const ssize_t n =
            copy_file_range(Fd(image->handle), &from, Fd(out->handle), nullptr, want, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the end of the image, or a failure the buffered copy will meet
        }
        *copied += static_cast<uint64_t>(n);
        // Writeback of what is already written starts after each piece.
        OutputStartWriteback(out);
    }
#else
    (void)out;
    (void)image;
    (void)offset;
    (void)length;
#endif
}

void OutputStartWriteback(OutputFile* out)
{
#ifdef __linux__
    // Offset 0 with length 0 covers the whole file. SYNC_FILE_RANGE_WRITE starts the writes
    // without waiting for them.
    sync_file_range(Fd(out->handle), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)out;
#endif
}

bool OutputCommit(OutputFile* out)
{
    // fsync comes before the rename, so the final name never points at data still in memory.
    bool ok = fsync(Fd(out->handle)) == 0;
    if (!ok) {
        out->error = errno;
    }
    // A close error counts only when fsync succeeded, so `error` keeps the first failure.
    if (close(Fd(out->handle)) != 0 && ok) {
        out->error = errno;
        ok = false;
    }
    // The handle is cleared here, so OutputAbandon never closes it again.
    out->handle = -1;
    // rename replaces any file already at finalPath in one step.
    if (ok && rename(out->tempPath, out->finalPath) != 0) {
        out->error = errno;
        ok = false;
    }
    // On any failure the temporary is removed. Clearing tempPath stops OutputAbandon from
    // unlinking a name that may by now belong to another save.
    if (!ok) {
        unlink(out->tempPath);
        out->tempPath[0] = '\0';
        return false;
    }
    out->tempPath[0] = '\0';
    // This runs only after a successful rename, and any failure inside it is ignored.
    SyncFolder(out->finalPath);
    return true;
}

void OutputAbandon(OutputFile* out)
{
    // Each part is released only if it is still held, so a second call, or a call after
    // OutputCommit, does nothing.
    if (out->handle >= 0) {
        close(Fd(out->handle));
        out->handle = -1;
    }
    if (out->tempPath[0] != '\0') {
        unlink(out->tempPath);
        out->tempPath[0] = '\0';
    }
}
