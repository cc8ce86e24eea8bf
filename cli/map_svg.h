// The flash map as a picture: a self-contained SVG (no external fonts,
// scripts or images), written by hand. The image is one horizontal bar, or
// for a large image a column of rows of a fixed number of bytes each; every
// block has its own colour and a label with its name and size (outside the
// bar, on a leader line, when it does not fit); erased gaps are light, zero
// gaps hatched grey, data gaps dark, overlaps red; a hexadecimal offset scale
// runs above each row and a legend follows.
//
// For programs that check the picture: each row's frame is a
// <rect class="row" data-start="S" data-end="E" x y width height> (offsets S
// to E, end exclusive, spread evenly over its width), and each block's legend
// swatch a <rect class="swatch" data-block="NAME" fill="#RRGGBB">.
#pragma once

#include <string>

#include "flash_map.h"
#include "inspection.h"

// The whole picture of an accepted, mapped image. Every text in it (the image
// path holds any byte) is valid UTF-8 without control characters, with XML's
// special characters escaped.
std::string FormatMapSvg(const char* path, const ImageInspection& inspection, const FlashMap& map);

// The colour of the catalogue's block `index`, "#RRGGBB": one per catalogue
// entry, none of them the gaps' or the overlaps' colours.
const char* MapBlockColour(int index);

// `text` for an SVG text node or attribute: PrintableReplacing (valid UTF-8
// as it is, U+FFFD for a byte that is not, control characters and '\' as
// \xNN), and & < > " ' as XML entities.
std::string SvgText(const char* text);
