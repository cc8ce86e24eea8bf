#include "cli_run.h"

#include <cstring>

#include "commands.h"
#include "image_file.h"
#include "image_stdin.h"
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

// An IMAGE "-" is standard input, spooled before the command runs (scan's
// PATHs are not images: "-" there is a file's name). CLI_EXIT_OK, or the
// command's exit code for an image that cannot be read, with the reason.
int SpoolIfAsked(const CliOptions& options, std::string* err)
{
    if (options.command == CLI_SCAN) {
        return CLI_EXIT_OK;
    }
    bool asked = false;
    for (int i = 0; i < options.imageCount; ++i) {
        asked = asked || std::strcmp(options.images[i], STANDARD_INPUT_NAME) == 0;
    }
    if (!asked) {
        return CLI_EXIT_OK;
    }
    uint64_t bytes = 0;
    int error = 0;
    const SpoolResult spooled = SpoolStandardInput(&bytes, &error);
    switch (spooled) {
    case SPOOL_DONE:
        return CLI_EXIT_OK;
    case SPOOL_TERMINAL:
        err->append("korvanta-cli: -: standard input is a terminal; pipe a dump into it or "
                    "name its file\n");
        return CLI_EXIT_USAGE;
    case SPOOL_READ_FAILED:
    case SPOOL_COPY_FAILED:
        break;
    }
    char reason[SYSTEM_ERROR_TEXT_LEN];
    SystemErrorText(error, reason, sizeof reason);
    err->append("korvanta-cli: -: ");
    err->append(spooled == SPOOL_READ_FAILED ? "standard input could not be read: "
                                             : "standard input's temporary copy failed: ");
    err->append(reason).append("\n");
    return options.command == CLI_DIFF ? CLI_EXIT_TROUBLE : CLI_EXIT_REJECTED;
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
    } else if (options.help || options.version) {
        code = RunCommand(options, out, err, sink);
    } else {
        code = SpoolIfAsked(options, err);
        if (code == CLI_EXIT_OK) {
            code = RunCommand(options, out, err, sink);
        }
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
