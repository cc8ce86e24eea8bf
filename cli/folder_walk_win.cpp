// The walk's Windows side: FindFirstFileW and GetFileAttributesW on the wide
// form of the UTF-8 paths, names back in UTF-8.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <cwchar>
#include <thread>

#include "folder_walk.h"
#include "wide_path.h"

namespace {

// A reparse point counts as a link only with the symlink or mount-point tag. Other tagged entries
// are treated as the plain file or folder their attributes say.
bool IsLinkTag(DWORD attributes, DWORD tag)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The listing alone decides each name's hint here, so HINT_LOOK never comes from Windows. A link
// is a folder link or a file by its directory bit, and the device attribute marks HINT_SPECIAL. In
// a listing, dwReserved0 carries the reparse tag.
WalkHint HintOf(const WIN32_FIND_DATAW& found)
{
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (IsLinkTag(found.dwFileAttributes, found.dwReserved0)) {
        return folder ? HINT_FOLDER_LINK : HINT_FILE;
    }
    if (folder) {
        return HINT_FOLDER;
    }
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ? HINT_SPECIAL : HINT_FILE;
}

bool IsDotOrDotDot(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

int ListFolder(const std::string& folder, std::vector<WalkName>* names)
{
    // The folder already ends with a separator, so appending "*" matches every entry: "C:\data\"
    // becomes "C:\data\*".
    const std::wstring pattern = WidePath((folder + "*").c_str());
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // If the first find reports ERROR_FILE_NOT_FOUND, nothing matched and the folder counts as
        // empty, returning 0. Any other code is returned as the listing's failure.
        return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error);
    }
    int error = 0;
    do {
        if (!IsDotOrDotDot(found.cFileName)) {
            names->push_back(WalkName{Utf8FromWide(found.cFileName, std::wcslen(found.cFileName)),
                                      HintOf(found)});
        }
    } while (FindNextFileW(find, &found));
    // FindNextFileW stops with ERROR_NO_MORE_FILES at a normal end. Any other last error is
    // returned, and the names collected so far are kept.
    const DWORD last = GetLastError();
    if (last != ERROR_NO_MORE_FILES) {
        error = static_cast<int>(last);
    }
    FindClose(find);
    return error;
}

// Attributes that cannot be read give HINT_FILE, so reading the file reports why. Every
// non-folder, including a device, is HINT_FILE here.
WalkHint LookAtPath(const char* path, bool given)
{
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return HINT_FILE;
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The reparse-point attribute marks a folder link only for names inside a walk. A given folder
    // that is a reparse point is still entered.
    if (folder && !given && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return HINT_FOLDER_LINK;
    }
    return folder ? HINT_FOLDER : HINT_FILE;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::FILE* OpenPathList(const char* path, int* error)
{
    if (std::strcmp(path, "-") == 0) {
        // Bytes as they come: NUL-separated lists, and names ending in '\r'.
        _setmode(_fileno(stdin), _O_BINARY);
        *error = 0;
        return stdin;
    }
    // *error takes GetLastError's code, the same kind of system code that ListFolder returns.
    std::FILE* file = _wfopen(WidePath(path).c_str(), L"rb");
    *error = file == nullptr ? static_cast<int>(GetLastError()) : 0;
    return file;
}

int UsableProcessorCount()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // Counts the set bits of the process mask, clearing the lowest one each round: 0b1011 gives 3.
    // A failed call or an empty mask falls back to hardware_concurrency, then to 1.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (DWORD_PTR bits = process; bits != 0; bits &= bits - 1) {
            ++count;
        }
        return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}
