// How korvanta-cli shows an image's inspection: a table for people, JSON for
// programs.
#pragma once

#include <string>

#include "block_hashes.h"
#include "inspection.h"
#include "json_writer.h"

// "ok", "not_opened", "no_bootloader", "no_maincode", "unrecognised_variant",
// "read_error": the status as the JSON reports name it.
const char* InspectionStatusName(InspectionStatus status);

// Why the image is rejected, for a message: the status's sentence, and the
// system's reason where there is one.
std::string RejectionText(const ImageInspection& inspection);

// The line for stderr (ErrorLine): "korvanta-cli: PATH: " and RejectionText;
// for an image with hints, it ends with the first one's kind in parentheses.
std::string RejectionLine(const char* path, const ImageInspection& inspection);

// Each hint as a line for stderr (ErrorLine): "korvanta-cli: PATH: hint: KIND:
// sentence", and "; try --swap16" where it has a fix.
std::string HintLines(const char* path, const ImageInspection& inspection);

// The normalize command that applies the hint's fix to the image at `path`,
// its output named after it ("dump.bin" gives "dump.fixed.bin", or
// "dump.fixed-2.bin" ... when that is taken), quoted for a shell where it
// needs to be, "--" before operands that start with '-': it runs as printed.
// Empty for a hint without a fix.
std::string NormalizeCommandFor(const char* path, const RejectionHint& hint);

// The table for people: path, size, board, then one aligned row per block.
// A rejected image has, under its status, a "Hint:" line per hint and a
// "Try:" line with the normalize command for a hint that has a fix.
// With `hashes` (info --hash), a line per found block with its SHA-256 follows.
void FormatInfoText(const char* path, const ImageInspection& inspection, std::string* out,
                    const BlockHash* hashes = nullptr);

// One JSON object on one line, followed by a newline. With `hashes`, each
// block object has a "sha256" key. "hints" lists the rejection hints:
// {"kind", "detail", "fix"}, the fix the normalize option or null.
void FormatInfoJson(const char* path, const ImageInspection& inspection, std::string* out,
                    const BlockHash* hashes = nullptr);

// The keys every report of an image starts with: "image", "size", "status"
// (the given text) and "board" ({"model": N, "name": "..."}, or null when the
// image is not accepted), as members of the object `json` has open.
void AppendImageFieldsJson(JsonWriter* json, const char* path, const ImageInspection& inspection,
                           const char* status);
