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

// What a command says on stderr when its stdout refused a write.
extern const char STDOUT_WRITE_FAILED[];

// Parses argv, runs the command and appends what belongs on stdout and
// stderr. With a `sink`, a command that streams writes through it as it goes
// and what the others collected is written through it at the end; a stdout
// that refuses its text (a full disk, say) fails the command, with
// STDOUT_WRITE_FAILED on stderr, whatever the command found.
int RunCli(int argc, char** argv, std::string* out, std::string* err,
           const CliSink* sink = nullptr);
