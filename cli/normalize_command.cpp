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
                     NormalizeRequest* request, std::string* err)
{
    if (inspection.status == IMAGE_ACCEPTED) {
        err->append(FileMessage(path, "accepted as it is: nothing to mend; nothing written"));
        return false;
    }
    const RejectionHint* sole = SoleFix(inspection.hints);
    if (sole == nullptr) {
        AppendRejection(path, inspection, err);
        if (!quiet) {
            AppendHintMessages(path, inspection, err);
        }
        err->append(
            FileMessage(path, std::string(FixCount(inspection.hints) == 0
                                              ? "no hint names a fix"
                                              : "the hints name more than one fix") +
                                  "; give --swap16, --swap32 or --skip N; nothing written"));
        return false;
    }
    *request = RequestFromHint(*sole);
    return true;
}

}  // namespace

int RunNormalizeCommand(const CliOptions& options, std::string* out, std::string* err)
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
            AppendRejection(image, inspection, err);
            return CLI_EXIT_REJECTED;
        }
        if (!ChooseFromHints(image, inspection, options.quiet, &request, err)) {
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
        err->append(FileMessage(image, std::string(InspectionStatusText(IMAGE_NOT_OPENED)) + ": " +
                                           result.reason));
        return CLI_EXIT_REJECTED;
    }
    if (result.status == NORMALIZE_IMAGE_READ_FAILED) {
        // The image is named: it failed, or changed while it was copied.
        err->append(FileMessage(image, std::string("reading the image failed: ") + result.reason +
                                           "; " + Printable(target) + " not written"));
        return CLI_EXIT_NOT_WRITTEN;
    }
    if (result.status != NORMALIZE_WRITTEN) {
        std::string why = std::string("not written: ") + NormalizeStatusText(result.status);
        if (result.reason[0] != '\0') {
            why.append(": ").append(result.reason);
        }
        err->append(FileMessage(target, why));
        return CLI_EXIT_NOT_WRITTEN;
    }
    if (result.direct) {
        // Standard output, a FIFO or a device holds the bytes: nothing to
        // read back, and "-" leaves stdout to them alone.
        if (!options.json && std::string(target) != "-") {
            out->append("Mended:  ").append(Printable(image)).append(" with ");
            out->append(OptionText(request)).append(", ").append(Decimal(result.bytesWritten));
            out->append(" bytes written into ").append(Printable(target)).append("\n");
        }
        return CLI_EXIT_OK;
    }
    if (options.json) {
        FormatInfoJson(target, mended, out);
    } else {
        out->append("Mended:  ").append(Printable(image)).append(" with ");
        out->append(OptionText(request)).append(", ");
        out->append(Count(result.bytesWritten, "byte", "bytes")).append(" written\n");
        FormatInfoText(target, mended, out);
    }
    if (mended.status != IMAGE_ACCEPTED) {
        err->append(FileMessage(target, "warning: written, but still rejected"));
        AppendRejection(target, mended, err);
        return CLI_EXIT_REJECTED;
    }
    return CLI_EXIT_OK;
}
