#include "cli_run.h"

#include "commands.h"
#include "report_text.h"

#ifndef KORVANTA_VERSION
#define KORVANTA_VERSION "0.0.0"
#endif

const char STDOUT_WRITE_FAILED[] = "korvanta-cli: standard output: the write failed\n";

namespace {

int RunCommand(const CliOptions& options, std::string* out, std::string* err, const CliSink* sink)
{
    if (options.help) {
        out->append(CommandUsage(options.command));
        return CLI_EXIT_OK;
    }
    if (options.version) {
        out->append("korvanta-cli " KORVANTA_VERSION "\n");
        return CLI_EXIT_OK;
    }
    switch (options.command) {
    case CLI_INFO:
        return RunInfoCommand(options, out, err);
    case CLI_EXTRACT:
        return RunExtractCommand(options, out, err);
    case CLI_DIFF:
        return RunDiffCommand(options, out, err);
    case CLI_MAP:
        return RunMapCommand(options, out, err);
    case CLI_SCAN:
        return RunScanCommand(options, sink, out, err);
    case CLI_NORMALIZE:
        return RunNormalizeCommand(options, out, err);
    case CLI_NO_COMMAND:
        break;
    }
    // The parser accepts no command only with --help or --version.
    return CLI_EXIT_USAGE;
}

// A report that never reached its reader is trouble for diff, as for cmp,
// and for the others an output not written.
int OutputFailedExit(CliCommand command)
{
    return command == CLI_DIFF ? CLI_EXIT_TROUBLE : CLI_EXIT_NOT_WRITTEN;
}

}  // namespace

int RunCli(int argc, char** argv, std::string* out, std::string* err, const CliSink* sink)
{
    CliOptions options;
    char message[256];
    int code = CLI_EXIT_USAGE;
    if (ParseCommandLine(argc, argv, &options, message, sizeof message) != PARSE_OK) {
        // One to three lines: what is wrong, then where the help is.
        err->append("korvanta-cli: ").append(Printable(message)).append("\n");
        err->append("Try 'korvanta-cli ");
        if (options.command != CLI_NO_COMMAND) {
            err->append(CliCommandName(options.command)).append(" ");
        }
        err->append("--help'.\n");
    } else {
        code = RunCommand(options, out, err, sink);
    }
    if (sink == nullptr) {
        return code;
    }
    if (!out->empty() && !sink->write(sink->context, CONSOLE_OUT, out->data(), out->size())) {
        err->append(STDOUT_WRITE_FAILED);
        code = OutputFailedExit(options.command);
    }
    out->clear();
    if (!err->empty()) {
        sink->write(sink->context, CONSOLE_ERR, err->data(), err->size());
        err->clear();
    }
    return code;
}
