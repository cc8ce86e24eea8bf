/*
 * Turns an inspection and its flash map into the map command's output: an aligned text report for
 * people or one JSON line for programs, plus the status name and failure text the command prints.
 * FormatMapText hands a rejected image to FormatInfoText and stops after a status line when
 * mapping failed. Otherwise it appends the region table, the overlaps, the unplaced blocks and the
 * totals. FormatMapJson always writes the same keys through a JsonWriter and leaves its three
 * arrays empty when there is no map. Block names are looked up in the inspection by the indices
 * the map holds.
 */
#include "map_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "image_report.h"
#include "json_writer.h"
#include "report_text.h"

namespace {

std::string BytesAndSize(uint64_t bytes)
{
    return Count(bytes, "byte", "bytes") + " (" + SizeText(bytes) + ")";
}

// Indexes the inspection's blocks directly, with an index taken from the map's regions, overlaps
// or unplaced list.
const char* BlockName(const ImageInspection& inspection, int block)
{
    return inspection.blocks[block].name;
}

void AppendRegionTable(const ImageInspection& inspection, const FlashMap& map, std::string* out)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"Start", "End", "Bytes", "Size", "Kind", "Name"});
    for (int i = 0; i < map.regionCount; ++i) {
        const FlashRegion& r = map.regions[i];
        // Bytes is end minus start; the Name column stays empty for gap regions, which have no
        // block.
        rows.push_back({Hex(r.start), Hex(r.end), Decimal(r.end - r.start),
                        SizeText(r.end - r.start), FlashRegionKindName(r.kind),
                        r.kind == REGION_BLOCK ? BlockName(inspection, r.block) : ""});
    }
    // The true flags fall on the Bytes and Size columns, as the overlap table's flags fall on its
    // two byte counts.
    AppendAlignedRows(rows, {false, false, true, true}, out);
}

void AppendOverlapLines(const ImageInspection& inspection, const FlashMap& map, std::string* out)
{
    if (map.overlapCount == 0) {
        out->append("Overlaps: none\n");
        return;
    }
    out->append("Overlaps:\n");
    // The empty first column indents the rows.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < map.overlapCount; ++i) {
        const FlashOverlap& o = map.overlaps[i];
        rows.push_back({"", BlockName(inspection, o.a), BlockName(inspection, o.b), Hex(o.start),
                        Hex(o.end), Decimal(o.end - o.start), SizeText(o.end - o.start)});
    }
    AppendAlignedRows(rows, {false, false, false, false, false, true, true}, out);
}

void AppendUnplacedLine(const ImageInspection& inspection, const FlashMap& map, std::string* out)
{
    // Unlike the overlaps, nothing at all is printed when every block was placed.
    if (map.unplacedCount == 0) {
        return;
    }
    out->append("Unplaced (extent field past the end of the image):");
    for (int i = 0; i < map.unplacedCount; ++i) {
        out->append(" ").append(BlockName(inspection, map.unplaced[i]));
    }
    out->append("\n");
}

// Labels in a column of 12, the numbers right-aligned after them.
void AppendTotals(const FlashMap& map, std::string* out)
{
    const struct {
        const char* label;
        uint64_t bytes;
    } totals[] = {{"In blocks:", map.blockBytes},
                  {"Erased:", map.erasedBytes},
                  {"Zero:", map.zeroBytes},
                  {"Data:", map.dataBytes}};
    // Worked example: totals 4194304, 1024, 0 and 3145728 give a width of 7.
    size_t width = 0;
    for (const auto& t : totals) {
        width = std::max(width, Decimal(t.bytes).size());
    }
    for (const auto& t : totals) {
        const std::string number = Decimal(t.bytes);
        std::string line = t.label;
        // For that example, "Zero:" is padded to 12 columns, then six spaces, then "0", so every
        // number ends in the same column; a total of exactly 1 takes the singular "byte".
        line.append(12 - line.size(), ' ').append(width - number.size(), ' ').append(number);
        out->append(line).append(t.bytes == 1 ? " byte (" : " bytes (");
        out->append(SizeText(t.bytes)).append(")\n");
    }
}

