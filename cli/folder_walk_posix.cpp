// The walk's POSIX side: readdir's d_type where the file system gives it,
// lstat and stat where it does not or for a link.
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "folder_walk.h"

namespace {

// Only regular files and folders keep their own kind. Every other mode, such as a FIFO, socket or
// device, becomes HINT_SPECIAL, so it is never opened.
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

// DT_LNK and DT_UNKNOWN give HINT_LOOK, because d_type cannot say where a link points or what an
// unknown entry is. For those names the walk has to ask LookAtPath.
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

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int ListFolder(const std::string& folder, std::vector<WalkName>* names)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return errno;
    }
    int error = 0;
    for (;;) {
        // readdir returns null both at the end of the listing and on failure. Clearing errno first
        // is what tells the two apart: at a normal end errno stays 0 and so does the result.
        errno = 0;
        const dirent* d = readdir(dir);
        if (d == nullptr) {
            error = errno;
            break;
        }
        if (!IsDotOrDotDot(d->d_name)) {
            // Names already gathered stay in *names when a later readdir fails. The caller
            // receives them together with the error code.
            names->push_back(WalkName{d->d_name, HintOfType(d->d_type)});
        }
    }
    closedir(dir);
    return error;
}

WalkHint LookAtPath(const char* path, bool given)
{
    struct stat st;
    // A given path is checked with stat, which follows links, so a link named on the command line
    // is walked like its target.
    if (given) {
        return stat(path, &st) == 0 ? HintOfMode(st.st_mode) : HINT_FILE;
    }
    // Inside a walk, lstat sees the link itself. Only for a link does stat then check the target:
    // a folder gives HINT_FOLDER_LINK (not entered), a file gives HINT_FILE and a FIFO gives
    // HINT_SPECIAL.
    if (lstat(path, &st) != 0) {
        return HINT_FILE;
    }
    if (!S_ISLNK(st.st_mode)) {
        return HintOfMode(st.st_mode);
    }
    if (stat(path, &st) != 0) {
        return HINT_FILE;  // a dangling link: reading it says so
    }
    return S_ISDIR(st.st_mode) ? HINT_FOLDER_LINK : HintOfMode(st.st_mode);
}

bool IsSeparator(char c)
{
    return c == '/';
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
    // pid 0 asks about the calling thread's affinity. For example, a process limited to 2 of 8
    // CPUs returns 2. If that fails, hardware_concurrency is used, then 1 when it reports 0.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}
