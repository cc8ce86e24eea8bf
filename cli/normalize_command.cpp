// korvanta-cli normalize: a mended copy of a rejected dump, then the copy's
// report as info gives it.
#include <cinttypes>
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"
#include "image_normalize.h"
#include "image_report.h"
#include "report_text.h"

namespace {

NormalizeRequest RequestFromOptions(const CliOptions& options)
{
    NormalizeRequest request{NORMALIZE_SKIP, options.skip};
    if (options.swap16) {
        request.mode = NORMALIZE_SWAP16;
    } else if (options.swap32) {
        request.mode = NORMALIZE_SWAP32;
    }
    return request;
}

bool GivenTransform(const CliOptions& options)
{
    return options.swap16 || options.swap32 || options.skipText != nullptr;
}

// "--swap16", "--swap32", "--skip N": the request as its option.
std::string OptionText(const NormalizeRequest& request)
{
    if (request.mode == NORMALIZE_SWAP16) {
        return "--swap16";
    }
    if (request.mode == NORMALIZE_SWAP32) {
        return "--swap32";
    }
    return "--skip " + Decimal(request.skip);
}

int FixCount(const RejectionHints& hints)
{
    int count = 0;
    for (int i = 0; i < hints.count; ++i) {
        count += hints.items[i].fix != FIX_NONE ? 1 : 0;
    }
    return count;
}

// Without an option: the one fix the hints name. False, with the reason on
// stderr, when there is nothing to mend or no single fix.
bool ChooseFromHints(const char* path, const ImageInspection& inspection, bool quiet,
                     NormalizeRequest* request, const CliSink& sink)
{
    if (inspection.status == IMAGE_ACCEPTED) {
        SinkWrite(sink, CONSOLE_ERR,
                  ErrorLine(path, "accepted as it is: nothing to mend; nothing written"));
        return false;
    }
    const RejectionHint* sole = SoleFix(inspection.hints);
    if (sole == nullptr) {
        std::string lines =
            RejectionLine(path, inspection) + (quiet ? "" : HintLines(path, inspection));
        lines.append(ErrorLine(path, std::string(FixCount(inspection.hints) == 0
                                                     ? "no hint names a fix"
                                                     : "the hints name more than one fix") +
                                         "; give --swap16, --swap32 or --skip N; nothing written"));
        SinkWrite(sink, CONSOLE_ERR, lines);
        return false;
    }
    *request = RequestFromHint(*sole);
    return true;
}

}  // namespace

int RunNormalizeCommand(const CliOptions& options, const CliSink& sink)
{
    const char* image = options.image;
    const char* target = options.normalizeOut;
    NormalizeRequest request = RequestFromOptions(options);
    // A transform given is applied as it is: the image is inspected only to
    // choose one, so that a given one costs a single read of it.
    if (!GivenTransform(options)) {
        ImageInspection inspection;
        InspectImage(image, &inspection);
        if (inspection.status == IMAGE_NOT_OPENED || inspection.status == IMAGE_READ_ERROR) {
            SinkWrite(sink, CONSOLE_ERR, RejectionLine(image, inspection));
            return CLI_EXIT_REJECTED;
        }
        if (!ChooseFromHints(image, inspection, options.quiet, &request, sink)) {
            return CLI_EXIT_REJECTED;
        }
    }

    // The bytes written are inspected before they take OUT's name.
    ImageInspection mended;
    mended.status = IMAGE_NOT_OPENED;
    const NormalizeResult result = NormalizeImage(
        image, target, request,
        [](void* context, const char* written) {
            InspectImage(written, static_cast<ImageInspection*>(context));
        },
        &mended);
    if (result.status == NORMALIZE_IMAGE_NOT_OPENED) {
        SinkWrite(sink, CONSOLE_ERR,
                  ErrorLine(image, InspectionStatusText(IMAGE_NOT_OPENED), result.reason));
        return CLI_EXIT_REJECTED;
    }
    if (result.status == NORMALIZE_IMAGE_READ_FAILED) {
        // The image is named: it failed, or changed while it was copied.
        SinkWrite(sink, CONSOLE_ERR,
                  ErrorLine(image, "reading the image failed",
                            result.reason + ("; " + Printable(target)) + " not written"));
        return CLI_EXIT_NOT_WRITTEN;
    }
    if (result.status != NORMALIZE_WRITTEN) {
        SinkWrite(sink, CONSOLE_ERR,
                  ErrorLine(target,
                            std::string("not written: ") + NormalizeStatusText(result.status),
                            result.reason));
        return CLI_EXIT_NOT_WRITTEN;
    }
    if (result.direct) {
        // Standard output, a FIFO or a device holds the bytes: nothing to
        // read back, and "-" leaves stdout to them alone.
        if (!options.json && std::string(target) != "-") {
            SinkWrite(sink, CONSOLE_OUT,
                      "Mended:  " + Printable(image) + " with " + OptionText(request) + ", " +
                          Decimal(result.bytesWritten) + " bytes written into " +
                          Printable(target) + "\n");
        }
        return CLI_EXIT_OK;
    }
    std::string report;
    if (options.json) {
        FormatInfoJson(target, mended, &report);
    } else {
        report = "Mended:  " + Printable(image) + " with " + OptionText(request) + ", " +
                 Count(result.bytesWritten, "byte", "bytes") + " written\n";
        FormatInfoText(target, mended, &report);
    }
    SinkWrite(sink, CONSOLE_OUT, report);
    if (mended.status != IMAGE_ACCEPTED) {
        SinkWrite(sink, CONSOLE_ERR,
                  ErrorLine(target, "warning: written, but still rejected") +
                      RejectionLine(target, mended));
        return CLI_EXIT_REJECTED;
    }
    return CLI_EXIT_OK;
}
