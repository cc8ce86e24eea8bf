// The board variants: for each, the byte that tells it, its name, and the
// named blocks its firmware consists of. The table in board_catalogue.cpp is
// the only place that knows them; everything else iterates it.
#pragma once

#include <cstdint>

#include "block_layout.h"

typedef int BoardModel;

constexpr BoardModel BOARD_NONE = -1;
constexpr BoardModel BOARD_3329B = 1;
constexpr BoardModel BOARD_3329B_DVR_CI = 2;
constexpr BoardModel BOARD_3329C = 3;

// Failures of IdentifyBoard, distinct from every BoardModel value.
constexpr int IDENTIFY_NOT_OPENED = -2;
constexpr int IDENTIFY_UNRECOGNISED = -3;
constexpr int IDENTIFY_READ_ERROR = -4;

// Most blocks a catalogue holds, and most distinct identifiers a table uses.
constexpr int CATALOGUE_MAX = 16;
constexpr int BOARD_TABLE_MAX_IDS = 64;

struct CatalogueEntry {
    const char* name;
    BlockId id;
};

// One board variant. Its catalogue is in list order: the bootloader first,
// the main-code block second; unused entries have a null name.
struct BoardInfo {
    BoardModel model;     // the number the window and the reports use
    uint8_t variantByte;  // the main-code header's byte at VARIANT_FIELD
    const char* text;     // "ALI-3329B", ...
    CatalogueEntry blocks[CATALOGUE_MAX];
};

struct BoardTable {
    const BoardInfo* boards;
    int count;
};

// The boards this program knows.
const BoardTable& KnownBoards();

// Number of named entries of the board's catalogue.
int BoardBlockCount(const BoardInfo& board);

// The board whose variant byte is `variantByte`, or nullptr.
const BoardInfo* BoardForVariant(const BoardTable& table, uint8_t variantByte);

// The known board numbered `model`, or nullptr.
const BoardInfo* BoardForModel(BoardModel model);

// Reads the variant byte of the main-code block at `mainCodeOffset`. Returns
// the known board's model or one of the IDENTIFY_ failures.
int IdentifyBoard(const char* path, uint64_t mainCodeOffset);

// True for the known models.
bool IsBoardModel(int model);

// The model's text, or nullptr for anything but a known model.
const char* ModelText(BoardModel model);

// Number of catalogue entries of the model; 0 for anything but a known model.
int CatalogueSize(BoardModel model);

// Entry `index` of the model's catalogue, in list order. False when the model
// or the index is out of range.
bool CatalogueEntryAt(BoardModel model, int index, CatalogueEntry* entry);
