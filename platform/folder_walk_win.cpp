// The walk's Windows side: each folder opened as a handle without following
// a reparse point (FILE_FLAG_OPEN_REPARSE_POINT) and refused when it is one,
// then listed through that very handle, so the folder checked is the folder
// listed. Names and paths in UTF-8, the wide forms for the system.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#define NOUSER
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <cwchar>
#include <thread>

#include "folder_walk.h"
#include "wide_path.h"

struct FolderReader {
    HANDLE folder;
    // The entries the last call gave, read one by one.
    alignas(8) unsigned char buffer[16 * 1024];
    DWORD at;    // the next entry's offset in `buffer`
    bool more;   // `buffer` holds entries from `at` on
    bool first;  // no call yet
};

const size_t LONGEST_PATH_UNITS = 32767;

namespace {

bool IsDotOrDotDot(const wchar_t* name, size_t length)
{
    return name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.'));
}

WalkHint HintOfAttributes(DWORD attributes)
{
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder) {
        // Any reparse point is left alone: a link, a junction, a mount point.
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? HINT_FOLDER_LINK : HINT_FOLDER;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? HINT_SPECIAL : HINT_FILE;
}

// The size of what a link to a file points to.
uint64_t TargetSize(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    LARGE_INTEGER size{};
    const BOOL known = GetFileSizeEx(file, &size);
    CloseHandle(file);
    return known ? static_cast<uint64_t>(size.QuadPart) : 0;
}

}  // namespace

FolderReader* OpenFolderReader(FolderReader* parent, const std::string& /*name*/,
                               const std::string& path, bool* link, int* error)
{
    *link = false;
    // A path given is followed; a name inside a walked folder is not.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (parent ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE folder =
        CreateFileW(WidePath(path.c_str()).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    flags, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info)) {
        *error = static_cast<int>(GetLastError());
        CloseHandle(folder);
        return nullptr;
    }
    if (parent && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Swapped for a link (or a junction) since the listing.
        *link = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        *error = ERROR_DIRECTORY;
        CloseHandle(folder);
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *error = ERROR_DIRECTORY;
        CloseHandle(folder);
        return nullptr;
    }
    FolderReader* reader = new FolderReader;
    reader->folder = folder;
    reader->at = 0;
    reader->more = false;
    reader->first = true;
    return reader;
}

bool ReadFolderEntry(FolderReader* reader, WalkName* entry, int* error)
{
    for (;;) {
        if (!reader->more) {
            const FILE_INFO_BY_HANDLE_CLASS what =
                reader->first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
            reader->first = false;
            if (!GetFileInformationByHandleEx(reader->folder, what, reader->buffer,
                                              sizeof reader->buffer)) {
                const DWORD last = GetLastError();
                *error = last == ERROR_NO_MORE_FILES || last == ERROR_FILE_NOT_FOUND
                             ? 0
                             : static_cast<int>(last);
                return false;
            }
            reader->at = 0;
            reader->more = true;
        }
        const auto* info =
            reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reader->buffer + reader->at);
        if (info->NextEntryOffset == 0) {
            reader->more = false;
        } else {
            reader->at += info->NextEntryOffset;
        }
        const size_t length = info->FileNameLength / sizeof(wchar_t);
        if (!IsDotOrDotDot(info->FileName, length)) {
            entry->name = Utf8FromWide(info->FileName, length);
            // A link to a file is read as the file; its size is the target's.
            entry->hint = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                                  (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                              ? HINT_LOOK
                              : HintOfAttributes(info->FileAttributes);
            return true;
        }
    }
}

void CloseFolderReader(FolderReader* reader)
{
    CloseHandle(reader->folder);
    delete reader;
}

WalkHint LookAtName(FolderReader* parent, const std::string& /*name*/, const std::string& path,
                    uint64_t* size)
{
    const std::wstring wide = WidePath(path.c_str());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return HINT_FILE;
    }
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && !parent) {
        return HINT_FOLDER;  // a path given: followed
    }
    const WalkHint hint = HintOfAttributes(data.dwFileAttributes);
    if (size && hint == HINT_FILE) {
        *size = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                    ? TargetSize(wide)
                    : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return hint;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

size_t PathUnits(unsigned char unit)
{
    // UTF-16 units: one per character, two beyond U+FFFF (a four-byte sequence).
    if (unit >= 0x80 && unit < 0xC0) {
        return 0;
    }
    return unit >= 0xF0 ? 2 : 1;
}

std::FILE* OpenPathList(const char* path, int* error)
{
    if (std::strcmp(path, "-") == 0) {
        // Bytes as they come: NUL-separated lists, and names ending in '\r'.
        _setmode(_fileno(stdin), _O_BINARY);
        *error = 0;
        return stdin;
    }
    std::FILE* file = _wfopen(WidePath(path).c_str(), L"rb");
    *error = file == nullptr ? static_cast<int>(GetLastError()) : 0;
    return file;
}

int UsableProcessorCount()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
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
