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

// The message for stderr: "korvanta-cli: PATH: " and RejectionText, a line.
void AppendRejection(const char* path, const ImageInspection& inspection, std::string* err);

// The table for people: path, size, board, then one aligned row per block.
// With `hashes` (info --hash), a line per found block with its SHA-256 follows.
void FormatInfoText(const char* path, const ImageInspection& inspection, std::string* out,
                    const BlockHash* hashes = nullptr);

// One JSON object on one line, followed by a newline. With `hashes`, each
// block object has a "sha256" key.
void FormatInfoJson(const char* path, const ImageInspection& inspection, std::string* out,
                    const BlockHash* hashes = nullptr);

// The keys every report of an image starts with: "image", "size", "status"
// (the given text) and "board" ({"model": N, "name": "..."}, or null when the
// image is not accepted), as members of the object `json` has open.
void AppendImageFieldsJson(JsonWriter* json, const char* path, const ImageInspection& inspection,
                           const char* status);
