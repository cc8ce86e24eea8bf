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
void AppendWritten(const ExtractResult& result, bool quiet, std::string* out, std::string* err)
{
    char line[160];
    if (result.status == EXTRACT_WRITTEN) {
        std::snprintf(line, sizeof line, "  %s\n",
                      Count(result.bytesWritten, "byte", "bytes").c_str());
        out->append(Printable(result.outputPath)).append(line);
        return;
    }
    std::snprintf(line, sizeof line, "  %s (cut at the image end)\n",
                  Count(result.bytesWritten, "byte", "bytes").c_str());
    out->append(Printable(result.outputPath)).append(line);
    if (quiet) {
        return;
    }
    std::snprintf(line, sizeof line,
                  "warning: the extent 0x%08" PRIX32
                  " reaches beyond the image; wrote the %s up to its end",
                  result.extent, Count(result.bytesWritten, "byte", "bytes").c_str());
    err->append(FileMessage(result.outputPath, line));
}

// One block: a line on stdout for the file written or why it was not.
bool ExtractOne(const CliOptions& options, const InspectedBlock& block, std::string* out,
                std::string* err)
{
    const ExtractResult result =
        ExtractInspectedBlock(options.outputDir ? options.outputDir : "", options.image, block);
    const std::string shown = Printable(result.outputPath);
    if (result.status == EXTRACT_WRITTEN || result.status == EXTRACT_CUT_AT_END) {
        AppendWritten(result, options.quiet, out, err);
        return true;
    }
    if (result.status == EXTRACT_BLOCK_NOT_FOUND) {
        // The image lacks it: stdout and the exit code say so; there is no
        // failure of the system to report on stderr.
        out->append(shown).append("  not written: ").append(ExtractStatusText(result.status));
        out->append("\n");
        return false;
    }
    std::string why = ExtractStatusText(result.status);
    if (result.status == EXTRACT_IMAGE_READ_FAILED) {
        // The image is named: it failed, or changed while it was copied.
        why = "reading the image " + Printable(options.image) + " failed";
    }
    if (result.reason[0] != '\0') {
        why.append(": ").append(result.reason);
    }
    out->append(shown).append("  not written: ").append(why).append("\n");
    err->append(FileMessage(result.outputPath, "not written: " + why));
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

bool ExtractAll(const CliOptions& options, const ImageInspection& inspection, std::string* out,
                std::string* err)
{
    bool allWritten = true;
    for (int b = 0; b < inspection.blockCount; ++b) {
        const InspectedBlock& block = inspection.blocks[b];
        if (!block.found) {
            out->append(block.name).append("  skipped: not in the image\n");
            continue;
        }
        allWritten = ExtractOne(options, block, out, err) && allWritten;
    }
    return allWritten;
}

bool ExtractNamed(const CliOptions& options, const ImageInspection& inspection, std::string* out,
                  std::string* err)
{
    bool allWritten = true;
    for (int i = 0; i < options.blockCount; ++i) {
        const InspectedBlock& block = *FindInspectedBlock(inspection, options.blocks[i]);
        allWritten = ExtractOne(options, block, out, err) && allWritten;
    }
    return allWritten;
}

}  // namespace

int RunExtractCommand(const CliOptions& options, std::string* out, std::string* err)
{
    ImageInspection inspection;
    InspectImage(options.image, &inspection);
    if (inspection.status != IMAGE_ACCEPTED) {
        AppendRejection(options.image, inspection, err);
        return CLI_EXIT_REJECTED;
    }

    // Every name is checked before anything is written.
    const char* unknown = UnknownBlockName(options, inspection);
    if (unknown) {
        err->append("korvanta-cli: no block '").append(Printable(unknown)).append("' in the ");
        err->append(inspection.board->text).append(" catalogue; the blocks are:");
        for (int b = 0; b < inspection.blockCount; ++b) {
            err->append(" ").append(inspection.blocks[b].name);
        }
        err->append("\nTry 'korvanta-cli extract --help'.\n");
        return CLI_EXIT_USAGE;
    }

    // A folder that is missing is made, as mkdir -p; one that cannot be
    // is one message, before any block is tried.
    if (options.outputDir != nullptr && options.outputDir[0] != '\0') {
        const int made = MakeFolders(options.outputDir);
        if (made != 0) {
            char reason[SYSTEM_ERROR_TEXT_LEN];
            SystemErrorText(made, reason, sizeof reason);
            err->append(FileMessage(options.outputDir, std::string("folder not created: ") +
                                                           reason + "; nothing written"));
            return CLI_EXIT_NOT_WRITTEN;
        }
    }

    const bool allWritten = options.all ? ExtractAll(options, inspection, out, err)
                                        : ExtractNamed(options, inspection, out, err);
    return allWritten ? CLI_EXIT_OK : CLI_EXIT_NOT_WRITTEN;
}
