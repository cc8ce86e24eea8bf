// The walk's POSIX side: each folder opened with openat from its parent's
// descriptor, O_NOFOLLOW and O_DIRECTORY, and read with fdopendir; readdir's
// d_type where the file system gives it, fstatat where it does not or for a
// link.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "folder_walk.h"

// The DIR's descriptor, reached through dirfd, is the base for openat and fstatat, so each child
// is looked up inside the very folder that was listed.
struct FolderReader {
    DIR* dir;
};

const size_t LONGEST_PATH_UNITS = PATH_MAX - 1;  // PATH_MAX counts the NUL

namespace {

WalkHint HintOfMode(mode_t mode)
{
    if (S_ISREG(mode)) {
        return HINT_FILE;
    }
    if (S_ISDIR(mode)) {
        return HINT_FOLDER;
    }
    return HINT_SPECIAL;
}

// DT_LNK and DT_UNKNOWN stay HINT_LOOK, so LookAtName settles them with fstatat.
WalkHint HintOfType(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return HINT_FILE;
    case DT_DIR:
        return HINT_FOLDER;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        return HINT_SPECIAL;
    default:
        return HINT_LOOK;  // DT_LNK, DT_UNKNOWN
    }
}

// Stops at the first NUL, so a name such as "..a" is kept.
bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether `name` in the folder `at` is a link to a folder.
bool IsFolderLink(int at, const char* name)
{
    // The first fstatat, not following, must see a link; the second, following, must see a folder.
    // A dangling link, or a link to a file, gives false.
    struct stat st;
    return fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
           fstatat(at, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FolderReader* OpenFolderReader(FolderReader* parent, const std::string& name,
                               const std::string& path, bool* link, int* error)
{
    *link = false;
    // With a parent, O_NOFOLLOW makes a name swapped for a link fail instead of being entered. A
    // path given on its own is followed.
    const int fd = parent ? openat(dirfd(parent->dir), name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                          : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On failure, *link is set only when the name now is a link to a folder. Any other failure is
    // reported only through *error.
    if (fd < 0) {
        *error = errno;
        // ELOOP: a link where the listing saw a folder.
        *link = parent && (errno == ELOOP || errno == ENOTDIR) &&
                IsFolderLink(dirfd(parent->dir), name.c_str());
        return nullptr;
    }
    // On success the DIR owns fd and closedir will close it. On failure fd is closed here.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    return new FolderReader{dir};
}

bool ReadFolderEntry(FolderReader* reader, WalkName* entry, int* error)
{
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared first. A 0
        // left in *error means the end.
        errno = 0;
        const dirent* d = readdir(reader->dir);
        if (d == nullptr) {
            *error = errno;
            return false;
        }
        if (!IsDotOrDotDot(d->d_name)) {
            entry->name = d->d_name;
            entry->hint = HintOfType(d->d_type);
            return true;
        }
    }
}

void CloseFolderReader(FolderReader* reader)
{
    closedir(reader->dir);
    delete reader;
}

// A link is stat'ed once more, following it. A link to a file then falls through with the target's
// stat, so its size is the target's.
WalkHint LookAtName(FolderReader* parent, const std::string& name, const std::string& path,
                    uint64_t* size)
{
    const int at = parent ? dirfd(parent->dir) : AT_FDCWD;
    const char* which = parent ? name.c_str() : path.c_str();
    struct stat st;
    if (fstatat(at, which, &st, parent ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        return HINT_FILE;
    }
    if (S_ISLNK(st.st_mode)) {
        if (fstatat(at, which, &st, 0) != 0) {
            return HINT_FILE;  // a dangling link: reading it says so
        }
        if (S_ISDIR(st.st_mode)) {
            return HINT_FOLDER_LINK;
        }
    }
    // Only a regular file has a size; anything else gets 0.
    if (size) {
        *size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    return HintOfMode(st.st_mode);
}

bool IsSeparator(char c)
{
    return c == '/';
}

// A POSIX path's length is its bytes: one unit each.
size_t PathUnits(unsigned char /*byte*/)
{
    return 1;
}

std::FILE* OpenPathList(const char* path, int* error)
{
    if (std::strcmp(path, "-") == 0) {
        *error = 0;
        return stdin;
    }
    std::FILE* file = std::fopen(path, "rb");
    *error = file == nullptr ? errno : 0;
    return file;
}

int UsableProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The process affinity comes first: a process pinned to 2 of 8 CPUs gets 2. If that call fails
    // or counts 0, hardware_concurrency is used, and 1 if that is 0 too.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}
