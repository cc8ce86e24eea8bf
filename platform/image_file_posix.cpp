// POSIX file layer of the core.
#include "image_file.h"
#include "image_stdin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// strerror_r is the GNU one (returning the text) or the XSI one (returning 0
// and filling the buffer), as the C library has it.
[[maybe_unused]] const char* StrerrorText(const char* text, const char* /*buffer*/)
{
    return text;
}

[[maybe_unused]] const char* StrerrorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}

int Fd(intptr_t handle)
{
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
    const size_t n = (slash == path) ? 1 : static_cast<size_t>(slash - path);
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
    const int fd = open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// O_EXCL makes a name taken by another save fail.
TemporaryCreated CreateTemporary(OutputFile* out)
{
    // A new file gets 0666 under the umask, as any; a replaced one no more
    // than its own bits while it is written, exactly them at the commit.
    const mode_t mode = out->replaces ? static_cast<mode_t>(out->keptMode & 0666) : 0666;
    const int fd = open(out->tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
        out->handle = fd;
        return TEMPORARY_CREATED;
    }
    out->error = errno;
    return errno == EEXIST ? TEMPORARY_TAKEN : TEMPORARY_FAILED;
}

uint64_t ModificationTime(const struct stat& st)
{
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
           static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

bool IsImage(const struct stat& st, const FileIdentity& image)
{
    return static_cast<uint64_t>(st.st_dev) == image.device &&
           static_cast<uint64_t>(st.st_ino) == image.index;
}

// OUT with its symbolic links followed to the last, which need not exist (a
// dangling link's file is created, as cp does); 0, or the error.
int FollowLinks(const char* path, char* resolved, size_t resolvedLen)
{
    const size_t len = std::strlen(path);
    if (len == 0 || len + 1 > resolvedLen) {
        return len == 0 ? ENOENT : ENAMETOOLONG;
    }
    std::memcpy(resolved, path, len + 1);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(resolved, &st) != 0 || !S_ISLNK(st.st_mode)) {
            return 0;  // the file itself, or nothing there yet
        }
        char target[IMAGE_PATH_MAX];
        const ssize_t n = readlink(resolved, target, sizeof target - 1);
        if (n < 0) {
            return errno;
        }
        target[n] = '\0';
        // A relative target is relative to the link's folder.
        const char* slash = std::strrchr(resolved, '/');
        const size_t folderLen =
            (target[0] == '/' || slash == nullptr) ? 0 : static_cast<size_t>(slash - resolved) + 1;
        if (folderLen + static_cast<size_t>(n) + 1 > resolvedLen) {
            return ENAMETOOLONG;
        }
        std::memmove(resolved + folderLen, target, static_cast<size_t>(n) + 1);
    }
    return OUTPUT_TOO_MANY_LINKS;
}

// The temporary a signal must remove before the process ends: the handler
// reads only these, so they are plain memory written before it is armed.
char g_cleanupPath[IMAGE_PATH_MAX];
volatile sig_atomic_t g_cleanupArmed = 0;
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_cleanupBefore[3];
bool g_cleanupInstalled[3];

void CleanupSignals(sigset_t* set)
{
    sigemptyset(set);
    for (const int sig : CLEANUP_SIGNALS) {
        sigaddset(set, sig);
    }
}

