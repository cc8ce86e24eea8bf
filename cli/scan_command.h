// korvanta-cli scan with the thread start given: the tests hand it one that
// fails, as a system out of threads does.
#pragma once

#include "cli_options.h"
#include "console_output.h"
#include "thread_start.h"

int RunScanCommandWith(const CliOptions& options, const CliSink& sink, ThreadStart start);
