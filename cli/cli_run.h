// korvanta-cli as a function: everything main() does except the printing.
#pragma once

#include <string>

#include "cli_options.h"
#include "exit_codes.h"

// Parses argv, runs the command and appends what belongs on stdout and stderr.
int RunCli(int argc, char** argv, std::string* out, std::string* err);
