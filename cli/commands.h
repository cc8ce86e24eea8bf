// The commands of korvanta-cli, one file each (info_command.cpp, ...): each
// runs as parsed into `options`, writes through `sink` as it goes and returns
// its exit code (exit_codes.h).
#pragma once

#include "cli_options.h"
#include "console_output.h"

int RunInfoCommand(const CliOptions& options, const CliSink& sink);
int RunExtractCommand(const CliOptions& options, const CliSink& sink);
int RunDiffCommand(const CliOptions& options, const CliSink& sink);
int RunMapCommand(const CliOptions& options, const CliSink& sink);
int RunScanCommand(const CliOptions& options, const CliSink& sink);
int RunNormalizeCommand(const CliOptions& options, const CliSink& sink);
