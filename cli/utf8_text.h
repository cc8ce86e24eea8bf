// Reading UTF-8: the program's strings (paths, arguments) are UTF-8 on every
// platform, but a Linux file name is any bytes, so each use must decide what
// a byte that is not valid UTF-8 becomes.
#pragma once

#include <cstddef>
#include <cstdint>

// The length of the valid UTF-8 sequence that starts at `text` (at most `left`
// bytes are looked at) and its code point; 0 when the bytes there are not
// valid UTF-8: a stray continuation byte, an overlong form, a surrogate, a
// value beyond U+10FFFF or a sequence cut short. A caller that gets 0 deals
// with the one byte at `text` and goes on from the next, so each invalid byte
// is dealt with alone, as Python's surrogateescape does.
size_t Utf8Sequence(const char* text, size_t left, uint32_t* codePoint);

// True for the control characters: C0 (below U+0020), DEL and C1 (U+0080-U+009F).
bool IsControlCharacter(uint32_t codePoint);
