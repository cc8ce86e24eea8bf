// Windows only: the program's strings are UTF-8; the system's wide interfaces
// take UTF-16. Converted here, at the file layer, and nowhere else.
#pragma once

#include <cstddef>
#include <string>

// UTF-8 to UTF-16; a byte that is not part of valid UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(const char* text, size_t length);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(const wchar_t* text, size_t length);

// A UTF-8 path as the wide file interfaces take it: a path too long for the
// classic limit is made absolute and given the \\?\ prefix (\\?\UNC\ for a
// share), which lifts the limit.
std::wstring WidePath(const char* path);
