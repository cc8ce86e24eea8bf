// korvanta-cli map: the inspection, the map, its report and its picture.
#pragma once

#include <string>

#include "cli_options.h"

// Runs `map` as parsed into `options`; returns the exit code (cli_run.h).
int RunMapCommand(const CliOptions& options, std::string* out, std::string* err);