// Async-signal-safe: unlink, sigaction and raise only. The signal then ends
// the process as it would have, with its usual status.
extern "C" void RemoveTemporaryAndEnd(int sig)
{
    if (g_cleanupArmed != 0) {
        unlink(g_cleanupPath);
        g_cleanupArmed = 0;
    }
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

// Called with the signals blocked. A signal ignored (nohup) stays ignored.
void ArmCleanup(const char* tempPath)
{
    std::snprintf(g_cleanupPath, sizeof g_cleanupPath, "%s", tempPath);
    g_cleanupArmed = 1;
    for (size_t i = 0; i < 3; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RemoveTemporaryAndEnd;
        sigemptyset(&action.sa_mask);
        g_cleanupInstalled[i] = sigaction(CLEANUP_SIGNALS[i], nullptr, &g_cleanupBefore[i]) == 0 &&
                                g_cleanupBefore[i].sa_handler != SIG_IGN &&
                                sigaction(CLEANUP_SIGNALS[i], &action, nullptr) == 0;
    }
}

void DisarmCleanup()
{
    sigset_t blocked;
    sigset_t before;
    CleanupSignals(&blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    g_cleanupArmed = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (g_cleanupInstalled[i]) {
            sigaction(CLEANUP_SIGNALS[i], &g_cleanupBefore[i], nullptr);
            g_cleanupInstalled[i] = false;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

// A POSIX path is bytes: nothing to convert.
void SetPathEncoding(PathEncoding encoding)
{
    (void)encoding;
}

bool ImageOpen(const char* path, ImageFile* file)
{
    file->handle = -1;
    file->size = 0;
    file->modified = 0;
    file->error = 0;
    file->buffer = nullptr;
    file->shared = false;
    if (path == nullptr || path[0] == '\0') {
        file->error = ENOENT;
        return false;
    }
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
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
        file->error = S_ISDIR(st.st_mode) ? EISDIR : IMAGE_NOT_A_FILE;
        close(fd);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    file->handle = fd;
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

namespace {

// The one read loop: from the handle's position, or, with `offset`, by
// pread, which neither uses nor moves the position another thread shares.
IoResult ReadLoop(ImageFile* file, const uint64_t* offset, void* buffer, size_t length, size_t* got)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    size_t total = 0;
    while (total < length) {
        ssize_t n = 0;
        if (offset == nullptr) {
            n = read(Fd(file->handle), p + total, length - total);
        } else if (*offset + total <= static_cast<uint64_t>(INT64_MAX)) {
            n = pread(Fd(file->handle), p + total, length - total,
                      static_cast<off_t>(*offset + total));
        }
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

}  // namespace

IoResult ImageRead(ImageFile* file, void* buffer, size_t length, size_t* got)
{
    return ReadLoop(file, nullptr, buffer, length, got);
}

IoResult ImageReadAt(ImageFile* file, uint64_t offset, void* buffer, size_t length, size_t* got)
{
    *got = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return IO_OK;  // nothing can stand there
    }
    if (lseek(Fd(file->handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
        file->error = errno;
        return IO_ERROR;
    }
    return ImageRead(file, buffer, length, got);
}

IoResult ImageReadPositioned(ImageFile* file, uint64_t offset, void* buffer, size_t length,
                             size_t* got)
{
    return ReadLoop(file, &offset, buffer, length, got);
}

IoResult ImageCheckUnchanged(ImageFile* file)
{
    struct stat st;
    if (fstat(Fd(file->handle), &st) != 0) {
        file->error = errno;
        return IO_ERROR;
    }
    if (static_cast<uint64_t>(st.st_size) != file->size || ModificationTime(st) != file->modified) {
        file->error = IMAGE_CHANGED;
        return IO_ERROR;
    }
    return IO_OK;
}

void SystemErrorText(int error, char* out, size_t outLen)
{
    if (outLen == 0) {
        return;
    }
    // strerror_r, not strerror: scan inspects images on several threads.
    const char* own = CoreErrorText(error);
    char buffer[SYSTEM_ERROR_TEXT_LEN];
    buffer[0] = '\0';
    const char* text =
        own != nullptr ? own : StrerrorText(strerror_r(error, buffer, sizeof buffer), buffer);
    std::snprintf(out, outLen, "%s", text);
}

bool ImageIdentity(const ImageFile* file, FileIdentity* identity)
{
    struct stat st;
    if (fstat(Fd(file->handle), &st) != 0) {
        return false;
    }
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool PathIdentity(const char* path, FileIdentity* identity)
{
    struct stat st;
    if (stat(SpooledPathFor(path), &st) != 0) {
        return false;
    }
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool PathTaken(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

int MakeFolders(const char* path)
{
    char partial[IMAGE_PATH_MAX];
    const size_t len = std::strlen(path);
    if (len == 0 || len + 1 > sizeof partial) {
        return len == 0 ? ENOENT : ENAMETOOLONG;
    }
    std::memcpy(partial, path, len + 1);
    // Each folder on the way, then the whole: "a", "a/b", "a/b/c".
    for (size_t i = 1; i <= len; ++i) {
        if (i < len && partial[i] != '/') {
            continue;
        }
        partial[i] = '\0';
        if (mkdir(partial, 0777) != 0 && errno != EEXIST) {
            return errno;
        }
        if (i < len) {
            partial[i] = '/';
        }
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

namespace {

// "-": standard output, unless it is a terminal for binary data or the image.
bool BeginStandardOutput(const OutputSource& source, bool haveImage, OutputFile* out)
{
    struct stat st;
    if (source.binary && isatty(STDOUT_FILENO) == 1) {
        out->error = OUTPUT_TERMINAL;
        return false;
    }
    if (haveImage && fstat(STDOUT_FILENO, &st) == 0 && IsImage(st, out->imageId)) {
        out->error = OUTPUT_IS_IMAGE;
        return false;
    }
    std::snprintf(out->finalPath, sizeof out->finalPath, "-");
    out->handle = STDOUT_FILENO;
    out->direct = true;
    out->standardOutput = true;
    return true;
}

// What already stands at the final name: a character device or a FIFO is
// opened to be written into; a regular file's mode and owner are kept; the
// rest is refused. False, with out->error, when it is refused or fails.
bool TakeExisting(const struct stat& st, OutputFile* out)
{
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        // A FIFO's reader gets every byte; a device node stays one.
        const int fd = open(out->finalPath, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            out->error = errno;
            return false;
        }
        // Still what was looked at: a regular file put there meanwhile
        // would be written over in place, neither whole nor renamed.
        struct stat opened;
        if (fstat(fd, &opened) != 0 || (!S_ISCHR(opened.st_mode) && !S_ISFIFO(opened.st_mode))) {
            close(fd);
            out->error = IMAGE_CHANGED;
            return false;
        }
        out->handle = fd;
        out->direct = true;
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        out->error = S_ISDIR(st.st_mode)    ? EISDIR
                     : S_ISBLK(st.st_mode)  ? OUTPUT_BLOCK_DEVICE
                     : S_ISSOCK(st.st_mode) ? OUTPUT_SOCKET
                                            : IMAGE_NOT_A_FILE;
        return false;
    }
    out->replaces = true;
    out->keptMode = static_cast<uint32_t>(st.st_mode & 07777);
    out->keptOwner = static_cast<uint32_t>(st.st_uid);
    out->keptGroup = static_cast<uint32_t>(st.st_gid);
    return true;
}

// The temporary beside the final name, known to the signal handler before
// any signal can come.
bool BeginTemporary(OutputFile* out)
{
    const char* base = std::strrchr(out->finalPath, '/');
    base = base ? base + 1 : out->finalPath;
    sigset_t blocked;
    sigset_t before;
    CleanupSignals(&blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    // A leading dot keeps the temporary out of plain listings.
    const bool created = OutputCreateTemporary(
        out, out->finalPath, base, '.', static_cast<unsigned long>(getpid()), CreateTemporary);
    if (created) {
        ArmCleanup(out->tempPath);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return created;
}

}  // namespace

bool OutputBegin(const char* outPath, const OutputSource& source, OutputFile* out)
{
    OutputReset(source, -1, ENAMETOOLONG, out);
    const bool haveImage =
        source.image != nullptr
            ? ImageIdentity(source.image, &out->imageId)
            : source.imagePath != nullptr && PathIdentity(source.imagePath, &out->imageId);
    if (std::strcmp(outPath, "-") == 0) {
        return BeginStandardOutput(source, haveImage, out);
    }
    const int resolved = FollowLinks(outPath, out->finalPath, sizeof out->finalPath);
    if (resolved != 0) {
        out->error = resolved;
        return false;
    }
    struct stat st;
    if (stat(out->finalPath, &st) == 0) {
        if (haveImage && IsImage(st, out->imageId)) {
            out->error = OUTPUT_IS_IMAGE;
            return false;
        }
        if (!TakeExisting(st, out) || out->direct) {
            return out->direct;
        }
    } else if (errno != ENOENT) {
        out->error = errno;
        return false;
    }
    return BeginTemporary(out);
}

bool OutputWrite(OutputFile* out, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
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
    if (out->direct) {
        return;  // a pipe or a device takes the bytes through the buffer
    }
    // Pieces of a few MiB, each handed to the disk as it is done.
    constexpr size_t PIECE = 4u << 20;
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return;
    }
    off_t from = static_cast<off_t>(offset);
    while (*copied < length) {
        const uint64_t left = length - *copied;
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
    if (!out->direct) {
        sync_file_range(Fd(out->handle), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)out;
#endif
}

namespace {

// The image is still the file opened, with the size and time it had: else
// the copy may hold a state the file never had.
bool SourceUnchanged(OutputFile* out)
{
    if (out->image == nullptr) {
        return true;
    }
    FileIdentity now;
    if (ImageCheckUnchanged(out->image) != IO_OK) {
        out->error = out->image->error;
        return false;
    }
    if (out->imagePath != nullptr &&
        (!PathIdentity(out->imagePath, &now) || !SameIdentity(now, out->imageId))) {
        out->error = IMAGE_CHANGED;
        return false;
    }
    return true;
}

}  // namespace

bool OutputCommit(OutputFile* out)
{
    if (out->direct) {
        bool ok = SourceUnchanged(out);
        if (!out->standardOutput && close(Fd(out->handle)) != 0 && ok) {
            out->error = errno;
            ok = false;
        }
        out->handle = -1;
        return ok;
    }
    bool ok = SourceUnchanged(out);
    if (ok && out->replaces) {
        // The owner first: a change of owner clears the set-user-ID bits.
        if (geteuid() == 0) {
            (void)fchown(Fd(out->handle), out->keptOwner, out->keptGroup);
        }
        if (fchmod(Fd(out->handle), static_cast<mode_t>(out->keptMode)) != 0) {
            out->error = errno;
            ok = false;
        }
    }
    if (ok && fsync(Fd(out->handle)) != 0) {
        out->error = errno;
        ok = false;
    }
    if (close(Fd(out->handle)) != 0 && ok) {
        out->error = errno;
        ok = false;
    }
    out->handle = -1;
    if (ok && rename(out->tempPath, out->finalPath) != 0) {
        out->error = errno;
        ok = false;
    }
    if (!ok) {
        unlink(out->tempPath);
    }
    DisarmCleanup();
    out->tempPath[0] = '\0';
    if (ok) {
        SyncFolder(out->finalPath);
    }
    return ok;
}

void OutputAbandon(OutputFile* out)
{
    if (out->handle >= 0 && !out->standardOutput) {
        close(Fd(out->handle));
    }
    out->handle = -1;
    if (out->tempPath[0] != '\0') {
        unlink(out->tempPath);
        DisarmCleanup();
        out->tempPath[0] = '\0';
    }
}
