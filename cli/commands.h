// The commands of korvanta-cli, one file each (info_command.cpp, ...): each
// runs as parsed into `options`, appends what belongs on stdout and stderr and
// returns its exit code (exit_codes.h).
#pragma once

#include <string>

#include "cli_options.h"
#include "cli_run.h"

int RunInfoCommand(const CliOptions& options, std::string* out, std::string* err);
int RunExtractCommand(const CliOptions& options, std::string* out, std::string* err);
int RunDiffCommand(const CliOptions& options, std::string* out, std::string* err);
int RunMapCommand(const CliOptions& options, std::string* out, std::string* err);
// Streams through `sink` when given; else appends to `out` and `err`.
int RunScanCommand(const CliOptions& options, const CliSink* sink, std::string* out,
                   std::string* err);
int RunNormalizeCommand(const CliOptions& options, std::string* out, std::string* err);
