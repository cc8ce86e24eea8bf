/*
 * Holds the fixed table of known board variants and answers lookups on it by variant byte, by
 * model number and by catalogue index. IdentifyBoard reads the main-code header's variant byte and
 * maps it through the table to a model or an IDENTIFY_ failure. Compile-time checks bound the
 * total number of catalogue entries. They also require each board to have a positive model, a
 * unique model and variant byte, and the bootloader then the main code as its first two entries.
 */
#include "board_catalogue.h"

#include "block_header.h"
#include "image_file.h"

namespace {

// The identifiers of the blocks other than the bootloader and the main code.
// "Radioback" of the ALI-3329B and "logo" of the others share one.
constexpr BlockId CAS_DATA_ID = 0x08F70100u;
constexpr BlockId SCRIPT_GUI_ID = 0x0EF10100u;
constexpr BlockId LOGO_ID = 0x02FD0100u;
constexpr BlockId LOGO_RADIO_ID = 0x02FD0300u;
constexpr BlockId DEFAULT_DB_ID = 0x03FC0100u;
constexpr BlockId USER_DB_ID = 0x04FB0100u;

// A new board variant is one more row.
// clang-format off
constexpr BoardInfo BOARDS[] = {
    {BOARD_3329B, 0x00, "ALI-3329B",
     {{"bootloader", BOOTLOADER_ID}, {"maincode", MAINCODE_ID}, {"CAS_data", CAS_DATA_ID},
      {"ScriptGUI", SCRIPT_GUI_ID}, {"Radioback", LOGO_ID}, {"defaultdb", DEFAULT_DB_ID},
      {"userdb", USER_DB_ID}}},
    {BOARD_3329B_DVR_CI, 'B', "ALI-3329B DVR CI",
     {{"bootloader", BOOTLOADER_ID}, {"maincodeB", MAINCODE_ID}, {"CAS_data", CAS_DATA_ID},
      {"ScriptGUI", SCRIPT_GUI_ID}, {"logo", LOGO_ID}, {"logo_radio", LOGO_RADIO_ID},
      {"defaultdb", DEFAULT_DB_ID}, {"userdb", USER_DB_ID}}},
    {BOARD_3329C, 'C', "ALI-3329C",
     {{"bootloader", BOOTLOADER_ID}, {"maincodeC", MAINCODE_ID}, {"CAS_data", CAS_DATA_ID},
      {"ScriptGUI", SCRIPT_GUI_ID}, {"logo", LOGO_ID}, {"logo_radio", LOGO_RADIO_ID},
      {"defaultdb", DEFAULT_DB_ID}, {"userdb", USER_DB_ID}}},
};
// clang-format on

constexpr BoardTable KNOWN_BOARDS = {BOARDS, static_cast<int>(sizeof BOARDS / sizeof BOARDS[0])};

// Counts the named entries across all boards, stopping each catalogue at its first null name; for
// the current table that is 7 + 8 + 8 = 23, within BOARD_TABLE_MAX_IDS.
constexpr int TotalBlocks(const BoardTable& table)
{
    int total = 0;
    for (int b = 0; b < table.count; ++b) {
        for (int i = 0; i < CATALOGUE_MAX && table.boards[b].blocks[i].name != nullptr; ++i) {
            ++total;
        }
    }
    return total;
}
// Enough that the inspection's one pass looks for every identifier.
static_assert(TotalBlocks(KNOWN_BOARDS) <= BOARD_TABLE_MAX_IDS, "too many identifiers");

constexpr bool TableIsWellFormed(const BoardTable& table)
{
    for (int b = 0; b < table.count; ++b) {
        const BoardInfo& board = table.boards[b];
        // A non-positive model would collide with BOARD_NONE or with the negative IDENTIFY_ codes
        // that share IdentifyBoard's int return.
        if (board.model <= 0 || board.blocks[0].id != BOOTLOADER_ID ||
            board.blocks[1].id != MAINCODE_ID) {
            return false;
        }
        // Each board is compared with every earlier one, so any duplicate pair is caught; a shared
        // variant byte would let BoardForVariant return only the first board.
        for (int other = 0; other < b; ++other) {
            if (table.boards[other].model == board.model ||
                table.boards[other].variantByte == board.variantByte) {
                return false;
            }
        }
    }
    return true;
}
static_assert(TableIsWellFormed(KNOWN_BOARDS),
              "each board: a positive model and a variant byte of its own, the bootloader "
              "and the main code first");

}  // namespace

const BoardTable& KnownBoards()
{
    return KNOWN_BOARDS;
}

int BoardBlockCount(const BoardInfo& board)
{
    int count = 0;
    // The CATALOGUE_MAX bound stops a catalogue whose sixteen names are all set from reading past
    // the array.
    while (count < CATALOGUE_MAX && board.blocks[count].name != nullptr) {
        ++count;
    }
    return count;
}

const BoardInfo* BoardForVariant(const BoardTable& table, uint8_t variantByte)
{
    for (int b = 0; b < table.count; ++b) {
        if (table.boards[b].variantByte == variantByte) {
            return &table.boards[b];
        }
    }
    return nullptr;
}

const BoardInfo* BoardForModel(BoardModel model)
{
    for (int b = 0; b < KNOWN_BOARDS.count; ++b) {
        if (KNOWN_BOARDS.boards[b].model == model) {
            return &KNOWN_BOARDS.boards[b];
        }
    }
    return nullptr;
}

int IdentifyBoard(const char* path, uint64_t mainCodeOffset)
{
    BlockHeaderBytes header;
    const HeaderFetch fetch = FetchHeaderAt(path, mainCodeOffset, &header);
    if (fetch != HEADER_FETCHED) {
        return fetch == HEADER_NOT_OPENED ? IDENTIFY_NOT_OPENED : IDENTIFY_READ_ERROR;
    }
    uint8_t variant = 0;
    // A header cut before VARIANT_FIELD, including an offset at or past the image end, counts as
    // unrecognised rather than as a read error.
    if (!HeaderVariant(header, &variant)) {
        return IDENTIFY_UNRECOGNISED;
    }
    const BoardInfo* board = BoardForVariant(KNOWN_BOARDS, variant);
    // For example, a variant byte of 'C' yields BOARD_3329C (3); a byte that matches no row gives
    // IDENTIFY_UNRECOGNISED.
    return board != nullptr ? board->model : IDENTIFY_UNRECOGNISED;
}

bool IsBoardModel(int model)
{
    return BoardForModel(model) != nullptr;
}

const char* ModelText(BoardModel model)
{
    const BoardInfo* board = BoardForModel(model);
    return board != nullptr ? board->text : nullptr;
}

int CatalogueSize(BoardModel model)
{
    const BoardInfo* board = BoardForModel(model);
    return board != nullptr ? BoardBlockCount(*board) : 0;
}

bool CatalogueEntryAt(BoardModel model, int index, CatalogueEntry* entry)
{
    // The bounds check comes first, so an unknown model (size 0) fails here and the null result of
    // BoardForModel is never dereferenced.
    if (index < 0 || index >= CatalogueSize(model)) {
        return false;
    }
    *entry = BoardForModel(model)->blocks[index];
    return true;
}
