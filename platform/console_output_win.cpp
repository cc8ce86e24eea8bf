// Windows console output: UTF-16 to a console, UTF-8 bytes to anything else.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#define NOUSER
#include <windows.h>

#include "console_output.h"

#include <string>

#include "wide_path.h"

namespace {

HANDLE HandleOf(ConsoleStream stream)
{
    return GetStdHandle(stream == CONSOLE_OUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// GetConsoleMode succeeds only on a console handle, so a file or pipe redirect fails here and
// takes the byte path instead.
bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Loops until every byte is written, resuming after a partial write; a zero count is a failure so
// the loop cannot spin forever.
bool WriteBytes(HANDLE handle, const char* text, size_t length)
{
    while (length > 0) {
        // Caps each call so the length fits in a DWORD even when size_t is wider.
        const DWORD chunk = length > 0x10000000u ? 0x10000000u : static_cast<DWORD>(length);
        DWORD n = 0;
        if (!WriteFile(handle, text, chunk, &n, nullptr) || n == 0) {
            return false;
        }
        text += n;
        length -= n;
    }
    return true;
}

bool WriteWide(HANDLE handle, const std::wstring& wide)
{
    const wchar_t* p = wide.data();
    size_t left = wide.size();
    while (left > 0) {
        // The console takes a bounded amount per call; a cut never separates
        // the two halves of a surrogate pair (a character beyond U+FFFF).
        DWORD chunk = left > 8192u ? 8192u : static_cast<DWORD>(left);
        if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) {
            --chunk;
        }
        DWORD n = 0;
        // The count returned is in UTF-16 units, so the pointer and the remainder advance by
        // units, not by characters.
        if (!WriteConsoleW(handle, p, chunk, &n, nullptr) || n == 0) {
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

bool ConsoleWrite(ConsoleStream stream, const char* text, size_t length)
{
    const HANDLE handle = HandleOf(stream);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return false;
    }
    if (IsConsole(handle)) {
        // The whole text is converted at once, so a multibyte UTF-8 sequence is never split across
        // calls.
        return WriteWide(handle, WideFromUtf8(text, length));
    }
    return WriteBytes(handle, text, length);
}

bool ConsoleIsTerminal(ConsoleStream stream)
{
    return IsConsole(HandleOf(stream));
}

int ConsoleWidth(ConsoleStream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) {
        return 0;
    }
    // The window bounds are inclusive: Left 0 and Right 119 give 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}
