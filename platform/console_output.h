// Where korvanta-cli's text goes: its standard output and error, as the
// program's UTF-8. On Windows a console gets it through the wide console
// interface, so every character shows whatever the console's code page; a
// file or pipe gets the UTF-8 bytes, the same as on Linux.
#pragma once

#include <cstddef>
#include <string>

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

// Where every command writes, as it goes: main's writes to the console
// (ConsoleWrite); the in-process callers' collects (CollectingSink, cli_run.h).
struct CliSink {
    void* context;
    // Writes `text` to the stream now; false when the system refused.
    bool (*write)(void* context, ConsoleStream stream, const char* text, size_t length);
    bool outIsTerminal;  // stdout is a terminal: the progress line is cleared before
                         // each piece of stdout, so that the two do not mix
    bool errIsTerminal;  // stderr is a terminal: scan shows its progress line
    bool stopOnSignal;   // the process's own console: scan stops on an interrupt
};

// Writes `text` through `sink` (nothing for an empty one); false when refused.
inline bool SinkWrite(const CliSink& sink, ConsoleStream stream, const std::string& text)
{
    return text.empty() || sink.write(sink.context, stream, text.data(), text.size());
}
