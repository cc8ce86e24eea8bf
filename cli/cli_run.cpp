#include "cli_run.h"

#include "commands.h"
#include "report_text.h"

#ifndef KORVANTA_VERSION
#define KORVANTA_VERSION "0.0.0"
#endif

int RunCli(int argc, char** argv, std::string* out, std::string* err, const CliSink* sink)
{
    CliOptions options;
    char message[256];
    if (ParseCommandLine(argc, argv, &options, message, sizeof message) != PARSE_OK) {
        err->append("korvanta-cli: ").append(Printable(message)).append("\n");
        err->append(CommandUsage(options.command));
        return CLI_EXIT_USAGE;
    }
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
