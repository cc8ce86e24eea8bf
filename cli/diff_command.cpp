// korvanta-cli diff: two images compared block by block.
#include "commands.h"
#include "diff_report.h"
#include "exit_codes.h"
#include "image_comparison.h"
#include "image_report.h"

// Exit codes as cmp and diff use them: 0 identical, 1 different, 2 trouble.
int RunDiffCommand(const CliOptions& options, std::string* out, std::string* err)
{
    const char* pathA = options.images[0];
    const char* pathB = options.images[1];
    static ImageComparison comparison;  // two inspections: kept off the stack
    CompareImages(pathA, pathB, &comparison);
    if (options.json) {
        FormatDiffJson(pathA, pathB, comparison, out);
    } else if (comparison.compared) {
        FormatDiffText(comparison, out);
    }
    if (!comparison.compared) {
        if (comparison.a.status != IMAGE_ACCEPTED) {
            AppendRejection(pathA, comparison.a, err);
            if (!options.quiet) {
                AppendHintMessages(pathA, comparison.a, err);
            }
        }
        if (comparison.b.status != IMAGE_ACCEPTED) {
            AppendRejection(pathB, comparison.b, err);
            if (!options.quiet) {
                AppendHintMessages(pathB, comparison.b, err);
            }
        }
        return CLI_EXIT_TROUBLE;
    }
    return comparison.identical ? CLI_EXIT_OK : CLI_EXIT_DIFFERENT;
}
