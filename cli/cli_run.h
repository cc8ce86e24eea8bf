// korvanta-cli as a function: everything main() does except the printing.
#pragma once

#include <cstddef>
#include <string>

#include "cli_options.h"
#include "console_output.h"
#include "exit_codes.h"

// Where a command that streams (scan) writes while it runs. The other
// commands collect their text in `out` and `err`, which the caller prints at
// the end; without a sink scan collects too (the in-process tests).
struct CliSink {
    void* context;
    // Writes `text` to the stream now; false when the system refused.
    bool (*write)(void* context, ConsoleStream stream, const char* text, size_t length);
    bool outIsTerminal;  // stdout is a terminal: the progress line is cleared before
                         // each piece of stdout, so that the two do not mix
    bool errIsTerminal;  // stderr is a terminal: scan shows its progress line
};

// Parses argv, runs the command and appends what belongs on stdout and
// stderr; a command that streams writes through `sink` instead, when given.
int RunCli(int argc, char** argv, std::string* out, std::string* err,
           const CliSink* sink = nullptr);
