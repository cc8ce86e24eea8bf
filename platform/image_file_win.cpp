// Windows file layer of the core: kernel32 only.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#define NOUSER
#include <windows.h>

#include "image_file.h"
#include "image_stdin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wide_path.h"

namespace {

PathEncoding g_pathEncoding = PATH_ENCODING_UTF8;

// A path of the program's encoding as the wide interfaces take it, with the
// \\?\ form where it is too long for the classic limit.
std::wstring SystemPath(const char* path)
{
    if (g_pathEncoding == PATH_ENCODING_UTF8) {
        return WidePath(path);
    }
    const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (n <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    const std::string utf8 = Utf8FromWide(wide.data(), wide.size());
    return WidePath(utf8.c_str());
}

// A system text in the program's encoding; false when it does not fit.
bool FromSystemText(const wchar_t* text, char* out, size_t outLen)
{
    const UINT codePage = g_pathEncoding == PATH_ENCODING_UTF8 ? CP_UTF8 : CP_ACP;
    const int n =
        WideCharToMultiByte(codePage, 0, text, -1, out, static_cast<int>(outLen), nullptr, nullptr);
    return n > 0;
}

HANDLE Handle(intptr_t handle)
{
    // The portable header keeps the HANDLE as an integer (a descriptor
    // elsewhere); it was a pointer before, so nothing is lost to the optimiser.
    return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

intptr_t FromHandle(HANDLE h)
{
    return reinterpret_cast<intptr_t>(h);
}

const char* BaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') {
            base = p + 1;
        }
    }
    return base;
}

// CREATE_NEW makes a name taken by another save fail.
TemporaryCreated CreateTemporary(OutputFile* out)
{
    // FILE_SHARE_DELETE: the console-control handler deletes it while it is
    // open; FILE_SHARE_READ: the caller reads back what it wrote before the rename.
    HANDLE h = CreateFileW(SystemPath(out->tempPath).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        out->handle = FromHandle(h);
        return TEMPORARY_CREATED;
    }
    const DWORD err = GetLastError();
    out->error = static_cast<int>(err);
    return (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) ? TEMPORARY_TAKEN
                                                                     : TEMPORARY_FAILED;
}

