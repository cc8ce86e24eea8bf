#include "inspection.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "block_header.h"
#include "inspection_steps.h"
#include "word_search.h"

namespace {

// Every identifier a table uses, each once; the bootloader and the main code
// come first. Searching for the few the identified board lacks costs nothing
// in a single pass.
constexpr int MAX_IDS = BOARD_TABLE_MAX_IDS;
constexpr int BOOTLOADER_SLOT = 0;
constexpr int MAINCODE_SLOT = 1;

int CollectIdentifiers(const BoardTable& boards, BlockId* ids)
{
    int count = 0;
    ids[count++] = BOOTLOADER_ID;
    ids[count++] = MAINCODE_ID;
    for (int b = 0; b < boards.count; ++b) {
        const BoardInfo& board = boards.boards[b];
        for (int i = 0; i < BoardBlockCount(board); ++i) {
            bool known = false;
            for (int k = 0; k < count; ++k) {
                known = known || ids[k] == board.blocks[i].id;
            }
            if (!known && count < MAX_IDS) {
                ids[count++] = board.blocks[i].id;
            }
        }
    }
    return count;
}

const WordSearchResult& ResultFor(BlockId id, const BlockId* ids, const WordSearchResult* results,
                                  int count)
{
    int k = 0;
    while (k + 1 < count && ids[k] != id) {
        ++k;
    }
    return results[k];
}

void Reject(ImageInspection* out, InspectionStatus status, const ImageFile* file)
{
    out->status = status;
    out->board = nullptr;
    out->blockCount = 0;
    std::memset(&out->hints, 0, sizeof out->hints);
    if (status == IMAGE_NOT_OPENED || status == IMAGE_READ_ERROR) {
        SystemErrorText(file->error, out->reason, sizeof out->reason);
    }
}

// Fills the block from its search result and its header, read from `file`.
// False on a read error.
bool DescribeBlock(ImageFile* file, const CatalogueEntry& entry, const WordSearchResult& search,
                   InspectedBlock* block)
{
    std::memset(block, 0, sizeof *block);
    block->name = entry.name;
    block->id = entry.id;
    block->extension = ExtensionForBlock(entry.name);
    std::snprintf(block->fileName, sizeof block->fileName, "%s%s", entry.name, block->extension);
    block->found = search.found;
    block->matches = search.matches;
    if (!search.found) {
        return true;
    }
    block->offset = search.offset;
    BlockHeaderBytes header;
    if (!FetchBlockHeader(file, search.offset, &header)) {
        return false;
    }
    block->extentReadable = HeaderExtent(header, &block->extent);
    // 64-bit sum: an offset near 4 GiB plus an extent near 4 GiB cannot wrap.
    block->pastEnd =
        block->extentReadable && search.offset + static_cast<uint64_t>(block->extent) > file->size;
    HeaderStamp(header, block->version, block->date);
    return true;
}

}  // namespace

void BeginInspectionPass(const BoardTable& boards, InspectionPass* pass)
{
    std::memset(pass, 0, sizeof *pass);
    pass->boards = &boards;
    pass->hints = HINTS_WANTED;
    pass->idCount = CollectIdentifiers(boards, pass->ids);
}

