// korvanta-cli extract: blocks saved as files, each on a line of its own.
#include <cinttypes>
#include <cstdio>

#include "block_extract.h"
#include "commands.h"
#include "exit_codes.h"
#include "image_file.h"
#include "image_report.h"
#include "report_text.h"

namespace {

// `quiet` (-q): no warning for a block cut at the image's end, a note.
void WriteWritten(const ExtractResult& result, bool quiet, const CliSink& sink)
{
    char line[160];
    if (result.status == EXTRACT_WRITTEN) {
        std::snprintf(line, sizeof line, "  %s\n",
                      Count(result.bytesWritten, "byte", "bytes").c_str());
        SinkWrite(sink, CONSOLE_OUT, Printable(result.outputPath) + line);
        return;
    }
    std::snprintf(line, sizeof line, "  %s (cut at the image end)\n",
                  Count(result.bytesWritten, "byte", "bytes").c_str());
    SinkWrite(sink, CONSOLE_OUT, Printable(result.outputPath) + line);
    if (quiet) {
        return;
    }
    std::snprintf(line, sizeof line,
                  "warning: the extent 0x%08" PRIX32
                  " reaches beyond the image; wrote the %s up to its end",
                  result.extent, Count(result.bytesWritten, "byte", "bytes").c_str());
    SinkWrite(sink, CONSOLE_ERR, ErrorLine(result.outputPath, line));
}

// One block: a line on stdout for the file written or why it was not.
bool ExtractOne(const CliOptions& options, const InspectedBlock& block, const CliSink& sink)
{
    const ExtractResult result =
        ExtractInspectedBlock(options.outputDir ? options.outputDir : "", options.image, block);
    const std::string shown = Printable(result.outputPath);
    if (result.status == EXTRACT_WRITTEN || result.status == EXTRACT_CUT_AT_END) {
        WriteWritten(result, options.quiet, sink);
        return true;
    }
    if (result.status == EXTRACT_BLOCK_NOT_FOUND) {
        // The image lacks it: stdout and the exit code say so; there is no
        // failure of the system to report on stderr.
        SinkWrite(sink, CONSOLE_OUT,
                  shown + "  not written: " + ExtractStatusText(result.status) + "\n");
        return false;
    }
    std::string why = ExtractStatusText(result.status);
    if (result.status == EXTRACT_IMAGE_READ_FAILED) {
        // The image is named: it failed, or changed while it was copied.
        why = "reading the image " + Printable(options.image) + " failed";
    }
    const std::string reason = result.reason;
    SinkWrite(sink, CONSOLE_OUT,
              shown + "  not written: " + why + (reason.empty() ? "" : ": " + reason) + "\n");
    SinkWrite(sink, CONSOLE_ERR, ErrorLine(result.outputPath, "not written: " + why, reason));
    return false;
}

// The first name the image's catalogue lacks, as a usage error; nullptr when
// it has every one.
const char* UnknownBlockName(const CliOptions& options, const ImageInspection& inspection)
{
    for (int i = 0; i < options.blockCount; ++i) {
        if (FindInspectedBlock(inspection, options.blocks[i]) == nullptr) {
            return options.blocks[i];
        }
    }
    return nullptr;
}

bool ExtractAll(const CliOptions& options, const ImageInspection& inspection, const CliSink& sink)
{
    bool allWritten = true;
    for (int b = 0; b < inspection.blockCount; ++b) {
        const InspectedBlock& block = inspection.blocks[b];
        if (!block.found) {
            SinkWrite(sink, CONSOLE_OUT, std::string(block.name) + "  skipped: not in the image\n");
            continue;
        }
        allWritten = ExtractOne(options, block, sink) && allWritten;
    }
    return allWritten;
}

bool ExtractNamed(const CliOptions& options, const ImageInspection& inspection, const CliSink& sink)
{
    bool allWritten = true;
    for (int i = 0; i < options.blockCount; ++i) {
        const InspectedBlock& block = *FindInspectedBlock(inspection, options.blocks[i]);
        allWritten = ExtractOne(options, block, sink) && allWritten;
    }
    return allWritten;
}

}  // namespace

int RunExtractCommand(const CliOptions& options, const CliSink& sink)
{
    ImageInspection inspection;
    InspectImage(options.image, &inspection);
    if (inspection.status != IMAGE_ACCEPTED) {
        SinkWrite(sink, CONSOLE_ERR, RejectionLine(options.image, inspection));
        return CLI_EXIT_REJECTED;
    }

    // Every name is checked before anything is written.
    const char* unknown = UnknownBlockName(options, inspection);
    if (unknown) {
        std::string what = "no block '" + Printable(unknown) + "' in the " +
                           inspection.board->text + " catalogue; the blocks are:";
        for (int b = 0; b < inspection.blockCount; ++b) {
            what.append(" ").append(inspection.blocks[b].name);
        }
        SinkWrite(sink, CONSOLE_ERR,
                  ErrorLine(nullptr, what) + TryHelpLine(CliCommandName(CLI_EXTRACT)));
        return CLI_EXIT_USAGE;
    }

    // A folder that is missing is made, as mkdir -p; one that cannot be
    // is one message, before any block is tried.
    if (options.outputDir != nullptr && options.outputDir[0] != '\0') {
        const int made = MakeFolders(options.outputDir);
        if (made != 0) {
            char reason[SYSTEM_ERROR_TEXT_LEN];
            SystemErrorText(made, reason, sizeof reason);
            SinkWrite(sink, CONSOLE_ERR,
                      ErrorLine(options.outputDir, "folder not created",
                                std::string(reason) + "; nothing written"));
            return CLI_EXIT_NOT_WRITTEN;
        }
    }

    const bool allWritten = options.all ? ExtractAll(options, inspection, sink)
                                        : ExtractNamed(options, inspection, sink);
    return allWritten ? CLI_EXIT_OK : CLI_EXIT_NOT_WRITTEN;
}
