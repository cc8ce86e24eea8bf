// Pieces of korvanta-cli's tables for people: texts made printable,
// hexadecimal offsets and columns aligned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A name (a path, an argument) for a table or a message: valid UTF-8 as it
// is, whatever the script; a control character (C0, DEL, C1), '\' (except on
// Windows, where it separates folders and no name holds it) and each byte
// that is not valid UTF-8 as \xNN, so an escaped name is always visibly
// escaped.
std::string Printable(const char* text);

// A line for stderr: "korvanta-cli: NAME: WHAT: REASON\n", the name made
// Printable; without a name (nullptr) "korvanta-cli: WHAT", without a reason
// (the system's, or why it failed) no ": REASON". Every error, warning and
// hint line of korvanta-cli is made here.
std::string ErrorLine(const char* name, const std::string& what,
                      const std::string& reason = std::string());

// The line after a usage error: "Try 'korvanta-cli [COMMAND] --help'.\n";
// `command` "" for none.
std::string TryHelpLine(const char* command);

// The same, but each byte that is not valid UTF-8 becomes U+FFFD: for a
// format that must hold valid UTF-8 only (the SVG).
std::string PrintableReplacing(const char* text);

// Bytes of the box's own 8-bit code page (the stamps), not UTF-8: printable
// ASCII as it is, every other byte and '\' as \xNN.
std::string PrintableBytes(const char* text);

// An offset, extent or identifier: "0x" and at least eight upper-case digits.
std::string Hex(uint64_t value);

// A count in decimal.
std::string Decimal(uint64_t value);

// A count and its noun, singular or plural as the count wants: "1 byte",
// "2 bytes", "0 files".
std::string Count(uint64_t value, const char* one, const char* many);

// Rows of cells, one line each: every column as wide as its widest cell, two
// spaces apart, no blanks at the end of a line. Columns whose entry in
// `rightAligned` is true are aligned to the right, the others (and those past
// its end) to the left. Rows may differ in length.
void AppendAlignedRows(const std::vector<std::vector<std::string>>& rows,
                       const std::vector<bool>& rightAligned, std::string* out);
