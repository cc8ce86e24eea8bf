#include "cli_run.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "block_extract.h"
#include "block_hashes.h"
#include "diff_report.h"
#include "image_comparison.h"
#include "image_report.h"
#include "inspection.h"
#include "map_command.h"

#ifndef KORVANTA_VERSION
#define KORVANTA_VERSION "0.0.0"
#endif

namespace {

int UsageError(const char* message, CliCommand command, std::string* err)
{
    err->append("korvanta-cli: ").append(message).append("\n");
    err->append(CommandUsage(command));
    return CLI_EXIT_USAGE;
}

void Rejected(const char* path, const ImageInspection& inspection, std::string* err)
{
    err->append("korvanta-cli: ").append(path).append(": ");
    err->append(RejectionText(inspection)).append("\n");
}

// One block: a line on stdout for the file written or why it was not.
bool ExtractOne(const CliOptions& options, const InspectedBlock& block, std::string* out,
                std::string* err)
{
    const ExtractResult result =
        ExtractInspectedBlock(options.outputDir ? options.outputDir : "", options.image, block);
    const std::string shown = result.outputPath;
    char line[160];
    switch (result.status) {
    case EXTRACT_WRITTEN:
        std::snprintf(line, sizeof line, "  %" PRIu64 " bytes\n", result.bytesWritten);
        out->append(shown).append(line);
        return true;
    case EXTRACT_CUT_AT_END:
        std::snprintf(line, sizeof line, "  %" PRIu64 " bytes (cut at the image end)\n",
                      result.bytesWritten);
        out->append(shown).append(line);
        std::snprintf(line, sizeof line,
                      ": warning: the extent 0x%08" PRIX32
                      " reaches beyond the image; wrote the %" PRIu64 " bytes up to its end\n",
                      result.extent, result.bytesWritten);
        err->append("korvanta-cli: ").append(shown).append(line);
        return true;
    case EXTRACT_BLOCK_NOT_FOUND:
        // The image lacks it: stdout and the exit code say so; there is no
        // failure of the system to report on stderr.
        out->append(shown).append("  not written: ").append(ExtractStatusText(result.status));
        out->append("\n");
        return false;
    default:
        break;
    }
    std::string why = ExtractStatusText(result.status);
    if (result.reason[0] != '\0') {
        why.append(": ").append(result.reason);
    }
    out->append(shown).append("  not written: ").append(why).append("\n");
    err->append("korvanta-cli: ").append(shown).append(": not written: ").append(why).append("\n");
    return false;
}

int RunInfo(const CliOptions& options, std::string* out, std::string* err)
{
    int code = CLI_EXIT_OK;
    for (int i = 0; i < options.imageCount; ++i) {
        const char* path = options.images[i];
        ImageInspection inspection;
        BlockHash hashes[CATALOGUE_MAX];
        if (options.hash) {
            std::string why;
            if (InspectAndHash(path, &inspection, hashes, &why) != HASHES_DONE) {
                err->append("korvanta-cli: ").append(path).append(": SHA-256 failed: ");
                err->append(why).append("\n");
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
            Rejected(path, inspection, err);
            code = CLI_EXIT_REJECTED;
        }
    }
    return code;
}

// Exit codes as cmp and diff use them: 0 identical, 1 different, 2 trouble.
int RunDiff(const CliOptions& options, std::string* out, std::string* err)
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
            Rejected(pathA, comparison.a, err);
        }
        if (comparison.b.status != IMAGE_ACCEPTED) {
            Rejected(pathB, comparison.b, err);
        }
        return CLI_EXIT_TROUBLE;
    }
    return comparison.identical ? CLI_EXIT_OK : CLI_EXIT_DIFFERENT;
}

int RunExtract(const CliOptions& options, std::string* out, std::string* err)
{
    ImageInspection inspection;
    InspectImage(options.image, &inspection);
    if (inspection.status != IMAGE_ACCEPTED) {
        Rejected(options.image, inspection, err);
        return CLI_EXIT_REJECTED;
    }

    // Every name is checked before anything is written.
    for (int i = 0; i < options.blockCount; ++i) {
        if (FindInspectedBlock(inspection, options.blocks[i]) != nullptr) {
            continue;
        }
        err->append("korvanta-cli: no block '").append(options.blocks[i]).append("' in the ");
        err->append(inspection.board->text).append(" catalogue; the blocks are:");
        for (int b = 0; b < inspection.blockCount; ++b) {
            err->append(" ").append(inspection.blocks[b].name);
        }
        err->append("\n").append(CommandUsage(CLI_EXTRACT));
        return CLI_EXIT_USAGE;
    }

    bool allWritten = true;
    if (options.all) {
        for (int b = 0; b < inspection.blockCount; ++b) {
            const InspectedBlock& block = inspection.blocks[b];
            if (!block.found) {
                out->append(block.name).append("  skipped: not in the image\n");
                continue;
            }
            allWritten = ExtractOne(options, block, out, err) && allWritten;
        }
    } else {
        for (int i = 0; i < options.blockCount; ++i) {
            const InspectedBlock& block = *FindInspectedBlock(inspection, options.blocks[i]);
            allWritten = ExtractOne(options, block, out, err) && allWritten;
        }
    }
    return allWritten ? CLI_EXIT_OK : CLI_EXIT_NOT_WRITTEN;
}

}  // namespace

int RunCli(int argc, char** argv, std::string* out, std::string* err)
{
    CliOptions options;
    char message[256];
    if (ParseCommandLine(argc, argv, &options, message, sizeof message) != PARSE_OK) {
        return UsageError(message, options.command, err);
    }
    if (options.help) {
        out->append(CommandUsage(options.command));
        return CLI_EXIT_OK;
    }
    if (options.version) {
        out->append("korvanta-cli " KORVANTA_VERSION "\n");
        return CLI_EXIT_OK;
    }
    if (options.command == CLI_INFO) {
        return RunInfo(options, out, err);
    }
    if (options.command == CLI_DIFF) {
        return RunDiff(options, out, err);
    }
    if (options.command == CLI_MAP) {
        return RunMapCommand(options, out, err);
    }
    return RunExtract(options, out, err);
}