namespace {

// The hints' search fed the inspection's pieces while the image may still be
// rejected for want of a bootloader word, the commonest rejection (a dump in
// another byte order, shifted, blank, or of random bytes). Once the word
// shows, as it does in the first piece of an accepted image, the search stops
// being fed; a rejected image's hints then read only the rest. A split pass
// feeds a search per part, each on its part's thread, joined after it.
struct HintPart {
    bool begun;    // `search` holds the part's pieces from its first on
    bool stopped;  // no more pieces for it
    HintSearch search;
};

struct HintGathering {
    uint64_t size;
    HintPart parts[2];
    std::atomic<bool> bootloaderSeen;  // by either part: both stop
};

void GatherHints(void* context, int part, const WordSearchResult* partResults, const uint8_t* data,
                 size_t length, uint64_t offset)
{
    HintGathering* gathering = static_cast<HintGathering*>(context);
    HintPart& mine = gathering->parts[part];
    if (mine.stopped) {
        return;
    }
    if (partResults[BOOTLOADER_SLOT].found) {
        gathering->bootloaderSeen.store(true, std::memory_order_relaxed);
    }
    if (gathering->bootloaderSeen.load(std::memory_order_relaxed)) {
        mine.stopped = true;
        return;
    }
    if (!mine.begun) {
        // No memory: the hints search on their own later, which says so.
        mine.begun = HintSearchBegin(&mine.search, gathering->size, offset);
        mine.stopped = !mine.begun;
        if (mine.stopped) {
            return;
        }
    }
    HintSearchFeed(&mine.search, data, length, offset);
}

// The parts' searches joined into the first's when they lie side by side
// (the first fed to the seam); else the first's alone, from which the hints
// read on. After a short read (the file shrank) that read comes short too.
void JoinGathered(HintGathering* gathering)
{
    HintPart& first = gathering->parts[0];
    HintPart& second = gathering->parts[1];
    if (first.begun && second.begun && second.search.from == first.search.through) {
        HintSearchJoin(&first.search, &second.search);
    } else if (second.begun) {
        HintSearchEnd(&second.search);
    }
    second.begun = false;
}

// FinishInspection with the hints' search the pass fed, or nullptr.
void FinishInspectionWith(ImageFile* file, const InspectionPass& pass, IoResult scanned,
                          HintGathering* gathering, ImageInspection* out)
{
    std::memset(out, 0, sizeof *out);
    out->opened = true;
    out->size = file->size;
    HintSearch* gathered =
        gathering != nullptr && gathering->parts[0].begun ? &gathering->parts[0].search : nullptr;
    if (scanned != IO_OK) {
        Reject(out, IMAGE_READ_ERROR, file);
        if (gathered != nullptr) {
            HintSearchEnd(gathered);
        }
        return;
    }

    const BlockId* ids = pass.ids;
    const WordSearchResult* results = pass.results;
    const int idCount = pass.idCount;
    const WordSearchResult& bootloader = results[BOOTLOADER_SLOT];
    const WordSearchResult& mainCode = results[MAINCODE_SLOT];
    BlockHeaderBytes mainHeader;
    uint8_t variant = 0;
    const BoardInfo* board = nullptr;
    if (!bootloader.found) {
        Reject(out, IMAGE_NO_BOOTLOADER, file);
    } else if (!mainCode.found) {
        Reject(out, IMAGE_NO_MAINCODE, file);
    } else if (!FetchBlockHeader(file, mainCode.offset, &mainHeader)) {
        Reject(out, IMAGE_READ_ERROR, file);
    } else if (!HeaderVariant(mainHeader, &variant) ||
               (board = BoardForVariant(*pass.boards, variant)) == nullptr) {
        Reject(out, IMAGE_UNRECOGNISED_VARIANT, file);
    } else {
        out->status = IMAGE_ACCEPTED;
        out->board = board;
        out->blockCount = BoardBlockCount(*board);
        for (int i = 0; i < out->blockCount; ++i) {
            const CatalogueEntry& entry = board->blocks[i];
            if (!DescribeBlock(file, entry, ResultFor(entry.id, ids, results, idCount),
                               &out->blocks[i])) {
                Reject(out, IMAGE_READ_ERROR, file);
                break;
            }
        }
    }
    // An accepted image's hint needs no read; only a rejected one is read
    // again, for what it looks like.
    if (out->status == IMAGE_ACCEPTED) {
        FindCutShortHints(out);
    }
    const bool rejected = out->status != IMAGE_ACCEPTED && out->status != IMAGE_READ_ERROR;
    if (rejected && pass.hints == HINTS_WANTED) {
        const IoResult found = gathered != nullptr
                                   ? HintSearchFinish(gathered, file, *pass.boards, &out->hints)
                                   : FindRejectionHints(file, *pass.boards, &out->hints);
        if (found != IO_OK) {
            Reject(out, IMAGE_READ_ERROR, file);
        }
    } else if (gathered != nullptr) {
        HintSearchEnd(gathered);
    }
}

}  // namespace

void FinishInspection(ImageFile* file, const InspectionPass& pass, IoResult scanned,
                      ImageInspection* out)
{
    FinishInspectionWith(file, pass, scanned, nullptr, out);
}