bool IdentityOf(HANDLE h, FileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return false;
    }
    identity->device = info.dwVolumeSerialNumber;
    identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool ModificationTime(HANDLE h, uint64_t* modified)
{
    FILETIME written;
    if (!GetFileTime(h, nullptr, nullptr, &written)) {
        return false;
    }
    *modified = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return true;
}

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// A name the system gives a device wherever it stands (NUL, CON, PRN, AUX,
// COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension), or a path in the
// device namespace (\\.\pipe\..., \\.\COM10): written straight into.
bool IsDeviceName(const char* path)
{
    if (IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '.' && IsSeparator(path[3])) {
        return true;
    }
    const char* base = BaseName(path);
    char stem[8];
    size_t n = 0;
    for (; base[n] != '\0' && base[n] != '.' && base[n] != ' '; ++n) {
        if (n + 1 >= sizeof stem) {
            return false;
        }
        stem[n] = UpperAscii(base[n]);
    }
    stem[n] = '\0';
    for (const char* name : {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"}) {
        if (std::strcmp(stem, name) == 0) {
            return true;
        }
    }
    return n == 4 && (std::strncmp(stem, "COM", 3) == 0 || std::strncmp(stem, "LPT", 3) == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// The temporary the console-control handler deletes, kept where the
// handler's thread can read it without taking a lock.
wchar_t g_cleanupPath[IMAGE_PATH_MAX + 8];
volatile LONG g_cleanupArmed = 0;

// Ctrl-C, Ctrl-Break and the console closing: the temporary goes, then the
// next handler (the system's) ends the process as it would have.
BOOL WINAPI RemoveTemporaryOnControl(DWORD event)
{
    (void)event;
    if (InterlockedExchange(&g_cleanupArmed, 0) != 0) {
        DeleteFileW(g_cleanupPath);
    }
    return FALSE;
}

void ArmCleanup(const char* tempPath)
{
    const std::wstring wide = SystemPath(tempPath);
    if (wide.size() + 1 > sizeof g_cleanupPath / sizeof g_cleanupPath[0]) {
        return;
    }
    std::memcpy(g_cleanupPath, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    InterlockedExchange(&g_cleanupArmed, 1);
    SetConsoleCtrlHandler(RemoveTemporaryOnControl, TRUE);
}

void DisarmCleanup()
{
    InterlockedExchange(&g_cleanupArmed, 0);
    SetConsoleCtrlHandler(RemoveTemporaryOnControl, FALSE);
}

// The image is still the file opened, with the size and time it had.
bool SourceUnchanged(OutputFile* out)
{
    if (out->image == nullptr) {
        return true;
    }
    if (ImageCheckUnchanged(out->image) != IO_OK) {
        out->error = out->image->error;
        return false;
    }
    FileIdentity now;
    if (out->imagePath != nullptr &&
        (!PathIdentity(out->imagePath, &now) || !SameIdentity(now, out->imageId))) {
        out->error = IMAGE_CHANGED;
        return false;
    }
    return true;
}

// Renames the temporary over the final name. A target that another save is
// replacing at that moment refuses for an instant (access denied while its
// own rename completes): tried again a few times, waiting a little longer
// each time, before that is the answer.
bool ReplaceByRename(OutputFile* out)
{
    const std::wstring from = SystemPath(out->tempPath);
    const std::wstring to = SystemPath(out->finalPath);
    for (DWORD attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        out->error = static_cast<int>(error);
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 20) {
            return false;
        }
        Sleep(attempt);
    }
}

}  // namespace

int OutputConsoleControl(unsigned long event)
{
    return RemoveTemporaryOnControl(static_cast<DWORD>(event));
}

void SetPathEncoding(PathEncoding encoding)
{
    g_pathEncoding = encoding;
}

bool ImageOpen(const char* path, ImageFile* file)
{
    file->handle = FromHandle(INVALID_HANDLE_VALUE);
    file->size = 0;
    file->modified = 0;
    file->error = 0;
    file->buffer = nullptr;
    file->shared = false;
    if (path == nullptr || path[0] == '\0') {
        file->error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    path = SpooledPathFor(path);
    // OPEN_EXISTING: a vanished image is not recreated. Full sharing: other
    // programs may go on reading and writing it.
    HANDLE h =
        CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        file->error = static_cast<int>(GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        file->error = IMAGE_NOT_A_FILE;
        CloseHandle(h);
        return false;
    }
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) {
        file->error = static_cast<int>(GetLastError());
        CloseHandle(h);
        return false;
    }
    uint64_t modified = 0;
    if (!ModificationTime(h, &modified)) {
        file->error = static_cast<int>(GetLastError());
        CloseHandle(h);
        return false;
    }
    file->handle = FromHandle(h);
    file->size = static_cast<uint64_t>(size.QuadPart);
    file->modified = modified;
    return true;
}

void ImageClose(ImageFile* file)
{
    ImageReleaseBuffer(file);
    if (Handle(file->handle) != INVALID_HANDLE_VALUE) {
        CloseHandle(Handle(file->handle));
        file->handle = FromHandle(INVALID_HANDLE_VALUE);
    }
}

namespace {

// The one read loop: from the handle's position, or, with `offset`, at that
// offset (in the OVERLAPPED), whatever the position another thread may be
// moving.
IoResult ReadLoop(ImageFile* file, const uint64_t* offset, void* buffer, size_t length, size_t* got)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    size_t total = 0;
    while (total < length) {
        const size_t want = length - total;
        const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        OVERLAPPED where = {};
        if (offset != nullptr) {
            const uint64_t at = *offset + total;
            if (at > static_cast<uint64_t>(INT64_MAX)) {
                break;
            }
            where.Offset = static_cast<DWORD>(at);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
        }
        DWORD n = 0;
        if (!ReadFile(Handle(file->handle), p + total, chunk, &n,
                      offset != nullptr ? &where : nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                break;
            }
            file->error = static_cast<int>(error);
            *got = total;
            return IO_ERROR;
        }
        if (n == 0) {
            break;
        }
        total += n;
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
        return IO_OK;
    }
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(Handle(file->handle), where, nullptr, FILE_BEGIN)) {
        file->error = static_cast<int>(GetLastError());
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
    LARGE_INTEGER size;
    uint64_t modified = 0;
    if (!GetFileSizeEx(Handle(file->handle), &size) ||
        !ModificationTime(Handle(file->handle), &modified)) {
        file->error = static_cast<int>(GetLastError());
        return IO_ERROR;
    }
    if (static_cast<uint64_t>(size.QuadPart) != file->size || modified != file->modified) {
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
    out[0] = '\0';
    if (const char* own = CoreErrorText(error)) {
        std::snprintf(out, outLen, "%s", own);
        return;
    }
    wchar_t text[SYSTEM_ERROR_TEXT_LEN];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, text,
                                   static_cast<DWORD>(SYSTEM_ERROR_TEXT_LEN), nullptr);
    if (n == 0 || !FromSystemText(text, out, outLen)) {
        std::snprintf(out, outLen, "Windows error %d", error);
        return;
    }
    // The system's texts end in a period and a line break.
    size_t len = std::strlen(out);
    while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\r' || out[len - 1] == ' ' ||
                       out[len - 1] == '.')) {
        out[--len] = '\0';
    }
}

