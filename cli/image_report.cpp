/*
 * Turns an image inspection into korvanta-cli's two report forms. The text form is a header with
 * path, size and board or rejection, then an aligned block table, notes for its marks and optional
 * SHA-256 lines. The JSON form is one object per line. A rejected image's text stops after the
 * header and its hint lines, with a runnable normalize command built from ShellWord and FixedName
 * for any fixable hint; its JSON still lists every block and hint. The predicates Repeated,
 * PastEnd and ExtentUnknown drive both the table's marks and the notes under it, which keeps the
 * two in step. `hashes`, when given, is indexed by block index, in parallel with report.blocks.
 */
#include "image_report.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "image_file.h"
#include "report_text.h"

namespace {

bool Repeated(const InspectedBlock& block)
{
    // More than one match means the identifier occurs repeatedly; the mark notes say the last one
    // is used.
    return block.found && block.matches > 1;
}

bool PastEnd(const InspectedBlock& block)
{
    // Past-end applies only to an extent that could be read; an unreadable extent is ExtentUnknown
    // instead.
    return block.extentReadable && block.pastEnd;
}

bool ExtentUnknown(const InspectedBlock& block)
{
    return block.found && !block.extentReadable;
}

// Returns true as soon as one block satisfies `holds`; an image with zero blocks gives false.
bool AnyBlock(const ImageInspection& report, bool (*holds)(const InspectedBlock&))
{
    for (int i = 0; i < report.blockCount; ++i) {
        if (holds(report.blocks[i])) {
            return true;
        }
    }
    return false;
}

void AppendHintLines(const char* path, const ImageInspection& report, std::string* out)
{
    for (int i = 0; i < report.hints.count; ++i) {
        const RejectionHint& hint = report.hints.items[i];
        out->append("Hint:    ").append(HintKindName(hint.kind)).append(": ");
        out->append(hint.detail).append("\n");
        if (hint.fix != FIX_NONE) {
            // Printable already: ShellWord quotes an escaped name in $'...'.
            out->append("Try:     ").append(NormalizeCommandFor(path, hint));
            out->append("\n");
        }
    }
}

void AppendHintsJson(JsonWriter* json, const ImageInspection& report)
{
    JsonBeginArray(json);
    for (int i = 0; i < report.hints.count; ++i) {
        const RejectionHint& hint = report.hints.items[i];
        char fix[HINT_FIX_TEXT_LEN];
        // The fix text is filled before the object opens, but written only when the hint has a
        // fix; otherwise "fix" is null.
        HintFixOption(hint, fix, sizeof fix);
        JsonBeginObject(json);
        JsonKey(json, "kind");
        JsonText(json, HintKindName(hint.kind));
        JsonKey(json, "detail");
        JsonText(json, hint.detail);
        JsonKey(json, "fix");
        JsonText(json, hint.fix != FIX_NONE ? fix : nullptr);
        JsonEndObject(json);
    }
    JsonEndArray(json);
}

// The shell's $'...' form: every byte that is not printable ASCII as \xNN,
// so that a name with a control character or a byte that is not UTF-8 stays
// visibly escaped on the line and still runs.
std::string DollarQuoted(const std::string& word)
{
    std::string quoted = "$'";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        // Quote and backslash are the two bytes that $'...' itself interprets, so each gets a
        // backslash.
        if (c == '\'' || c == '\\') {
            quoted.append(1, '\\').append(1, c);
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            quoted.append(hex);
        } else {
            quoted.append(1, c);
        }
    }
    return quoted.append("'");
}

// A word a POSIX shell takes as it is; a name that text output escapes in
// $'...'; anything else in single quotes.
std::string ShellWord(const std::string& word)
{
    const char* plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+.,/:@%=";
    // An empty word never passes this test, so it always ends up quoted.
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) {
        return word;
    }
    // If Printable would change the word, the word holds bytes that must stay escaped, so the
    // $'...' form is used.
    if (Printable(word.c_str()) != word) {
        return DollarQuoted(word);
    }
    std::string quoted = "'";
    for (const char c : word) {
        // A quote closes the quoting, stands in double quotes and reopens it.
        quoted.append(c == '\'' ? "'\"'\"'" : std::string(1, c));
    }
    return quoted.append("'");
}

// "dump.bin" -> "dump.fixed.bin"; "dump" -> "dump.fixed"; the folder kept;
// a name taken already gives "dump.fixed-2.bin", then -3, ...: the command
// suggested never replaces a file.
std::string FixedName(const std::string& path)
{
    const size_t base = path.find_last_of("/\\");
    const size_t nameStart = base == std::string::npos ? 0 : base + 1;
    const size_t dot = path.find_last_of('.');
    // The dot counts only after the last separator and not as the name's first character. So
    // "dir.v1/dump" gives "dir.v1/dump.fixed", and ".profile" gives ".profile.fixed".
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    std::string name = stem + ".fixed" + extension;
    // Tries -2 through -999 and stops at the first name PathTaken reports free.
    for (unsigned n = 2; PathTaken(name.c_str()) && n < 1000; ++n) {
        name = stem;
        name.append(".fixed-").append(std::to_string(n)).append(extension);
    }
    return name;
}