namespace {

void InspectOpenImageWith(ImageFile* file, const BoardTable& boards, ImageInspection* out,
                          HintsWanted hints, PassThreads threads)
{
    static_assert(MAX_IDS == BOARD_TABLE_MAX_IDS, "the pass holds every identifier");
    InspectionPass pass;
    BeginInspectionPass(boards, &pass);
    pass.hints = hints;
    const size_t count = static_cast<size_t>(pass.idCount);
    if (hints == HINTS_NOT_WANTED) {
        FinishInspection(file, pass, ScanImageWords(file, pass.ids, count, pass.results, threads),
                         out);
        return;
    }
    HintGathering gathering;
    std::memset(gathering.parts, 0, sizeof gathering.parts);
    gathering.size = file->size;
    gathering.bootloaderSeen.store(false);
    const PassWatcher watcher = {GatherHints, &gathering};
    const IoResult scanned = ScanImageWords(file, pass.ids, count, pass.results, threads, &watcher);
    JoinGathered(&gathering);
    FinishInspectionWith(file, pass, scanned, &gathering, out);
}

// Hands a block's pieces on to the caller's visitor, telling where each
// lies within the block and which is its last.
struct BlockReading {
    BlockVisitor visit;
    void* context;
    int block;
    uint64_t start;
    uint64_t end;
    bool stopped;
};

bool HandOn(void* context, const uint8_t* data, size_t length, uint64_t offset)
{
    BlockReading* reading = static_cast<BlockReading*>(context);
    const BlockPiece piece{reading->block, data, length, offset - reading->start,
                           offset + length == reading->end};
    reading->stopped = !reading->visit(reading->context, piece);
    return !reading->stopped;
}

// Reads every block's saved bytes from the inspected file into the visitor;
// they stand for the image only if it is still as it was opened afterwards.
void VisitSavedBytes(ImageFile* file, BlockVisitor visit, void* context, ImageInspection* out)
{
    for (int i = 0; i < out->blockCount; ++i) {
        uint64_t length = 0;
        if (!SavedBytesOf(*out, out->blocks[i], &length)) {
            continue;
        }
        const uint64_t start = out->blocks[i].offset;
        BlockReading reading{visit, context, i, start, start + length, false};
        PieceRead read = PIECE_WHOLE;
        if (length == 0) {
            static const uint8_t none = 0;
            reading.stopped = !visit(context, BlockPiece{i, &none, 0, 0, true});
        } else {
            read = ImageReadRange(file, start, length, HandOn, &reading);
        }
        if (reading.stopped) {
            out->visitStopped = true;
            return;
        }
        if (read != PIECE_WHOLE) {
            RecordReadFailure(*file, out);
            return;
        }
    }
    if (ImageCheckUnchanged(file) != IO_OK) {
        RecordReadFailure(*file, out);
    }
}

}  // namespace

void InspectImageWith(const char* path, const BoardTable& boards, ImageInspection* out,
                      HintsWanted hints, PassThreads threads, BlockVisitor visit, void* context)
{
    ImageFile file;
    if (!ImageOpen(path, &file)) {
        RecordNotOpened(file, out);
        return;
    }
    InspectOpenImageWith(&file, boards, out, hints, threads);
    if (visit != nullptr && out->status == IMAGE_ACCEPTED) {
        VisitSavedBytes(&file, visit, context, out);
    }
    ImageClose(&file);
}

void RecordNotOpened(const ImageFile& file, ImageInspection* out)
{
    std::memset(out, 0, sizeof *out);
    Reject(out, IMAGE_NOT_OPENED, &file);
}

void RecordReadFailure(const ImageFile& file, ImageInspection* out)
{
    std::memset(out->blocks, 0, sizeof out->blocks);
    Reject(out, IMAGE_READ_ERROR, &file);
}

void InspectImage(const char* path, ImageInspection* out, HintsWanted hints, PassThreads threads,
                  BlockVisitor visit, void* context)
{
    InspectImageWith(path, KnownBoards(), out, hints, threads, visit, context);
}
const InspectedBlock* FindInspectedBlock(const ImageInspection& inspection, const char* name)
{
    for (int i = 0; i < inspection.blockCount; ++i) {
        if (std::strcmp(inspection.blocks[i].name, name) == 0) {
            return &inspection.blocks[i];
        }
    }
    return nullptr;
}

const char* InspectionStatusText(InspectionStatus status)
{
    switch (status) {
    case IMAGE_ACCEPTED:
        return "accepted";
    case IMAGE_NOT_OPENED:
        return "cannot be opened for reading";
    case IMAGE_NO_BOOTLOADER:
        return "not a firmware image: no bootloader word 0xE3000010";
    case IMAGE_NO_MAINCODE:
        return "no main-code block 0x01FE0101";
    case IMAGE_UNRECOGNISED_VARIANT:
        return "unrecognised board variant byte";
    case IMAGE_READ_ERROR:
        return "reading the image failed";
    case IMAGE_STATUS_COUNT:
        break;
    }
    return "unknown status";
}

bool SavedBytesOf(const ImageInspection& inspection, const InspectedBlock& block, uint64_t* length)
{
    *length = 0;
    if (!block.found || !block.extentReadable) {
        return false;
    }
    *length = SavedBlockLength(inspection.size, block.offset, block.extent);
    return true;
}

ExtractResult ExtractInspectedBlock(const char* outputDir, const char* path,
                                    const InspectedBlock& block)
{
    if (!block.found) {
        return ExtractNotAttempted(outputDir, block.name, block.extension, EXTRACT_BLOCK_NOT_FOUND);
    }
    return ExtractBlockInto(outputDir, path, block.name, block.extension, block.offset);
}
