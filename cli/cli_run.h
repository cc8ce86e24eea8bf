// korvanta-cli as a function: everything main() does but choosing the sink.
#pragma once

#include <string>

#include "cli_options.h"
#include "console_output.h"
#include "exit_codes.h"

// What a command says on stderr when its stdout refused a write.
extern const char STDOUT_WRITE_FAILED[];

// Parses argv and runs the command, which writes through `sink` as it goes.
// A stdout that refuses its text (a full disk, say) fails the command, with
// STDOUT_WRITE_FAILED on stderr last, whatever the command found.
int RunCli(int argc, char** argv, const CliSink& sink);

// Where a run in-process (the tests, the fuzzers) keeps what it writes.
struct CollectedOutput {
    std::string* out;
    std::string* err;
};

// A sink that appends each write to `into`'s strings and never refuses.
CliSink CollectingSink(CollectedOutput* into);

// RunCli through CollectingSink: stdout's text appended to `out`, stderr's to `err`.
int RunCli(int argc, char** argv, std::string* out, std::string* err);
