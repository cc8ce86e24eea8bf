#include "report_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

// A stamp holding control bytes can neither upset the terminal nor the columns.
std::string Printable(const char* text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string shown;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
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

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

std::string Decimal(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

void AppendAlignedRows(const std::vector<std::vector<std::string>>& rows,
                       const std::vector<bool>& rightAligned, std::string* out)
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
            const size_t pad = widths[c] - row[c].size();
            const bool right = c < rightAligned.size() && rightAligned[c];
            line.append(right ? pad : 0, ' ').append(row[c]).append(right ? 0 : pad, ' ');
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