bool ImageIdentity(const ImageFile* file, FileIdentity* identity)
{
    return IdentityOf(Handle(file->handle), identity);
}

bool PathIdentity(const char* path, FileIdentity* identity)
{
    // No access rights needed to ask for the identity; backup semantics lets a
    // folder be opened too. Volume serial + file index also see through
    // drive-letter aliases of one file.
    HANDLE h = CreateFileW(SystemPath(SpooledPathFor(path)).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = IdentityOf(h, identity);
    CloseHandle(h);
    return ok;
}

bool PathTaken(const char* path)
{
    return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int MakeFolders(const char* path)
{
    const size_t len = std::strlen(path);
    if (len == 0 || len + 1 > IMAGE_PATH_MAX) {
        return len == 0 ? ERROR_PATH_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE;
    }
    // Each folder on the way; their failures (a drive root, a share) are
    // not the answer: whether the whole stands as a folder is.
    std::string partial(path);
    for (size_t i = 1; i < len; ++i) {
        if (IsSeparator(partial[i]) && !IsSeparator(partial[i - 1])) {
            CreateDirectoryW(SystemPath(partial.substr(0, i).c_str()).c_str(), nullptr);
        }
    }
    const std::wstring whole = SystemPath(path);
    const DWORD made = CreateDirectoryW(whole.c_str(), nullptr) ? 0 : GetLastError();
    const DWORD attributes = GetFileAttributesW(whole.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return 0;
    }
    return made == 0 || made == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : static_cast<int>(made);
}

bool OutputBegin(const char* outPath, const OutputSource& source, OutputFile* out)
{
    OutputReset(source, FromHandle(INVALID_HANDLE_VALUE), ERROR_FILENAME_EXCED_RANGE, out);
    const bool haveImage =
        source.image != nullptr
            ? ImageIdentity(source.image, &out->imageId)
            : source.imagePath != nullptr && PathIdentity(source.imagePath, &out->imageId);
    const size_t len = std::strlen(outPath);
    if (len == 0 || len + 1 > sizeof out->finalPath) {
        return false;
    }
    std::memcpy(out->finalPath, outPath, len + 1);
    FileIdentity target;
    if (std::strcmp(outPath, "-") == 0) {
        HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (h == nullptr || h == INVALID_HANDLE_VALUE) {
            out->error = ERROR_INVALID_HANDLE;
            return false;
        }
        if (source.binary && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
            out->error = OUTPUT_TERMINAL;
            return false;
        }
        if (haveImage && IdentityOf(h, &target) && SameIdentity(target, out->imageId)) {
            out->error = OUTPUT_IS_IMAGE;
            return false;
        }
        out->handle = FromHandle(h);
        out->direct = true;
        out->standardOutput = true;
        return true;
    }
    if (IsDeviceName(outPath)) {
        HANDLE h =
            CreateFileW(SystemPath(outPath).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            out->error = static_cast<int>(GetLastError());
            return false;
        }
        out->handle = FromHandle(h);
        out->direct = true;
        return true;
    }
    if (haveImage && PathIdentity(outPath, &target) && SameIdentity(target, out->imageId)) {
        out->error = OUTPUT_IS_IMAGE;
        return false;
    }
    const DWORD attributes = GetFileAttributesW(SystemPath(outPath).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        out->error = OUTPUT_FOLDER;
        return false;
    }
    const bool created =
        OutputCreateTemporary(out, out->finalPath, BaseName(out->finalPath), '~',
                              static_cast<unsigned long>(GetCurrentProcessId()), CreateTemporary);
    if (created) {
        ArmCleanup(out->tempPath);
    }
    return created;
}

bool OutputWrite(OutputFile* out, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD n = 0;
        if (!WriteFile(Handle(out->handle), p, chunk, &n, nullptr)) {
            out->error = static_cast<int>(GetLastError());
            return false;
        }
        if (n == 0) {
            out->error = ERROR_DISK_FULL;
            return false;
        }
        p += n;
        length -= n;
    }
    return true;
}

// The copy goes through the process's buffer on Windows.
void OutputCopyInKernel(OutputFile* out, ImageFile* image, uint64_t offset, uint64_t length,
                        uint64_t* copied)
{
    (void)out;
    (void)image;
    (void)offset;
    (void)length;
    *copied = 0;
}

// The flush of OutputCommit writes everything.
void OutputStartWriteback(OutputFile* out)
{
    (void)out;
}

bool OutputCommit(OutputFile* out)
{
    if (out->direct) {
        bool ok = SourceUnchanged(out);
        if (!out->standardOutput && !CloseHandle(Handle(out->handle)) && ok) {
            out->error = static_cast<int>(GetLastError());
            ok = false;
        }
        out->handle = FromHandle(INVALID_HANDLE_VALUE);
        return ok;
    }
    bool ok = SourceUnchanged(out);
    if (ok && !FlushFileBuffers(Handle(out->handle))) {
        out->error = static_cast<int>(GetLastError());
        ok = false;
    }
    if (!CloseHandle(Handle(out->handle)) && ok) {
        out->error = static_cast<int>(GetLastError());
        ok = false;
    }
    out->handle = FromHandle(INVALID_HANDLE_VALUE);
    if (ok && !ReplaceByRename(out)) {
        ok = false;
    }
    if (!ok) {
        DeleteFileW(SystemPath(out->tempPath).c_str());
    }
    DisarmCleanup();
    out->tempPath[0] = '\0';
    return ok;
}

void OutputAbandon(OutputFile* out)
{
    if (Handle(out->handle) != INVALID_HANDLE_VALUE && !out->standardOutput) {
        CloseHandle(Handle(out->handle));
    }
    out->handle = FromHandle(INVALID_HANDLE_VALUE);
    if (out->tempPath[0] != '\0') {
        DeleteFileW(SystemPath(out->tempPath).c_str());
        DisarmCleanup();
        out->tempPath[0] = '\0';
    }
}