void AppendRegionJson(JsonWriter* json, const ImageInspection& inspection, const FlashRegion& r)
{
    JsonBeginObject(json);
    JsonKey(json, "start");
    JsonUnsigned(json, r.start);
    JsonKey(json, "end");
    JsonUnsigned(json, r.end);
    JsonKey(json, "kind");
    JsonText(json, FlashRegionKindName(r.kind));
    if (r.kind == REGION_BLOCK) {
        JsonKey(json, "name");
        JsonText(json, BlockName(inspection, r.block));
    }
    JsonEndObject(json);
}

void AppendOverlapJson(JsonWriter* json, const ImageInspection& inspection, const FlashOverlap& o)
{
    JsonBeginObject(json);
    JsonKey(json, "a");
    JsonText(json, BlockName(inspection, o.a));
    JsonKey(json, "b");
    JsonText(json, BlockName(inspection, o.b));
    JsonKey(json, "start");
    JsonUnsigned(json, o.start);
    JsonKey(json, "end");
    JsonUnsigned(json, o.end);
    JsonEndObject(json);
}

}  // namespace

const char* MapStatusName(const ImageInspection& inspection, const FlashMap& map)
{
    // A rejected inspection's status name wins over whatever the map status holds.
    if (inspection.status != IMAGE_ACCEPTED) {
        return InspectionStatusName(inspection.status);
    }
    switch (map.status) {
    case FLASH_MAP_DONE:
        return "ok";
    // FLASH_MAP_NOT_ACCEPTED cannot pair with an accepted inspection here, so it falls out to
    // "unknown", as does any value not listed.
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
    // The map's reason, a C string, is added only when it is non-empty, giving "status text:
    // reason".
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
    // Starting in KiB, each division by 1024 moves up one unit while the value would round to 1000
    // or more. For example, 1048000 bytes is 1023.4 KiB, so it becomes 0.999 MiB and prints "1.00
    // MiB". EiB is the last unit, which is enough for any uint64_t.
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 999.5 && unit + 1 < sizeof UNITS / sizeof UNITS[0]) {
        value /= 1024;
        ++unit;
    }
    // Decimals keep three significant digits after rounding: 9.996 would print as 10.00, so the
    // 9.995 bound moves it to one decimal ("10.0"). 98304 bytes is 96.0 and prints "96.0 KiB".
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
    // A failed map prints only the header lines and a status line, with no table or totals.
    if (map.status != FLASH_MAP_DONE) {
        out->append("Status:  ").append(Printable(MapFailureText(inspection, map).c_str()));
        out->append("\n");
        return;
    }
    out->append("\n");
    AppendRegionTable(inspection, map, out);
    out->append("\n");
    AppendOverlapLines(inspection, map, out);
    AppendUnplacedLine(inspection, map, out);
    out->append("\n");
    AppendTotals(map, out);
}

void FormatMapJson(const char* path, const ImageInspection& inspection, const FlashMap& map,
                   std::string* out)
{
    // Without a map the lists are empty.
    const bool mapped = inspection.status == IMAGE_ACCEPTED && map.status == FLASH_MAP_DONE;
    JsonWriter json = JsonWriterOn(out);
    JsonBeginObject(&json);
    // AppendImageFieldsJson writes the image's own members and the status name from MapStatusName.
    AppendImageFieldsJson(&json, path, inspection, MapStatusName(inspection, map));
    JsonKey(&json, "regions");
    JsonBeginArray(&json);
    // Testing mapped in each loop condition keeps the regions, overlaps and unplaced keys present,
    // as empty arrays, when there is no map.
    for (int i = 0; mapped && i < map.regionCount; ++i) {
        AppendRegionJson(&json, inspection, map.regions[i]);
    }
    JsonEndArray(&json);
    JsonKey(&json, "overlaps");
    JsonBeginArray(&json);
    for (int i = 0; mapped && i < map.overlapCount; ++i) {
        AppendOverlapJson(&json, inspection, map.overlaps[i]);
    }
    JsonEndArray(&json);
    JsonKey(&json, "unplaced");
    JsonBeginArray(&json);
    for (int i = 0; mapped && i < map.unplacedCount; ++i) {
        JsonText(&json, BlockName(inspection, map.unplaced[i]));
    }
    JsonEndArray(&json);
    JsonEndObject(&json);
    // The newline ends the line after the one-line object.
    out->append("\n");
}
