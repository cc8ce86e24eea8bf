// korvanta-cli info: each image's inspection, its report and, with --hash,
// its blocks' SHA-256.
#include "block_hashes.h"
#include "commands.h"
#include "exit_codes.h"
#include "image_report.h"
#include "report_text.h"

int RunInfoCommand(const CliOptions& options, std::string* out, std::string* err)
{
    int code = CLI_EXIT_OK;
    for (int i = 0; i < options.imageCount; ++i) {
        const char* path = options.images[i];
        ImageInspection inspection;
        BlockHash hashes[CATALOGUE_MAX];
        if (options.hash) {
            std::string why;
            if (InspectAndHash(path, &inspection, hashes, &why) != HASHES_DONE) {
                err->append(FileMessage(path, "SHA-256 failed: " + why));
                return CLI_EXIT_REJECTED;
            }
        } else {
            InspectImage(path, &inspection);
        }
        const BlockHash* shown = options.hash ? hashes : nullptr;
        if (options.json) {
            FormatInfoJson(path, inspection, out, shown);
        } else {
            if (i > 0) {
                out->append("\n");
            }
            FormatInfoText(path, inspection, out, shown);
        }
        if (inspection.status != IMAGE_ACCEPTED) {
            AppendRejection(path, inspection, err);
            code = CLI_EXIT_REJECTED;
        }
    }
    return code;
}
