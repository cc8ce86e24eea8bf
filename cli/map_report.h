// How korvanta-cli shows an image's flash map: a table for people, JSON for
// programs. An image that was not accepted is shown as `info` shows it.
#pragma once

#include <cstdint>
#include <string>

#include "flash_map.h"
#include "inspection.h"

// "ok", or the status as the JSON reports name it: the inspection's when it
// did not accept the image, else "not_opened", "read_error", "changed".
const char* MapStatusName(const ImageInspection& inspection, const FlashMap& map);

// Why there is no map, for a message; empty when there is one.
std::string MapFailureText(const ImageInspection& inspection, const FlashMap& map);

// A size for people, three significant digits: "512 B", "96.0 KiB", "288 KiB",
// "1.31 MiB".
std::string SizeText(uint64_t bytes);

// Path, size and board, one line per region (start, end, bytes, size, kind,
// name), the overlaps, the unplaced blocks and the totals.
void FormatMapText(const char* path, const ImageInspection& inspection, const FlashMap& map,
                   std::string* out);

// One JSON object on one line, followed by a newline:
// {"image", "size", "status", "board", "regions", "overlaps", "unplaced"}.
void FormatMapJson(const char* path, const ImageInspection& inspection, const FlashMap& map,
                   std::string* out);
