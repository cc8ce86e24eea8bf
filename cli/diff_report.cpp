/*
 * Turns an ImageComparison into the diff command's report. FormatDiffText writes a line naming the
 * boards, an aligned table with one row per compared block, and a closing verdict. FormatDiffJson
 * writes one object holding both images' fields, a nullable "identical" and an array of blocks.
 * Both find each side's block through the block's inA or inB index into that side's inspection; a
 * negative index means the block is absent on that side and shows as "-" cells or as JSON null.
 */
#include "diff_report.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "image_report.h"
#include "json_writer.h"
#include "report_text.h"

namespace {

// Always adds exactly three cells, so every row has the header's eight columns even when one side
// lacks the block.
void AppendSideCells(const ImageInspection& inspection, int index, std::vector<std::string>* row)
{
    if (index < 0) {
        row->insert(row->end(), {"-", "-", "-"});
        return;
    }
    const InspectedBlock& b = inspection.blocks[index];
    row->push_back(Hex(b.offset));
    row->push_back(PrintableBytes(b.version));
    row->push_back(PrintableBytes(b.date));
}

void AppendImageJson(JsonWriter* json, const char* path, const ImageInspection& inspection)
{
    JsonBeginObject(json);
    AppendImageFieldsJson(json, path, inspection, InspectionStatusName(inspection.status));
    JsonEndObject(json);
}

// Same rule as the text cells: a negative index gives null in place of the side's object.
void AppendBlockSideJson(JsonWriter* json, const ImageInspection& inspection, int index)
{
    if (index < 0) {
        JsonNull(json);
        return;
    }
    const InspectedBlock& b = inspection.blocks[index];
    JsonBeginObject(json);
    JsonKey(json, "offset");
    JsonUnsigned(json, b.offset);
    JsonKey(json, "extent");
    JsonUnsignedOrNull(json, b.extentReadable, b.extent);
    JsonKey(json, "version");
    JsonText(json, b.version);
    JsonKey(json, "date");
    JsonText(json, b.date);
    JsonEndObject(json);
}

void AppendBlockJson(JsonWriter* json, const ImageComparison& comparison,
                     const ComparedBlock& block)
{
    JsonBeginObject(json);
    JsonKey(json, "name");
    JsonText(json, block.name);
    JsonKey(json, "state");
    JsonText(json, BlockStateName(block.state));
    JsonKey(json, "a");
    AppendBlockSideJson(json, comparison.a, block.inA);
    JsonKey(json, "b");
    AppendBlockSideJson(json, comparison.b, block.inB);
    JsonEndObject(json);
}

}  // namespace

void FormatDiffText(const ImageComparison& comparison, std::string* out)
{
    const ImageInspection& a = comparison.a;
    const ImageInspection& b = comparison.b;
    // Boards are compared by pointer, so the single "A and B are" line needs both inspections to
    // point at the same board entry.
    if (a.board == b.board) {
        out->append("A and B are ").append(a.board->text).append("\n\n");
    } else {
        out->append("A is ").append(a.board->text).append(", B is ");
        out->append(b.board->text).append("\n\n");
    }
    std::vector<std::vector<std::string>> rows;
    rows.push_back(
        {"Name", "State", "A offset", "A version", "A date", "B offset", "B version", "B date"});
    // Counts the rows whose state is not BLOCK_SAME; with one such row the verdict reads "1 block
    // differs", with three "3 blocks differ".
    int differ = 0;
    for (int i = 0; i < comparison.blockCount; ++i) {
        const ComparedBlock& block = comparison.blocks[i];
        std::vector<std::string> row = {block.name, BlockStateName(block.state)};
        AppendSideCells(a, block.inA, &row);
        AppendSideCells(b, block.inB, &row);
        rows.push_back(std::move(row));
        if (block.state != BLOCK_SAME) {
            ++differ;
        }
    }
    // The header row is aligned with the data rows, so column widths fit the longest name or
    // version in each column.
    AppendAlignedRows(rows, {}, out);
    out->append("\n");
    if (comparison.identical) {
        out->append("identical\n");
        return;
    }
    char line[80];
    std::snprintf(line, sizeof line, "%d %s", differ,
                  differ == 1 ? "block differs" : "blocks differ");
    out->append(line);
    if (a.board != b.board) {
        out->append("; the boards differ");
    }
    out->append("\n");
}

void FormatDiffJson(const char* pathA, const char* pathB, const ImageComparison& comparison,
                    std::string* out)
{
    JsonWriter json = JsonWriterOn(out);
    JsonBeginObject(&json);
    JsonKey(&json, "a");
    AppendImageJson(&json, pathA, comparison.a);
    JsonKey(&json, "b");
    AppendImageJson(&json, pathB, comparison.b);
    JsonKey(&json, "identical");
    // Null when the comparison was not made, since neither true nor false would be meaningful
    // then.
    JsonBoolOrNull(&json, comparison.compared, comparison.identical);
    JsonKey(&json, "blocks");
    JsonBeginArray(&json);
    // Testing `compared` in the loop condition keeps "blocks" as [] for a rejected image, whatever
    // blockCount holds.
    for (int i = 0; comparison.compared && i < comparison.blockCount; ++i) {
        AppendBlockJson(&json, comparison, comparison.blocks[i]);
    }
    JsonEndArray(&json);
    JsonEndObject(&json);
    out->append("\n");
}
