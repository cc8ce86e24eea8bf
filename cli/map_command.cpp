// korvanta-cli map: the inspection, the map, its report and its picture.
#include "commands.h"
#include "exit_codes.h"
#include "flash_map.h"
#include "image_file.h"
#include "image_report.h"
#include "inspection.h"
#include "map_report.h"
#include "map_svg.h"
#include "report_text.h"

namespace {

// Writes the picture whole or not at all; never over the image itself.
int WritePicture(const CliOptions& options, const std::string& svg, std::string* out,
                 std::string* err)
{
    const char* file = options.svgPath;
    std::string why;
    FileIdentity image;
    FileIdentity target;
    if (PathIdentity(options.image, &image) && PathIdentity(file, &target) &&
        SameIdentity(image, target)) {
        why = "it is the image itself";
    } else {
        OutputFile output;
        bool written = OutputBegin(file, &output);
        if (written && !OutputWrite(&output, svg.data(), svg.size())) {
            OutputAbandon(&output);
            written = false;
        } else if (written) {
            written = OutputCommit(&output);
        }
        if (!written) {
            char reason[SYSTEM_ERROR_TEXT_LEN];
            SystemErrorText(output.error, reason, sizeof reason);
            why = reason;
        }
    }
    if (!why.empty()) {
        err->append("korvanta-cli: ").append(Printable(file)).append(": picture not written: ");
        err->append(why).append("\n");
        return CLI_EXIT_NOT_WRITTEN;
    }
    if (!options.json) {
        out->append("\nPicture: ").append(Printable(file)).append("\n");
    }
    return CLI_EXIT_OK;
}

}  // namespace

int RunMapCommand(const CliOptions& options, std::string* out, std::string* err)
{
    ImageInspection inspection;
    InspectImage(options.image, &inspection);
    FlashMap map;
    MapImage(options.image, inspection, &map);
    if (options.json) {
        FormatMapJson(options.image, inspection, map, out);
    } else {
        FormatMapText(options.image, inspection, map, out);
    }
    if (inspection.status != IMAGE_ACCEPTED) {
        AppendRejection(options.image, inspection, err);
        return CLI_EXIT_REJECTED;
    }
    if (map.status != FLASH_MAP_DONE) {
        err->append("korvanta-cli: ").append(Printable(options.image)).append(": ");
        err->append(MapFailureText(inspection, map)).append("\n");
        return CLI_EXIT_REJECTED;
    }
    if (options.svgPath == nullptr) {
        return CLI_EXIT_OK;
    }
    return WritePicture(options, FormatMapSvg(options.image, inspection, map), out, err);
}
