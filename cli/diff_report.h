// How korvanta-cli shows the comparison of two images: a table for people,
// JSON for programs.
#pragma once

#include <string>

#include "image_comparison.h"

// A line naming both boards, a table of the listed blocks (name, state, and
// each side's offset, version and date), and "identical" or "N blocks differ".
// Only for a comparison that was made (`compared`).
void FormatDiffText(const ImageComparison& comparison, std::string* out);

// One JSON object on one line, followed by a newline; for a comparison that
// was not made, "identical" is null and "blocks" empty.
void FormatDiffJson(const char* pathA, const char* pathB, const ImageComparison& comparison,
                    std::string* out);
