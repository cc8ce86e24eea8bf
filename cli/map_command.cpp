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

// Writes the picture through the save routine: whole or not at all, never
// over the image itself, "-" on standard output.
int WritePicture(const CliOptions& options, const std::string& svg, const CliSink& sink)
{
    const char* file = options.svgPath;
    OutputFile output;
    // Passing the image path as the output's source lets OutputBegin refuse a target that is the
    // image; that case is reported below as OUTPUT_IS_IMAGE.
    bool written = OutputBegin(file, OutputSource{nullptr, options.image, false}, &output);
    // A failed write abandons the output instead of committing it, so only a fully written picture
    // reaches OutputCommit, whose result decides success.
    if (written && !OutputWrite(&output, svg.data(), svg.size())) {
        OutputAbandon(&output);
        written = false;
    } else if (written) {
        written = OutputCommit(&output);
    }
    if (!written) {
        char reason[SYSTEM_ERROR_TEXT_LEN];
        SystemErrorText(output.error, reason, sizeof reason);
        // The system's error text is built first but is replaced by a plain reason when the target
        // was the image itself.
        const std::string why = output.error == OUTPUT_IS_IMAGE ? "it is the image itself" : reason;
        SinkWrite(sink, CONSOLE_ERR, ErrorLine(file, "picture not written", why));
        return CLI_EXIT_NOT_WRITTEN;
    }
    // No trailing line is written in JSON mode, where standard output carries only the report, nor
    // when the picture itself went to standard output.
    if (!options.json && !output.standardOutput) {
        SinkWrite(sink, CONSOLE_OUT, "\nPicture: " + Printable(file) + "\n");
    }
    return CLI_EXIT_OK;
}

// "--svg -": standard output holds the picture alone.
bool PictureOnStdout(const CliOptions& options)
{
    // The null test comes first because constructing a std::string from nullptr is undefined.
    return options.svgPath != nullptr && std::string(options.svgPath) == "-";
}

}  // namespace

int RunMapCommand(const CliOptions& options, const CliSink& sink)
{
    ImageInspection inspection;
    InspectImage(options.image, &inspection);
    FlashMap map;
    MapImage(options.image, inspection, &map);
    std::string report;
    if (options.json) {
        FormatMapJson(options.image, inspection, map, &report);
    } else {
        FormatMapText(options.image, inspection, map, &report);
    }
    // The report is still built but withheld when the picture goes to standard output; the
    // rejection checks below still run.
    if (!PictureOnStdout(options)) {
        SinkWrite(sink, CONSOLE_OUT, report);
    }
    if (inspection.status != IMAGE_ACCEPTED) {
        SinkWrite(sink, CONSOLE_ERR, RejectionLine(options.image, inspection));
        return CLI_EXIT_REJECTED;
    }
    if (map.status != FLASH_MAP_DONE) {
        SinkWrite(sink, CONSOLE_ERR, ErrorLine(options.image, MapFailureText(inspection, map)));
        return CLI_EXIT_REJECTED;
    }
    if (options.svgPath == nullptr) {
        return CLI_EXIT_OK;
    }
    return WritePicture(options, FormatMapSvg(options.image, inspection, map), sink);
}
