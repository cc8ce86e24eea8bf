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

// This is read by SystemPath and FromSystemText, and only SetPathEncoding changes it.
PathEncoding g_pathEncoding = PATH_ENCODING_UTF8;

// A path of the program's encoding as the wide interfaces take it, with the
// \\?\ form where it is too long for the classic limit.
std::wstring SystemPath(const char* path)
{
    // UTF-8 paths go to WidePath unchanged.
    if (g_pathEncoding == PATH_ENCODING_UTF8) {
        return WidePath(path);
    }
    // The length returned counts the terminator, so 0 (failure) or 1 (an empty string) gives an
    // empty path.
    const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (n <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], n);
    // The terminator the conversion wrote is dropped. The ANSI text is then passed through UTF-8
    // so that WidePath does the long-path handling in one place.
    wide.resize(static_cast<size_t>(n - 1));
    const std::string utf8 = Utf8FromWide(wide.data(), wide.size());
    return WidePath(utf8.c_str());
}

// A system text in the program's encoding; false when it does not fit.
bool FromSystemText(const wchar_t* text, char* out, size_t outLen)
{
    const UINT codePage = g_pathEncoding == PATH_ENCODING_UTF8 ? CP_UTF8 : CP_ACP;
    // A return of 0 means the text did not fit in outLen bytes or could not be converted. On
    // success the count includes the terminator.
    const int n =
        WideCharToMultiByte(codePage, 0, text, -1, out, static_cast<int>(outLen), nullptr, nullptr);
    return n > 0;
}

HANDLE Handle(intptr_t handle)
{
    // Handles are kept as intptr_t, and INVALID_HANDLE_VALUE marks one that is closed.
    return reinterpret_cast<HANDLE>(handle);
}

intptr_t FromHandle(HANDLE h)
{
    return reinterpret_cast<intptr_t>(h);
}

const char* BaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        // Backslash, slash and a drive colon all end a folder part. For example, "C:\d\out.bin"
        // and "C:out.bin" both give "out.bin".
        if (*p == '\\' || *p == '/' || *p == ':') {
            base = p + 1;
        }
    }
    return base;
}

