#include "report_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "utf8_text.h"

namespace {

// '\' is escaped where a name may hold it, so that \xNN in a name is never
// mistaken for an escape; on Windows it only separates folders.
#ifdef _WIN32
constexpr bool ESCAPE_BACKSLASH = false;
#else
constexpr bool ESCAPE_BACKSLASH = true;
#endif

void AppendEscaped(const char* bytes, size_t count, std::string* shown)
{
    static const char HEX[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        shown->append("\\x");
        shown->push_back(HEX[c >> 4]);
        shown->push_back(HEX[c & 0x0F]);
    }
}

// A name holding control characters can neither upset the terminal nor the
// columns; `invalid` is what a byte that is not UTF-8 becomes, or nullptr for \xNN.
std::string Shown(const char* text, const char* invalid)
{
    std::string shown;
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length;) {
        uint32_t codePoint = 0;
        const size_t n = Utf8Sequence(text + i, length - i, &codePoint);
        if (n == 0 && invalid != nullptr) {
            shown.append(invalid);
        } else if (n == 0) {
            AppendEscaped(text + i, 1, &shown);
        } else if (IsControlCharacter(codePoint) || (ESCAPE_BACKSLASH && codePoint == '\\')) {
            AppendEscaped(text + i, n, &shown);
        } else {
            shown.append(text + i, n);
        }
        i += n == 0 ? 1 : n;
    }
    return shown;
}

}  // namespace

std::string Printable(const char* text)
{
    return Shown(text, nullptr);
}

std::string ErrorLine(const char* name, const std::string& what, const std::string& reason)
{
    std::string line = "korvanta-cli: ";
    if (name != nullptr) {
        line.append(Printable(name)).append(": ");
    }
    line.append(what);
    if (!reason.empty()) {
        line.append(": ").append(reason);
    }
    return line.append("\n");
}

std::string TryHelpLine(const char* command)
{
    std::string line = "Try 'korvanta-cli ";
    if (command[0] != '\0') {
        line.append(command).append(" ");
    }
    return line.append("--help'.\n");
}

std::string PrintableReplacing(const char* text)
{
    return Shown(text, "\xEF\xBF\xBD");
}

// A stamp holding control bytes can neither upset the terminal nor the columns.
std::string PrintableBytes(const char* text)
{
    std::string shown;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            shown.push_back(static_cast<char>(c));
        } else {
            AppendEscaped(p, 1, &shown);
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

std::string Count(uint64_t value, const char* one, const char* many)
{
    return Decimal(value) + " " + (value == 1 ? one : many);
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
