// POSIX console output: the bytes as they are.
#include "console_output.h"

#include <cstdio>

#include <unistd.h>

namespace {

FILE* FileOf(ConsoleStream stream)
{
    return stream == CONSOLE_OUT ? stdout : stderr;
}

}  // namespace

bool ConsoleWrite(ConsoleStream stream, const char* text, size_t length)
{
    FILE* file = FileOf(stream);
    const bool written = std::fwrite(text, 1, length, file) == length;
    // Flushes even after a short write, so each call's text leaves the buffer at once; a failed
    // flush, like a short write, returns false.
    return std::fflush(file) == 0 && written;
}

bool ConsoleIsTerminal(ConsoleStream stream)
{
    return isatty(stream == CONSOLE_OUT ? STDOUT_FILENO : STDERR_FILENO) == 1;
}
