// Where korvanta-cli's text goes: its standard output and error, as the
// program's UTF-8. On Windows a console gets it through the wide console
// interface, so every character shows whatever the console's code page; a
// file or pipe gets the UTF-8 bytes, the same as on Linux.
#pragma once

#include <cstddef>

enum ConsoleStream {
    CONSOLE_OUT,
    CONSOLE_ERR,
};

// Writes all of `text` and flushes it; false when the system refused (the
// reader went away, the disk is full).
bool ConsoleWrite(ConsoleStream stream, const char* text, size_t length);

// True when the stream is an interactive terminal (a console on Windows).
bool ConsoleIsTerminal(ConsoleStream stream);

// The width of the terminal (the console's window) in columns; 0 when the
// stream is not one or the system does not say.
int ConsoleWidth(ConsoleStream stream);