// CREATE_NEW makes a name taken by another save fail.
TemporaryCreated CreateTemporary(OutputFile* out)
{
    // Share mode 0 keeps others from opening the temporary while it is written.
    HANDLE h = CreateFileW(SystemPath(out->tempPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        out->handle = FromHandle(h);
        return TEMPORARY_CREATED;
    }
    const DWORD err = GetLastError();
    out->error = static_cast<int>(err);
    // Both codes are treated as a name clash, so OutputCreateTemporary can tell it from any other
    // failure.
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
    // The two 32-bit halves form one 64-bit index. Together with the volume serial, this names the
    // file whatever path reached it.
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

}  // namespace

void SetPathEncoding(PathEncoding encoding)
{
    g_pathEncoding = encoding;
}

bool ImageOpen(const char* path, ImageFile* file)
{
    // Every field is reset first, so ImageClose on a failed open finds the invalid handle and
    // skips it.
    file->handle = FromHandle(INVALID_HANDLE_VALUE);
    file->size = 0;
    file->modified = 0;
    file->error = 0;
    file->buffer = nullptr;
    if (path == nullptr || path[0] == '\0') {
        // An empty or null path is reported as a missing file.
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
    // Pipes, consoles and character devices are not disk files and are rejected before their size
    // is asked for.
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
    // The size and time are recorded for ImageCheckUnchanged.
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

IoResult ImageRead(ImageFile* file, void* buffer, size_t length, size_t* got)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    size_t total = 0;
    while (total < length) {
        const size_t want = length - total;
        // ReadFile takes a DWORD count, so each call asks for at most 1 GiB. For example, a 3 GiB
        // request takes three calls. A return of 0 bytes ends the loop at end of file.
        const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        DWORD n = 0;
        if (!ReadFile(Handle(file->handle), p + total, chunk, &n, nullptr)) {
            file->error = static_cast<int>(GetLastError());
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

IoResult ImageReadAt(ImageFile* file, uint64_t offset, void* buffer, size_t length, size_t* got)
{
    *got = 0;
    // An offset LONGLONG cannot hold is treated like a read past the end: IO_OK with nothing read.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return IO_OK;
    }
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(offset);
    // This moves the handle's shared position, so a later ImageRead carries on from offset + *got.
    if (!SetFilePointerEx(Handle(file->handle), where, nullptr, FILE_BEGIN)) {
        file->error = static_cast<int>(GetLastError());
        return IO_ERROR;
    }
    return ImageRead(file, buffer, length, got);
}

IoResult ImageCheckUnchanged(ImageFile* file)
{
    LARGE_INTEGER size;
    uint64_t modified = 0;
    if (!GetFileSizeEx(Handle(file->handle), &size) ||
        !ModificationTime(Handle(file->handle), &modified)) {
        // Whichever call failed leaves its code in GetLastError.
        file->error = static_cast<int>(GetLastError());
        return IO_ERROR;
    }
    // A change in either size or write time since ImageOpen is reported as IMAGE_CHANGED.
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
    // `out` starts empty, so every path below leaves a terminated string.
    out[0] = '\0';
    if (const char* own = CoreErrorText(error)) {
        std::snprintf(out, outLen, "%s", own);
        return;
    }
    wchar_t text[SYSTEM_ERROR_TEXT_LEN];
    // Language 0 lets the system choose which language to look the text up in.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, text,
                                   static_cast<DWORD>(SYSTEM_ERROR_TEXT_LEN), nullptr);
    if (n == 0 || !FromSystemText(text, out, outLen)) {
        // When there is no text, or it does not fit, the number is given instead, for example
        // "Windows error 5".
        std::snprintf(out, outLen, "Windows error %d", error);
        return;
    }
    // The system's texts end in a period and a line break.
    size_t len = std::strlen(out);
    // Trailing periods, spaces, CRs and newlines are trimmed. For example, "Access is denied.\r\n"
    // becomes "Access is denied".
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
    // The handle is closed whether or not the identity could be read.
    const bool ok = IdentityOf(h, identity);
    CloseHandle(h);
    return ok;
}

bool OutputBegin(const char* finalPath, OutputFile* out)
{
    out->handle = FromHandle(INVALID_HANDLE_VALUE);
    // The error is preset so the length check below fails with a reason. An empty path also
    // reports ERROR_FILENAME_EXCED_RANGE.
    out->error = ERROR_FILENAME_EXCED_RANGE;
    out->tempPath[0] = '\0';
    const size_t len = std::strlen(finalPath);
    if (len == 0 || len + 1 > sizeof out->finalPath) {
        return false;
    }
    std::memcpy(out->finalPath, finalPath, len + 1);
    // The temporary is named through OutputCreateTemporary from the base name, '~' and the process
    // id, and CreateTemporary opens it.
    return OutputCreateTemporary(out, finalPath, BaseName(finalPath), '~',
                                 static_cast<unsigned long>(GetCurrentProcessId()),
                                 CreateTemporary);
}

bool OutputWrite(OutputFile* out, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // WriteFile takes a DWORD count, so each call writes at most 1 GiB. A write of 0 bytes is
        // reported as a full disk so the loop cannot spin forever.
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
    // The data is flushed before the handle is closed and the file is renamed, so the final name
    // never points at unflushed data.
    bool ok = FlushFileBuffers(Handle(out->handle)) != 0;
    if (!ok) {
        out->error = static_cast<int>(GetLastError());
    }
    // A close error counts only when the flush succeeded, so `error` keeps the first failure.
    if (!CloseHandle(Handle(out->handle)) && ok) {
        out->error = static_cast<int>(GetLastError());
        ok = false;
    }
    out->handle = FromHandle(INVALID_HANDLE_VALUE);
    // REPLACE_EXISTING overwrites any file at finalPath. WRITE_THROUGH makes the call return only
    // after the move has been flushed to disk.
    if (ok && !MoveFileExW(SystemPath(out->tempPath).c_str(), SystemPath(out->finalPath).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        out->error = static_cast<int>(GetLastError());
        ok = false;
    }
    if (!ok) {
        DeleteFileW(SystemPath(out->tempPath).c_str());
    }
    // tempPath is cleared on both success and failure, so OutputAbandon later finds nothing to
    // delete.
    out->tempPath[0] = '\0';
    return ok;
}

void OutputAbandon(OutputFile* out)
{
    // Each part is released only if it is still held, so a call after OutputCommit does nothing.
    if (Handle(out->handle) != INVALID_HANDLE_VALUE) {
        CloseHandle(Handle(out->handle));
        out->handle = FromHandle(INVALID_HANDLE_VALUE);
    }
    if (out->tempPath[0] != '\0') {
        DeleteFileW(SystemPath(out->tempPath).c_str());
        out->tempPath[0] = '\0';
    }
}
