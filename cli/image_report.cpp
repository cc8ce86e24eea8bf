#include "image_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "json_writer.h"

// A stamp holding control bytes can neither upset the terminal nor the columns.
std::string Printable(const char* text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string shown;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            shown.push_back(static_cast<char>(c));
        } else {
            shown += "\\x";
            shown.push_back(HEX[c >> 4]);
            shown.push_back(HEX[c & 0x0F]);
        }
    }
    return shown;
}

namespace {

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

void AppendPadded(std::string* out, const std::string& cell, size_t width)
{
    out->append(cell);
    if (cell.size() < width) {
        out->append(width - cell.size(), ' ');
    }
}

// Under the table: each found block's SHA-256, names aligned; "-" where a
// save writes nothing.
void AppendHashLines(const ImageInspection& report, const BlockHash* hashes, std::string* out)
{
    size_t width = 0;
    for (int i = 0; i < report.blockCount; ++i) {
        if (report.blocks[i].found) {
            width = std::max(width, std::strlen(report.blocks[i].name));
        }
    }
    if (width == 0) {
        return;
    }
    out->append("\nSHA-256 of each block as extract writes it:\n");
    for (int i = 0; i < report.blockCount; ++i) {
        if (!report.blocks[i].found) {
            continue;
        }
        AppendPadded(out, report.blocks[i].name, width);
        out->append("  ").append(hashes[i].hashed ? hashes[i].hex : "-").append("\n");
    }
}

}  // namespace

const char* InspectionStatusName(InspectionStatus status)
{
    switch (status) {
    case IMAGE_ACCEPTED:
        return "ok";
    case IMAGE_NOT_OPENED:
        return "not_opened";
    case IMAGE_NO_BOOTLOADER:
        return "no_bootloader";
    case IMAGE_NO_MAINCODE:
        return "no_maincode";
    case IMAGE_UNRECOGNISED_VARIANT:
        return "unrecognised_variant";
    case IMAGE_READ_ERROR:
        return "read_error";
    case IMAGE_STATUS_COUNT:
        break;
    }
    return "unknown";
}

std::string RejectionText(const ImageInspection& inspection)
{
    std::string text = InspectionStatusText(inspection.status);
    if (inspection.reason[0] != '\0') {
        text.append(": ").append(inspection.reason);
    }
    return text;
}

