// Standard input spooled to an anonymous temporary file, POSIX.
#include "image_stdin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_file.h"

namespace {

// The copy's name for the file layer: /proc/self/fd/N opens a new, independent
// description of the nameless file, with its own position. Empty before a spool.
char g_spooledPath[64];

// A nameless file in the temporary folder: O_TMPFILE where the kernel and the
// file system have it, else a named one unlinked at once.
int CreateNameless(int* error)
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0') {
        folder = "/tmp";
    }
#ifdef O_TMPFILE
    const int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
#endif
    std::string name = std::string(folder) + "/korvanta-stdin-XXXXXX";
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) {
        *error = errno;
        return -1;
    }
    unlink(name.c_str());
    return named;
}

bool WriteAll(int fd, const uint8_t* data, size_t length, int* error)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SpoolResult SpoolStandardInput(uint64_t* bytes, int* error)
{
    *bytes = 0;
    *error = 0;
    if (isatty(STDIN_FILENO)) {
        return SPOOL_TERMINAL;
    }
    // A regular file redirected to it from its first byte needs no copy: it
    // is opened again, as any file (the copy cost 2.7 times the run on 68 MiB).
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
        lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
        *bytes = static_cast<uint64_t>(st.st_size);
        std::snprintf(g_spooledPath, sizeof g_spooledPath, "/proc/self/fd/%d", STDIN_FILENO);
        return SPOOL_DONE;
    }
    const int fd = CreateNameless(error);
    if (fd < 0) {
        return SPOOL_COPY_FAILED;
    }
    void* buffer = std::aligned_alloc(IMAGE_IO_ALIGNMENT, IMAGE_IO_BUFFER);
    if (buffer == nullptr) {
        *error = IMAGE_OUT_OF_MEMORY;
        close(fd);
        return SPOOL_COPY_FAILED;
    }
    SpoolResult result = SPOOL_DONE;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, IMAGE_IO_BUFFER);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = errno;
            result = SPOOL_READ_FAILED;
            break;
        }
        if (n == 0) {
            break;
        }
        if (!WriteAll(fd, static_cast<const uint8_t*>(buffer), static_cast<size_t>(n), error)) {
            result = SPOOL_COPY_FAILED;
            break;
        }
        *bytes += static_cast<uint64_t>(n);
    }
    std::free(buffer);
    if (result != SPOOL_DONE) {
        close(fd);
        return result;
    }
    // Kept open to the process's end: the file's only reference.
    std::snprintf(g_spooledPath, sizeof g_spooledPath, "/proc/self/fd/%d", fd);
    return SPOOL_DONE;
}

const char* SpooledPathFor(const char* path)
{
    if (g_spooledPath[0] != '\0' && path != nullptr &&
        std::strcmp(path, STANDARD_INPUT_NAME) == 0) {
        return g_spooledPath;
    }
    return path;
}
