// How korvanta-cli shows an image's inspection: a table for people, JSON for
// programs.
#pragma once

#include <string>

#include "image_inspection.h"

// "ok", "not_opened", "no_bootloader", "no_maincode", "unrecognised_variant",
// "read_error": the status as the JSON reports name it.
const char* InspectionStatusName(InspectionStatus status);

// Why the image is rejected, for a message: the status's sentence, and the
// system's reason where there is one.
std::string RejectionText(const ImageInspection& inspection);

// The table for people: path, size, board, then one aligned row per block.
void FormatInfoText(const char* path, const ImageInspection& inspection, std::string* out);

// One JSON object followed by a newline.
void FormatInfoJson(const char* path, const ImageInspection& inspection, std::string* out);
