#include "diff_report.h"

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

// Columns padded to their widest cell, two spaces apart, no trailing blanks.
void AppendAligned(const std::vector<std::vector<std::string>>& rows, std::string* out)
{
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line.append(row[c]);
            if (c + 1 < row.size()) {
                line.append(widths[c] - row[c].size() + 2, ' ');
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out->append(line).append("\n");
    }
}

void AppendSideCells(const ImageInspection& inspection, int index, std::vector<std::string>* row)
{
    if (index < 0) {
        row->insert(row->end(), {"-", "-", "-"});
        return;
    }
    const InspectedBlock& b = inspection.blocks[index];
    row->push_back(Hex(b.offset));
    row->push_back(Printable(b.version));
    row->push_back(Printable(b.date));
}

void AppendImageJson(const char* path, const ImageInspection& inspection, std::string* out)
{
    out->append("{");
    AppendImageFieldsJson(path, inspection, InspectionStatusName(inspection.status), out);
    out->append("}");
}

void AppendBlockSideJson(const ImageInspection& inspection, int index, std::string* out)
{
    if (index < 0) {
        AppendJsonNull(out);
        return;
    }
    const InspectedBlock& b = inspection.blocks[index];
    out->append("{\"offset\": ");
    AppendJsonUnsigned(out, b.offset);
    out->append(", \"extent\": ");
    if (b.extentReadable) {
        AppendJsonUnsigned(out, b.extent);
    } else {
        AppendJsonNull(out);
    }
    out->append(", \"version\": ");
    AppendJsonText(out, b.version);
    out->append(", \"date\": ");
    AppendJsonText(out, b.date);
    out->append("}");
}

}  // namespace

void FormatDiffText(const ImageComparison& r, std::string* out)
{
    if (r.a.board == r.b.board) {
        out->append("A and B are ").append(r.a.board->text).append("\n\n");
    } else {
        out->append("A is ").append(r.a.board->text).append(", B is ");
        out->append(r.b.board->text).append("\n\n");
    }
    std::vector<std::vector<std::string>> rows;
    rows.push_back(
        {"Name", "State", "A offset", "A version", "A date", "B offset", "B version", "B date"});
    int differ = 0;
    for (int i = 0; i < r.blockCount; ++i) {
        const ComparedBlock& block = r.blocks[i];
        std::vector<std::string> row = {block.name, BlockStateName(block.state)};
        AppendSideCells(r.a, block.inA, &row);
        AppendSideCells(r.b, block.inB, &row);
        rows.push_back(row);
        if (block.state != BLOCK_SAME) {
            ++differ;
        }
    }
    AppendAligned(rows, out);
    out->append("\n");
    if (r.identical) {
        out->append("identical\n");
        return;
    }
    char line[80];
    std::snprintf(line, sizeof line, "%d %s", differ,
                  differ == 1 ? "block differs" : "blocks differ");
    out->append(line);
    if (r.a.board != r.b.board) {
        out->append("; the boards differ");
    }
    out->append("\n");
}

void FormatDiffJson(const char* pathA, const char* pathB, const ImageComparison& r,
                    std::string* out)
{
    out->append("{\"a\": ");
    AppendImageJson(pathA, r.a, out);
    out->append(", \"b\": ");
    AppendImageJson(pathB, r.b, out);
    out->append(", \"identical\": ");
    if (r.compared) {
        AppendJsonBool(out, r.identical);
    } else {
        AppendJsonNull(out);
    }
    out->append(", \"blocks\": [");
    for (int i = 0; r.compared && i < r.blockCount; ++i) {
        const ComparedBlock& block = r.blocks[i];
        if (i > 0) {
            out->append(", ");
        }
        out->append("{\"name\": ");
        AppendJsonText(out, block.name);
        out->append(", \"state\": ");
        AppendJsonText(out, BlockStateName(block.state));
        out->append(", \"a\": ");
        AppendBlockSideJson(r.a, block.inA, out);
        out->append(", \"b\": ");
        AppendBlockSideJson(r.b, block.inB, out);
        out->append("}");
    }
    out->append("]}\n");
}
