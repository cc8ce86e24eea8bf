// korvanta-cli diff: two images compared block by block.
#include "commands.h"
#include "diff_report.h"
#include "exit_codes.h"
#include "image_comparison.h"
#include "image_report.h"

namespace {

// Why an image could not be compared, with its hints unless `quiet`.
void WriteRejection(const char* path, const ImageInspection& inspection, bool quiet,
                    const CliSink& sink)
{
    if (inspection.status == IMAGE_ACCEPTED) {
        return;
    }
    SinkWrite(sink, CONSOLE_ERR,
              RejectionLine(path, inspection) + (quiet ? "" : HintLines(path, inspection)));
}

}  // namespace

// Exit codes as cmp and diff use them: 0 identical, 1 different, 2 trouble.
int RunDiffCommand(const CliOptions& options, const CliSink& sink)
{
    OperandCursor cursor{};
    const char* pathA = nullptr;
    const char* pathB = nullptr;
    NextImage(options, &cursor, &pathA);
    NextImage(options, &cursor, &pathB);
    static ImageComparison comparison;  // two inspections: kept off the stack
    CompareImages(pathA, pathB, &comparison);
    std::string report;
    if (options.json) {
        FormatDiffJson(pathA, pathB, comparison, &report);
    } else if (comparison.compared) {
        FormatDiffText(comparison, &report);
    }
    SinkWrite(sink, CONSOLE_OUT, report);
    if (!comparison.compared) {
        WriteRejection(pathA, comparison.a, options.quiet, sink);
        WriteRejection(pathB, comparison.b, options.quiet, sink);
        return CLI_EXIT_TROUBLE;
    }
    return comparison.identical ? CLI_EXIT_OK : CLI_EXIT_DIFFERENT;
}
