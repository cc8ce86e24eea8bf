#include "cli_run.h"

#include <cstring>

#include "commands.h"
#include "image_file.h"
#include "image_stdin.h"
#include "report_text.h"

#ifndef KORVANTA_VERSION
#define KORVANTA_VERSION "0.0.0"
#endif

const char STDOUT_WRITE_FAILED[] = "standard output: the write failed";

namespace {

int RunCommand(const CliOptions& options, const CliSink& sink)
{
    if (options.help) {
        SinkWrite(sink, CONSOLE_OUT, CommandUsage(options.command));
        return CLI_EXIT_OK;
    }
    if (options.version) {
        SinkWrite(sink, CONSOLE_OUT, "korvanta-cli " KORVANTA_VERSION "\n");
        return CLI_EXIT_OK;
    }
    switch (options.command) {
    case CLI_INFO:
        return RunInfoCommand(options, sink);
    case CLI_EXTRACT:
        return RunExtractCommand(options, sink);
    case CLI_DIFF:
        return RunDiffCommand(options, sink);
    case CLI_MAP:
        return RunMapCommand(options, sink);
    case CLI_SCAN:
        return RunScanCommand(options, sink);
    case CLI_NORMALIZE:
        return RunNormalizeCommand(options, sink);
    case CLI_NO_COMMAND:
        break;
    }
    // The parser accepts no command only with --help or --version.
    return CLI_EXIT_USAGE;
}

// An IMAGE "-" is standard input, spooled before the command runs (scan's
// PATHs are not images: "-" there is a file's name). CLI_EXIT_OK, or the
// command's exit code for an image that cannot be read, with the reason.
int SpoolIfAsked(const CliOptions& options, const CliSink& sink)
{
    bool asked = false;
    OperandCursor cursor{};
    const char* image = nullptr;
    while (!asked && NextImage(options, &cursor, &image)) {
        asked = std::strcmp(image, STANDARD_INPUT_NAME) == 0;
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
        SinkWrite(sink, CONSOLE_ERR,
                  ErrorLine(STANDARD_INPUT_NAME, "standard input is a terminal; pipe a dump into "
                                                 "it or name its file"));
        return CLI_EXIT_USAGE;
    case SPOOL_READ_FAILED:
    case SPOOL_COPY_FAILED:
        break;
    }
    char reason[SYSTEM_ERROR_TEXT_LEN];
    SystemErrorText(error, reason, sizeof reason);
    SinkWrite(sink, CONSOLE_ERR,
              ErrorLine(STANDARD_INPUT_NAME,
                        spooled == SPOOL_READ_FAILED ? "standard input could not be read"
                                                     : "standard input's temporary copy failed",
                        reason));
    return options.command == CLI_DIFF ? CLI_EXIT_TROUBLE : CLI_EXIT_REJECTED;
}

// A report that never reached its reader is trouble for diff, as for cmp,
// and for the others an output not written.
int OutputFailedExit(CliCommand command)
{
    return command == CLI_DIFF ? CLI_EXIT_TROUBLE : CLI_EXIT_NOT_WRITTEN;
}

// The caller's sink, and whether stdout refused a write.
struct Watched {
    const CliSink* sink;
    bool outFailed;
};

bool WriteWatched(void* context, ConsoleStream stream, const char* text, size_t length)
{
    auto* watched = static_cast<Watched*>(context);
    const bool written = watched->sink->write(watched->sink->context, stream, text, length);
    watched->outFailed = watched->outFailed || (!written && stream == CONSOLE_OUT);
    return written;
}

bool Collect(void* context, ConsoleStream stream, const char* text, size_t length)
{
    auto* into = static_cast<CollectedOutput*>(context);
    (stream == CONSOLE_OUT ? into->out : into->err)->append(text, length);
    return true;
}

}  // namespace

int RunCli(int argc, char** argv, const CliSink& sink)
{
    Watched watched{&sink, false};
    CliSink watching = sink;
    watching.context = &watched;
    watching.write = WriteWatched;

    CliOptions options;
    char message[256];
    int code = CLI_EXIT_USAGE;
    if (ParseCommandLine(argc, argv, &options, message, sizeof message) != PARSE_OK) {
        // One to three lines: what is wrong, then where the help is.
        SinkWrite(watching, CONSOLE_ERR,
                  ErrorLine(nullptr, Printable(message)) +
                      TryHelpLine(CliCommandName(options.command)));
        return code;
    }
    // Help and version read no image; scan's operands are none.
    code = options.help || options.version ? CLI_EXIT_OK : SpoolIfAsked(options, watching);
    if (code == CLI_EXIT_OK) {
        code = RunCommand(options, watching);
    }
    if (watched.outFailed) {
        SinkWrite(watching, CONSOLE_ERR, ErrorLine(nullptr, STDOUT_WRITE_FAILED));
        code = OutputFailedExit(options.command);
    }
    return code;
}

CliSink CollectingSink(CollectedOutput* into)
{
    return CliSink{into, Collect, false, false, false};
}

int RunCli(int argc, char** argv, std::string* out, std::string* err)
{
    CollectedOutput into{out, err};
    return RunCli(argc, argv, CollectingSink(&into));
}