void FormatInfoText(const char* path, const ImageInspection& report, std::string* out,
                    const BlockHash* hashes)
{
    out->append("Image:   ").append(Printable(path)).append("\n");
    if (report.opened) {
        char size[32];
        std::snprintf(size, sizeof size, "%" PRIu64 " bytes", report.size);
        out->append("Size:    ").append(size).append("\n");
    }
    if (report.status != IMAGE_ACCEPTED) {
        out->append("Status:  rejected: ").append(Printable(RejectionText(report).c_str()));
        out->append("\n");
        return;
    }
    out->append("Board:   ").append(report.board->text).append("\n\n");

    enum { COLUMNS = 7 };
    const char* titles[COLUMNS] = {"#", "Name", "Id", "Offset", "Extent", "Version", "Date"};
    std::string cells[CATALOGUE_MAX][COLUMNS];
    size_t widths[COLUMNS];
    for (int c = 0; c < COLUMNS; ++c) {
        widths[c] = std::strlen(titles[c]);
    }

    bool anyRepeated = false;
    bool anyPastEnd = false;
    for (int i = 0; i < report.blockCount; ++i) {
        const InspectedBlock& b = report.blocks[i];
        std::string* row = cells[i];
        char index[16];
        std::snprintf(index, sizeof index, "%d", i);
        row[0] = index;
        row[1] = b.name;
        row[2] = Hex(b.id);
        row[3] = b.found ? Hex(b.offset) : "-";
        if (b.found && b.matches > 1) {
            row[3] += "*";
            anyRepeated = true;
        }
        row[4] = !b.found ? "-" : b.extentReadable ? Hex(b.extent) : "?";
        if (b.extentReadable && b.pastEnd) {
            row[4] += "!";
            anyPastEnd = true;
        }
        row[5] = b.found ? Printable(b.version) : "-";
        row[6] = b.found ? Printable(b.date) : "-";
        for (int c = 0; c < COLUMNS; ++c) {
            if (row[c].size() > widths[c]) {
                widths[c] = row[c].size();
            }
        }
    }

    auto appendRow = [&](const std::string* row) {
        std::string line;
        for (int c = 0; c < COLUMNS; ++c) {
            // The index is right-aligned, everything else left-aligned.
            if (c == 0) {
                line.append(widths[0] - row[0].size(), ' ').append(row[0]);
            } else {
                AppendPadded(&line, row[c], widths[c]);
            }
            if (c + 1 < COLUMNS) {
                line.append("  ");
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out->append(line).append("\n");
    };
    std::string header[COLUMNS];
    for (int c = 0; c < COLUMNS; ++c) {
        header[c] = titles[c];
    }
    appendRow(header);
    for (int i = 0; i < report.blockCount; ++i) {
        appendRow(cells[i]);
    }

    if (anyRepeated || anyPastEnd) {
        out->append("\n");
    }
    if (anyRepeated) {
        for (int i = 0; i < report.blockCount; ++i) {
            const InspectedBlock& b = report.blocks[i];
            if (!b.found || b.matches <= 1) {
                continue;
            }
            char note[160];
            std::snprintf(note, sizeof note,
                          "* %s: the identifier occurs %" PRIu64 " times; the last one is used\n",
                          b.name, b.matches);
            out->append(note);
        }
    }
    if (anyPastEnd) {
        out->append("! the extent reaches beyond the end of the image\n");
    }
    bool anyUnknownExtent = false;
    for (int i = 0; i < report.blockCount; ++i) {
        anyUnknownExtent =
            anyUnknownExtent || (report.blocks[i].found && !report.blocks[i].extentReadable);
    }
    if (anyUnknownExtent) {
        out->append("? the extent field lies beyond the end of the image\n");
    }
    if (hashes) {
        AppendHashLines(report, hashes, out);
    }
}

void AppendImageFieldsJson(const char* path, const ImageInspection& inspection, const char* status,
                           std::string* out)
{
    out->append("\"image\": ");
    AppendJsonText(out, path);
    out->append(", \"size\": ");
    AppendJsonUnsigned(out, inspection.size);
    out->append(", \"status\": ");
    AppendJsonText(out, status);
    out->append(", \"board\": ");
    if (inspection.status != IMAGE_ACCEPTED) {
        AppendJsonNull(out);
        return;
    }
    out->append("{\"model\": ");
    AppendJsonUnsigned(out, static_cast<uint64_t>(inspection.board->model));
    out->append(", \"name\": ");
    AppendJsonText(out, inspection.board->text);
    out->append("}");
}

void FormatInfoJson(const char* path, const ImageInspection& report, std::string* out,
                    const BlockHash* hashes)
{
    out->append("{");
    AppendImageFieldsJson(path, report, InspectionStatusName(report.status), out);
    out->append(", \"blocks\": [");
    for (int i = 0; i < report.blockCount; ++i) {
        const InspectedBlock& b = report.blocks[i];
        if (i > 0) {
            out->append(", ");
        }
        out->append("{\"index\": ");
        AppendJsonUnsigned(out, static_cast<uint64_t>(i));
        out->append(", \"name\": ");
        AppendJsonText(out, b.name);
        out->append(", \"id\": ");
        AppendJsonText(out, Hex(b.id).c_str());
        out->append(", \"found\": ");
        AppendJsonBool(out, b.found);
        out->append(", \"matches\": ");
        AppendJsonUnsigned(out, b.matches);
        out->append(", \"offset\": ");
        if (b.found) {
            AppendJsonUnsigned(out, b.offset);
        } else {
            AppendJsonNull(out);
        }
        out->append(", \"extent\": ");
        if (b.extentReadable) {
            AppendJsonUnsigned(out, b.extent);
        } else {
            AppendJsonNull(out);
        }
        out->append(", \"past_end\": ");
        if (b.extentReadable) {
            AppendJsonBool(out, b.pastEnd);
        } else {
            AppendJsonNull(out);
        }
        out->append(", \"version\": ");
        AppendJsonText(out, b.found ? b.version : nullptr);
        out->append(", \"date\": ");
        AppendJsonText(out, b.found ? b.date : nullptr);
        if (hashes) {
            out->append(", \"sha256\": ");
            AppendJsonText(out, hashes[i].hashed ? hashes[i].hex : nullptr);
        }
        out->append("}");
    }
    out->append("]}\n");
}
