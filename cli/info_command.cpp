// korvanta-cli info: each image's inspection, its report and, with --hash,
// its blocks' SHA-256, each image's written before the next is opened.
#include "block_hashes.h"
#include "commands.h"
#include "exit_codes.h"
#include "image_report.h"
#include "report_text.h"

int RunInfoCommand(const CliOptions& options, const CliSink& sink)
{
    int code = CLI_EXIT_OK;
    OperandCursor cursor{};
    const char* path = nullptr;
    // first is true only on the first image, so each later text report opens with a blank line.
    // JSON reports are one line each and need no separator.
    for (bool first = true; NextImage(options, &cursor, &path); first = false) {
        ImageInspection inspection;
        // Room for CATALOGUE_MAX hashes, indexed like inspection.blocks.
        BlockHash hashes[CATALOGUE_MAX];
        if (options.hash) {
            std::string why;
            // A hashing failure ends the command at once with CLI_EXIT_REJECTED. This image gets
            // no report and the images after it are not inspected.
            if (InspectAndHash(path, &inspection, hashes, &why) != HASHES_DONE) {
                SinkWrite(sink, CONSOLE_ERR, ErrorLine(path, "SHA-256 failed", why));
                return CLI_EXIT_REJECTED;
            }
        } else {
            InspectImage(path, &inspection);
        }
        const BlockHash* shown = options.hash ? hashes : nullptr;
        std::string report;
        if (options.json) {
            FormatInfoJson(path, inspection, &report, shown);
        } else {
            report = first ? "" : "\n";
            FormatInfoText(path, inspection, &report, shown);
        }
        SinkWrite(sink, CONSOLE_OUT, report);
        // A rejected image's report still goes to stdout, then its line goes to stderr. The loop
        // goes on to the next image and the exit code remembers the rejection.
        if (inspection.status != IMAGE_ACCEPTED) {
            SinkWrite(sink, CONSOLE_ERR, RejectionLine(path, inspection));
            code = CLI_EXIT_REJECTED;
        }
    }
    return code;
}
