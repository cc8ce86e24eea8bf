// Standard input spooled to a temporary file, Windows: deleted by the system
// when the process's last handle to it closes, however the process ends.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#define NOUSER
#include <windows.h>

#include "image_stdin.h"

#include <cstring>
#include <string>
#include <vector>

#include "image_file.h"
#include "wide_path.h"

namespace {

// The copy's name as the file layer takes it (UTF-8); empty before a spool.
std::string g_spooledPath;

HANDLE CreateTemporary(int* error)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        *error = static_cast<int>(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    for (unsigned serial = 0;; ++serial) {
        const std::wstring name = std::wstring(folder) + L"korvanta-stdin-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(serial) + L".tmp";
        // Readers open it again by name: they must share its deletion.
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            g_spooledPath = Utf8FromWide(name.c_str(), name.size());
            return h;
        }
        if (GetLastError() != ERROR_FILE_EXISTS || serial == 1000) {
            *error = static_cast<int>(GetLastError());
            return INVALID_HANDLE_VALUE;
        }
    }
}

}  // namespace

SpoolResult SpoolStandardInput(uint64_t* bytes, int* error)
{
    *bytes = 0;
    *error = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) {
        *error = ERROR_INVALID_HANDLE;
        return SPOOL_READ_FAILED;
    }
    DWORD mode = 0;
    if (GetFileType(in) == FILE_TYPE_CHAR && GetConsoleMode(in, &mode)) {
        return SPOOL_TERMINAL;
    }
    HANDLE out = CreateTemporary(error);
    if (out == INVALID_HANDLE_VALUE) {
        return SPOOL_COPY_FAILED;
    }
    std::vector<char> buffer(IMAGE_IO_BUFFER);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            // The writer of a pipe closing its end is the pipe's end of file.
            if (GetLastError() == ERROR_BROKEN_PIPE) {
                break;
            }
            *error = static_cast<int>(GetLastError());
            CloseHandle(out);
            g_spooledPath.clear();
            return SPOOL_READ_FAILED;
        }
        if (got == 0) {
            break;
        }
        DWORD written = 0;
        if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
            *error = static_cast<int>(GetLastError());
            CloseHandle(out);
            g_spooledPath.clear();
            return SPOOL_COPY_FAILED;
        }
        *bytes += got;
    }
    // `out` stays open to the process's end: closing it deletes the copy.
    return SPOOL_DONE;
}

const char* SpooledPathFor(const char* path)
{
    if (!g_spooledPath.empty() && path != nullptr && std::strcmp(path, STANDARD_INPUT_NAME) == 0) {
        return g_spooledPath.c_str();
    }
    return path;
}