// Path and size, then the board or why the image is rejected; false when it is.
bool AppendImageLines(const char* path, const ImageInspection& report, std::string* out)
{
    out->append("Image:   ").append(Printable(path)).append("\n");
    // The size line appears only when the file was opened; before that there is no size to show.
    if (report.opened) {
        out->append("Size:    ").append(Count(report.size, "byte", "bytes")).append("\n");
    }
    // Returning false here makes FormatInfoText skip the table, notes and hashes for a rejected
    // image.
    if (report.status != IMAGE_ACCEPTED) {
        out->append("Status:  rejected: ").append(Printable(RejectionText(report).c_str()));
        out->append("\n");
        AppendHintLines(path, report, out);
        return false;
    }
    out->append("Board:   ").append(report.board->text).append("\n");
    // An accepted image's hint (cut short) has no fix: no Try line.
    AppendHintLines(path, report, out);
    out->append("\n");
    return true;
}

// "*" marks an identifier found more than once, "!" an extent past the end,
// "?" an extent field past the end; "-" what a missing block lacks.
std::vector<std::string> BlockRow(int index, const InspectedBlock& b)
{
    std::string offset = b.found ? Hex(b.offset) : "-";
    if (Repeated(b)) {
        offset += "*";
    }
    // A block that was not found shows "-". A found block whose extent field could not be read
    // shows "?".
    std::string extent = !b.found ? "-" : b.extentReadable ? Hex(b.extent) : "?";
    if (PastEnd(b)) {
        extent += "!";
    }
    return {Decimal(static_cast<uint64_t>(index)),
            b.name,
            Hex(b.id),
            offset,
            extent,
            b.found ? PrintableBytes(b.version) : "-",
            b.found ? PrintableBytes(b.date) : "-"};
}

void AppendBlockTable(const ImageInspection& report, std::string* out)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"#", "Name", "Id", "Offset", "Extent", "Version", "Date"});
    for (int i = 0; i < report.blockCount; ++i) {
        // The row's position i is the block index that the JSON "index" and the hashes array also
        // use.
        rows.push_back(BlockRow(i, report.blocks[i]));
    }
    // The index is right-aligned, everything else left-aligned.
    AppendAlignedRows(rows, {true}, out);
}

// What the table's marks mean, under it.
void AppendMarkNotes(const ImageInspection& report, std::string* out)
{
    const bool anyRepeated = AnyBlock(report, Repeated);
    const bool anyPastEnd = AnyBlock(report, PastEnd);
    if (anyRepeated || anyPastEnd) {
        out->append("\n");
    }
    for (int i = 0; i < report.blockCount; ++i) {
        const InspectedBlock& b = report.blocks[i];
        if (!Repeated(b)) {
            continue;
        }
        char note[160];
        // matches is printed with PRIu64, so the note holds a count of any size, within the
        // 160-byte buffer.
        std::snprintf(note, sizeof note,
                      "* %s: the identifier occurs %" PRIu64 " times; the last one is used\n",
                      b.name, b.matches);
        out->append(note);
    }
    if (anyPastEnd) {
        out->append("! the extent reaches beyond the end of the image\n");
    }
    if (AnyBlock(report, ExtentUnknown)) {
        out->append("? the extent field lies beyond the end of the image\n");
    }
}

// Under the table: each found block's SHA-256, names aligned; "-" where a
// save writes nothing.
void AppendHashLines(const ImageInspection& report, const BlockHash* hashes, std::string* out)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < report.blockCount; ++i) {
        // Blocks that were not found get no hash row. If no block was found, the whole section and
        // its heading are left out.
        if (report.blocks[i].found) {
            rows.push_back({report.blocks[i].name, hashes[i].hashed ? hashes[i].hex : "-"});
        }
    }
    if (rows.empty()) {
        return;
    }
    out->append("\nSHA-256 of each block as extract writes it:\n");
    AppendAlignedRows(rows, {}, out);
}

