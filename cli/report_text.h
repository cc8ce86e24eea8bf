// Pieces of korvanta-cli's tables for people: texts made printable,
// hexadecimal offsets and columns aligned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Texts for a table: printable ASCII as it is, every other byte and '\' as \xNN.
std::string Printable(const char* text);

// An offset, extent or identifier: "0x" and at least eight upper-case digits.
std::string Hex(uint64_t value);

// A count in decimal.
std::string Decimal(uint64_t value);

// Rows of cells, one line each: every column as wide as its widest cell, two
// spaces apart, no blanks at the end of a line. Columns whose entry in
// `rightAligned` is true are aligned to the right, the others (and those past
// its end) to the left. Rows may differ in length.
void AppendAlignedRows(const std::vector<std::vector<std::string>>& rows,
                       const std::vector<bool>& rightAligned, std::string* out);
