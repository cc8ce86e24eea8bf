// UTF-8 <-> UTF-16 for the Windows file layer and the command line.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#define NOUSER
#include <windows.h>

#include "wide_path.h"

#include <cstring>

namespace {

// Directories are limited to MAX_PATH - 12 (room for an 8.3 name) in the
// classic form; below that no prefix is needed.
constexpr size_t CLASSIC_LIMIT = MAX_PATH - 12;

bool HasPrefix(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

std::wstring WideFromUtf8(const char* text, size_t length)
{
    std::wstring wide;
    if (length == 0) {
        return wide;
    }
    // Without MB_ERR_INVALID_CHARS an invalid sequence becomes U+FFFD.
    const int in = static_cast<int>(length);
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, in, nullptr, 0);
    if (n <= 0) {
        return wide;
    }
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, text, in, &wide[0], n);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text, size_t length)
{
    std::string utf8;
    if (length == 0) {
        return utf8;
    }
    const int in = static_cast<int>(length);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return utf8;
    }
    utf8.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text, in, &utf8[0], n, nullptr, nullptr);
    return utf8;
}

std::wstring WidePath(const char* path)
{
    std::wstring wide = WideFromUtf8(path, std::strlen(path));
    if (wide.size() < CLASSIC_LIMIT || HasPrefix(wide, L"\\\\?\\")) {
        return wide;
    }
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) {
        return wide;  // the open reports the system's reason
    }
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) {
        return wide;
    }
    full.resize(got);
    if (HasPrefix(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}