void AppendBlockJson(JsonWriter* json, int index, const InspectedBlock& b, const BlockHash* hash)
{
    JsonBeginObject(json);
    JsonKey(json, "index");
    JsonUnsigned(json, static_cast<uint64_t>(index));
    JsonKey(json, "name");
    JsonText(json, b.name);
    JsonKey(json, "id");
    JsonText(json, Hex(b.id).c_str());
    JsonKey(json, "found");
    JsonBool(json, b.found);
    JsonKey(json, "matches");
    JsonUnsigned(json, b.matches);
    JsonKey(json, "offset");
    // offset is null for a block that was not found. extent and past_end are null when the extent
    // field could not be read.
    JsonUnsignedOrNull(json, b.found, b.offset);
    JsonKey(json, "extent");
    JsonUnsignedOrNull(json, b.extentReadable, b.extent);
    JsonKey(json, "past_end");
    JsonBoolOrNull(json, b.extentReadable, b.pastEnd);
    JsonKey(json, "version");
    JsonText(json, b.found ? b.version : nullptr);
    JsonKey(json, "date");
    JsonText(json, b.found ? b.date : nullptr);
    // The sha256 key is present only in info --hash output; without hashes the key is absent, not
    // null.
    if (hash) {
        JsonKey(json, "sha256");
        JsonText(json, hash->hashed ? hash->hex : nullptr);
    }
    JsonEndObject(json);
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
    // IMAGE_STATUS_COUNT, like any value outside the enum, falls through to "unknown".
    case IMAGE_STATUS_COUNT:
        break;
    }
    return "unknown";
}

std::string RejectionText(const ImageInspection& inspection)
{
    std::string text = InspectionStatusText(inspection.status);
    // With an empty reason no ": " is added, so the line is the status sentence alone.
    if (inspection.reason[0] != '\0') {
        text.append(": ").append(inspection.reason);
    }
    return text;
}

std::string RejectionLine(const char* path, const ImageInspection& inspection)
{
    std::string text = RejectionText(inspection);
    if (inspection.hints.count > 0) {
        // Only the first hint's kind goes on this line; HintLines gives each hint in full.
        text.append(" (").append(HintKindName(inspection.hints.items[0].kind)).append(")");
    }
    return ErrorLine(path, text);
}

std::string HintLines(const char* path, const ImageInspection& inspection)
{
    std::string lines;
    for (int i = 0; i < inspection.hints.count; ++i) {
        const RejectionHint& hint = inspection.hints.items[i];
        std::string text = std::string("hint: ") + HintKindName(hint.kind) + ": " + hint.detail;
        if (hint.fix != FIX_NONE) {
            char fix[HINT_FIX_TEXT_LEN];
            HintFixOption(hint, fix, sizeof fix);
            text.append("; try ").append(fix);
        }
        lines.append(ErrorLine(path, text));
    }
    return lines;
}

std::string NormalizeCommandFor(const char* path, const RejectionHint& hint)
{
    char fix[HINT_FIX_TEXT_LEN];
    HintFixOption(hint, fix, sizeof fix);
    // If the fix option text comes out empty, there is no command to print, so an empty string is
    // returned.
    if (fix[0] == '\0') {
        return std::string();
    }
    const std::string image = ShellWord(path);
    const std::string fixed = ShellWord(FixedName(path));
    // An operand that starts with '-' would be read as an option: "--" ends
    // them, so the fix goes first.
    if (path[0] == '-') {
        return "korvanta-cli normalize " + std::string(fix) + " -- " + image + " " + fixed;
    }
    return "korvanta-cli normalize " + image + " " + fixed + " " + fix;
}

void FormatInfoText(const char* path, const ImageInspection& inspection, std::string* out,
                    const BlockHash* hashes)
{
    if (!AppendImageLines(path, inspection, out)) {
        return;
    }
    AppendBlockTable(inspection, out);
    AppendMarkNotes(inspection, out);
    if (hashes) {
        AppendHashLines(inspection, hashes, out);
    }
}

void AppendImageFieldsJson(JsonWriter* json, const char* path, const ImageInspection& inspection,
                           const char* status)
{
    JsonPathMembers(json, "image", path);
    JsonKey(json, "size");
    // size is written even for an image that was not opened, and then holds whatever the
    // inspection left there.
    JsonUnsigned(json, inspection.size);
    JsonKey(json, "status");
    JsonText(json, status);
    JsonKey(json, "board");
    // board is dereferenced only for an accepted image; every other status writes null.
    if (inspection.status != IMAGE_ACCEPTED) {
        JsonNull(json);
        return;
    }
    JsonBeginObject(json);
    JsonKey(json, "model");
    JsonUnsigned(json, static_cast<uint64_t>(inspection.board->model));
    JsonKey(json, "name");
    JsonText(json, inspection.board->text);
    JsonEndObject(json);
}

void FormatInfoJson(const char* path, const ImageInspection& inspection, std::string* out,
                    const BlockHash* hashes)
{
    JsonWriter json = JsonWriterOn(out);
    JsonBeginObject(&json);
    AppendImageFieldsJson(&json, path, inspection, InspectionStatusName(inspection.status));
    JsonKey(&json, "blocks");
    JsonBeginArray(&json);
    for (int i = 0; i < inspection.blockCount; ++i) {
        // hashes[i] pairs with blocks[i]; without hashes the block objects get no sha256 key.
        AppendBlockJson(&json, i, inspection.blocks[i], hashes ? &hashes[i] : nullptr);
    }
    JsonEndArray(&json);
    JsonKey(&json, "hints");
    AppendHintsJson(&json, inspection);
    JsonEndObject(&json);
    out->append("\n");
}
