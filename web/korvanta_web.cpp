// The page's entry points into the analysis core, called from JavaScript.
// The page puts each dump into the module's in-memory file system (owning the
// bytes the browser read, without a copy) and names it by path, so the core
// reads it through its own file layer exactly as it reads a file on disk; the
// reports are korvanta-cli's own (info --json, map's picture, diff --json),
// and saves go through the same routines as extract and normalize.
#include <emscripten/emscripten.h>

#include <string>
#include <utility>

#include "diff_report.h"
#include "flash_map.h"
#include "image_comparison.h"
#include "image_normalize.h"
#include "image_report.h"
#include "inspection.h"
#include "json_writer.h"
#include "map_svg.h"
#include "report_text.h"

namespace {

// The one image inspected last and its path: the calls below act on it.
ImageInspection g_inspection;
std::string g_path;
// The text the last call returned: valid until the next call.
std::string g_result;

// [version, date] of block `index` as the tables show them, or null for -1.
void AppendStampsJson(const ImageInspection& inspection, int index, std::string* out)
{
    if (index < 0) {
        AppendJsonNull(out);
        return;
    }
    const InspectedBlock& block = inspection.blocks[index];
    out->append("[");
    AppendJsonText(out, PrintableBytes(block.version).c_str());
    out->append(", ");
    AppendJsonText(out, PrintableBytes(block.date).c_str());
    out->append("]");
}

const char* Result(std::string text)
{
    g_result = std::move(text);
    return g_result.c_str();
}

}  // namespace

extern "C" {

// Inspects the image at `path` and keeps the inspection; returns what
// `info --json` prints for it ("info"), "reason": why it is rejected, for
// people ("" when accepted), and "shown": each block's version and date as
// info's table shows them (a byte outside printable ASCII as \xNN).
EMSCRIPTEN_KEEPALIVE const char* KorvantaInspect(const char* path)
{
    g_path = path;
    InspectImage(path, &g_inspection);
    std::string info;
    FormatInfoJson(path, g_inspection, &info);
    std::string reason;
    if (g_inspection.status != IMAGE_ACCEPTED) {
        reason = RejectionText(g_inspection);
    }
    std::string text = "{\"info\": ";
    text.append(info, 0, info.size() - 1);  // without its line break
    text.append(", \"reason\": ");
    AppendJsonText(&text, reason.c_str());
    text.append(", \"shown\": [");
    for (int i = 0; i < g_inspection.blockCount; ++i) {
        text.append(i == 0 ? "" : ", ");
        AppendStampsJson(g_inspection, i, &text);
    }
    text.append("]}");
    return Result(std::move(text));
}

// The flash map of the inspected image as `map --svg` draws it; "" when
// there is none (the image is rejected, or a read failed: see KorvantaMapFailure).
EMSCRIPTEN_KEEPALIVE const char* KorvantaMapSvg()
{
    FlashMap map;
    MapImage(g_path.c_str(), g_inspection, &map);
    if (map.status != FLASH_MAP_DONE) {
        return Result(std::string());
    }
    return Result(FormatMapSvg(g_path.c_str(), g_inspection, map));
}

// Saves catalogue block `index` of the inspected image into `folder` as
// extract does; returns the path written, or "" when nothing was.
EMSCRIPTEN_KEEPALIVE const char* KorvantaSaveBlock(int index, const char* folder)
{
    if (index < 0 || index >= g_inspection.blockCount || !g_inspection.blocks[index].found) {
        return Result(std::string());
    }
    const ExtractResult saved =
        ExtractInspectedBlock(folder, g_path.c_str(), g_inspection.blocks[index]);
    const bool written = saved.status == EXTRACT_WRITTEN || saved.status == EXTRACT_CUT_AT_END;
    return Result(written ? std::string(saved.outputPath) : std::string());
}

// Writes the mended copy of the inspected, rejected image to `out`, as
// normalize writes it with no transform given: only when the hints name
// exactly one fix. Returns that fix as normalize's option ("--swap16"), or ""
// when nothing was written.
EMSCRIPTEN_KEEPALIVE const char* KorvantaSaveMended(const char* out)
{
    if (g_inspection.status == IMAGE_ACCEPTED) {
        return Result(std::string());
    }
    const RejectionHint* sole = SoleFix(g_inspection.hints);
    if (sole == nullptr) {
        return Result(std::string());
    }
    const NormalizeResult result = NormalizeImage(g_path.c_str(), out, RequestFromHint(*sole));
    if (result.status != NORMALIZE_WRITTEN) {
        return Result(std::string());
    }
    char fix[HINT_FIX_TEXT_LEN];
    HintFixOption(*sole, fix, sizeof fix);
    return Result(fix);
}

// Compares two images block by block; returns what `diff --json` prints
// ("diff") and "shown": per listed block, A's and B's version and date as
// diff's table shows them (null for a side without the block).
EMSCRIPTEN_KEEPALIVE const char* KorvantaCompare(const char* pathA, const char* pathB)
{
    static ImageComparison comparison;  // large: kept off the stack
    CompareImages(pathA, pathB, &comparison);
    std::string diff;
    FormatDiffJson(pathA, pathB, comparison, &diff);
    std::string text = "{\"diff\": ";
    text.append(diff, 0, diff.size() - 1);  // without its line break
    text.append(", \"shown\": [");
    const int listed = comparison.compared ? comparison.blockCount : 0;
    for (int i = 0; i < listed; ++i) {
        const ComparedBlock& block = comparison.blocks[i];
        text.append(i == 0 ? "[" : ", [");
        AppendStampsJson(comparison.a, block.inA, &text);
        text.append(", ");
        AppendStampsJson(comparison.b, block.inB, &text);
        text.append("]");
    }
    text.append("]}");
    return Result(std::move(text));
}

}  // extern "C"
