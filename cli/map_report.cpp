#include "map_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image_report.h"
#include "json_writer.h"

namespace {

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

std::string Unsigned(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

std::string BytesAndSize(uint64_t bytes)
{
    return Unsigned(bytes) + " bytes (" + SizeText(bytes) + ")";
}

const char* BlockName(const ImageInspection& inspection, int block)
{
    return inspection.blocks[block].name;
}

// Rows of cells, each column as wide as its widest cell; `right` columns
// aligned to the right. Trailing blanks are dropped.
void AppendTable(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                 std::string* out)
{
    std::vector<size_t> widths(right.size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (row[c].size() > widths[c]) {
                widths[c] = row[c].size();
            }
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            const size_t pad = widths[c] - row[c].size();
            if (right[c]) {
                line.append(pad, ' ');
            }
            line.append(row[c]);
            if (!right[c]) {
                line.append(pad, ' ');
            }
            if (c + 1 < row.size()) {
                line.append("  ");
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out->append(line).append("\n");
    }
}

}  // namespace

const char* MapStatusName(const ImageInspection& inspection, const FlashMap& map)
{
    if (inspection.status != IMAGE_ACCEPTED) {
        return InspectionStatusName(inspection.status);
    }
    switch (map.status) {
    case FLASH_MAP_DONE:
        return "ok";
    case FLASH_MAP_NOT_ACCEPTED:
        break;
    case FLASH_MAP_NOT_OPENED:
        return "not_opened";
    case FLASH_MAP_READ_ERROR:
        return "read_error";
    case FLASH_MAP_IMAGE_CHANGED:
        return "changed";
    }
    return "unknown";
}

std::string MapFailureText(const ImageInspection& inspection, const FlashMap& map)
{
    if (inspection.status != IMAGE_ACCEPTED) {
        return RejectionText(inspection);
    }
    if (map.status == FLASH_MAP_DONE) {
        return "";
    }
    std::string text = FlashMapStatusText(map.status);
    if (map.reason[0] != '\0') {
        text.append(": ").append(map.reason);
    }
    return text;
}

std::string SizeText(uint64_t bytes)
{
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
        return text;
    }
    // Three significant digits: "96.0 KiB", "288 KiB", "1.31 MiB".
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 999.5 && unit + 1 < sizeof UNITS / sizeof UNITS[0]) {
        value /= 1024;
        ++unit;
    }
    const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, UNITS[unit]);
    return text;
}

void FormatMapText(const char* path, const ImageInspection& inspection, const FlashMap& map,
                   std::string* out)
{
    if (inspection.status != IMAGE_ACCEPTED) {
        FormatInfoText(path, inspection, out);
        return;
    }
    out->append("Image:   ").append(Printable(path)).append("\n");
    out->append("Size:    ").append(BytesAndSize(inspection.size)).append("\n");
    out->append("Board:   ").append(inspection.board->text).append("\n");
    if (map.status != FLASH_MAP_DONE) {
        out->append("Status:  ").append(Printable(MapFailureText(inspection, map).c_str()));
        out->append("\n");
        return;
    }
    out->append("\n");

    std::vector<std::vector<std::string>> rows;
    rows.push_back({"Start", "End", "Bytes", "Size", "Kind", "Name"});
    for (int i = 0; i < map.regionCount; ++i) {
        const FlashRegion& r = map.regions[i];
        rows.push_back({Hex(r.start), Hex(r.end), Unsigned(r.end - r.start),
                        SizeText(r.end - r.start), FlashRegionKindName(r.kind),
                        r.kind == REGION_BLOCK ? BlockName(inspection, r.block) : ""});
    }
    AppendTable(rows, {false, false, true, true, false, false}, out);

    out->append("\n");
    if (map.overlapCount == 0) {
        out->append("Overlaps: none\n");
    } else {
        out->append("Overlaps:\n");
        rows.clear();
        for (int i = 0; i < map.overlapCount; ++i) {
            const FlashOverlap& o = map.overlaps[i];
            rows.push_back({"", BlockName(inspection, o.a), BlockName(inspection, o.b),
                            Hex(o.start), Hex(o.end), Unsigned(o.end - o.start),
                            SizeText(o.end - o.start)});
        }
        AppendTable(rows, {false, false, false, false, false, true, true}, out);
    }
    if (map.unplacedCount > 0) {
        out->append("Unplaced (extent field past the end of the image):");
        for (int i = 0; i < map.unplacedCount; ++i) {
            out->append(" ").append(BlockName(inspection, map.unplaced[i]));
        }
        out->append("\n");
    }

    out->append("\n");
    const struct {
        const char* label;
        uint64_t bytes;
    } totals[] = {{"In blocks:", map.blockBytes},
                  {"Erased:", map.erasedBytes},
                  {"Zero:", map.zeroBytes},
                  {"Data:", map.dataBytes}};
    size_t width = 0;
    for (const auto& t : totals) {
        width = std::max(width, Unsigned(t.bytes).size());
    }
    for (const auto& t : totals) {
        const std::string number = Unsigned(t.bytes);
        std::string line = t.label;
        line.append(12 - line.size(), ' ').append(width - number.size(), ' ').append(number);
        out->append(line).append(" bytes (").append(SizeText(t.bytes)).append(")\n");
    }
}

void FormatMapJson(const char* path, const ImageInspection& inspection, const FlashMap& map,
                   std::string* out)
{
    const bool mapped = inspection.status == IMAGE_ACCEPTED && map.status == FLASH_MAP_DONE;
    out->append("{");
    AppendImageFieldsJson(path, inspection, MapStatusName(inspection, map), out);

    out->append(", \"regions\": [");
    const int regions = mapped ? map.regionCount : 0;
    for (int i = 0; i < regions; ++i) {
        const FlashRegion& r = map.regions[i];
        if (i > 0) {
            out->append(", ");
        }
        out->append("{\"start\": ");
        AppendJsonUnsigned(out, r.start);
        out->append(", \"end\": ");
        AppendJsonUnsigned(out, r.end);
        out->append(", \"kind\": ");
        AppendJsonText(out, FlashRegionKindName(r.kind));
        if (r.kind == REGION_BLOCK) {
            out->append(", \"name\": ");
            AppendJsonText(out, BlockName(inspection, r.block));
        }
        out->append("}");
    }
    out->append("], \"overlaps\": [");
    const int overlaps = mapped ? map.overlapCount : 0;
    for (int i = 0; i < overlaps; ++i) {
        const FlashOverlap& o = map.overlaps[i];
        if (i > 0) {
            out->append(", ");
        }
        out->append("{\"a\": ");
        AppendJsonText(out, BlockName(inspection, o.a));
        out->append(", \"b\": ");
        AppendJsonText(out, BlockName(inspection, o.b));
        out->append(", \"start\": ");
        AppendJsonUnsigned(out, o.start);
        out->append(", \"end\": ");
        AppendJsonUnsigned(out, o.end);
        out->append("}");
    }
    out->append("], \"unplaced\": [");
    const int unplaced = mapped ? map.unplacedCount : 0;
    for (int i = 0; i < unplaced; ++i) {
        if (i > 0) {
            out->append(", ");
        }
        AppendJsonText(out, BlockName(inspection, map.unplaced[i]));
    }
    out->append("]}\n");
}
