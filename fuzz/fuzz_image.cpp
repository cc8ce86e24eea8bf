// Arbitrary bytes as an image file, through every analysis operation: the
// inspection, and the window's own steps (accept, identify, list, read
// stamps, extract every catalogue block). Each answer is checked against a
// plain in-memory reading of the same bytes, and the inspection against the
// single-identifier search and the header readers; any disagreement aborts.
// normalize's swaps, applied twice, give the input back; an accepted input
// swapped hints byte_swapped, and mending that copy gives the input again.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block_extract.h"
#include "block_stamp.h"
#include "board_catalogue.h"
#include "fuzz_support.h"
#include "image_comparison.h"
#include "image_normalize.h"
#include "inspection.h"
#include "word_search.h"

namespace {

struct Scratch {
    std::string folder;
    std::string image;
    std::string out;
};

const Scratch& ScratchFolder();

void RemoveScratch()
{
    const Scratch& s = ScratchFolder();
    unlink(s.image.c_str());
    rmdir(s.out.c_str());
    rmdir(s.folder.c_str());
}

const Scratch& ScratchFolder()
{
    static Scratch s = [] {
        Scratch made;
        // Every save flushes to disk: memory-backed folders keep runs fast.
        std::string folder = ScratchBase();
        folder += "/korvanta-fuzz-image-XXXXXX";
        CHECK(mkdtemp(&folder[0]) != nullptr);
        made.folder = folder;
        made.image = made.folder + "/image.bin";
        made.out = made.folder + "/out";
        CHECK(mkdir(made.out.c_str(), 0755) == 0);
        std::atexit(RemoveScratch);
        return made;
    }();
    return s;
}

std::vector<uint8_t> ReadAll(const std::string& path, bool* exists)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    *exists = f != nullptr;
    if (f) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            bytes.insert(bytes.end(), buf, buf + n);
        }
        std::fclose(f);
    }
    return bytes;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    CHECK(d != nullptr);
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

// The search as the rule states it, word by word over the bytes in memory.
WordSearchResult Reference(const uint8_t* data, size_t size, BlockId id)
{
    WordSearchResult r{true, size, false, 0, 0, false};
    const size_t words = size / 4;
    for (size_t w = 0; words > 1 && w < words - 1; ++w) {
        const uint8_t* p = data + 4 * w;
        const uint32_t v =
            (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        if (v == id) {
            r.found = true;
            r.offset = 4 * w;
            ++r.matches;
        }
    }
    return r;
}

void CheckSearch(const WordSearchResult& got, const uint8_t* data, size_t size, BlockId id)
{
    const WordSearchResult want = Reference(data, size, id);
    CHECK(got.opened);
    CHECK(!got.readError);
    CHECK(got.size == size);
    CHECK(got.found == want.found);
    CHECK(got.offset == want.offset);
    CHECK(got.matches == want.matches);
    if (got.found) {
        // An aligned word that is the identifier, before the last whole word.
        CHECK(got.offset % 4 == 0);
        CHECK(got.offset + 8 <= size);
        const uint8_t* p = data + got.offset;
        CHECK(((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]) ==
              id);
    }
}

std::string ExpectedText(const uint8_t* data, size_t size, uint64_t at)
{
    std::string text;
    for (uint64_t i = 0; i < 16 && at + i < size && data[at + i] != 0; ++i) {
        text.push_back(static_cast<char>(data[at + i]));
    }
    return text;
}

void CheckBlock(const uint8_t* data, size_t size, const CatalogueEntry& entry, uint64_t offset)
{
    const Scratch& s = ScratchFolder();
    const BlockStamp stamp = ReadBlockStamp(s.image.c_str(), offset);
    CHECK(stamp.opened);
    CHECK(ExpectedText(data, size, offset + 32) == stamp.version);
    CHECK(ExpectedText(data, size, offset + 48) == stamp.date);

    const bool extentInside = offset + 12 <= size;
    uint32_t extent = 0;
    if (extentInside) {
        const uint8_t* p = data + offset + 8;
        extent = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    const BlockExtent e = ReadBlockExtent(s.image.c_str(), offset);
    CHECK(e.status == (extentInside ? EXTENT_READ : EXTENT_UNREADABLE));
    CHECK(!extentInside || e.extent == extent);

    const char* ext = ExtensionForBlock(entry.name);
    const ExtractResult r =
        ExtractBlockInto(s.out.c_str(), s.image.c_str(), entry.name, ext, offset);
    const std::string file = std::string(entry.name) + ext;
    CHECK(file == r.reportedName);
    bool exists = false;
    const std::vector<uint8_t> written = ReadAll(s.out + "/" + file, &exists);
    if (!extentInside) {
        CHECK(r.status == EXTRACT_EXTENT_UNREADABLE);
        CHECK(!exists);
        return;
    }
    const uint64_t available = size - offset;
    const uint64_t expected = extent < available ? extent : available;
    CHECK(r.status == (extent <= available ? EXTRACT_WRITTEN : EXTRACT_CUT_AT_END));
    CHECK(r.extent == extent);
    CHECK(r.bytesWritten == expected);
    CHECK(exists);
    // Never more than the image holds past the offset, and exactly its bytes.
    CHECK(written.size() == expected);
    CHECK(written.empty() || std::memcmp(written.data(), data + offset, written.size()) == 0);
    CHECK(unlink((s.out + "/" + file).c_str()) == 0);
}

// The inspection says what the search and the header readers say, one by one.
void CheckInspection(const ImageInspection& got, const uint8_t* data, size_t size,
                     const WordSearchResult& boot, const WordSearchResult& main, int model)
{
    CHECK(got.opened && got.size == size && got.reason[0] == '\0');
    const InspectionStatus want = !boot.found            ? IMAGE_NO_BOOTLOADER
                                  : !main.found          ? IMAGE_NO_MAINCODE
                                  : !IsBoardModel(model) ? IMAGE_UNRECOGNISED_VARIANT
                                                         : IMAGE_ACCEPTED;
    CHECK(got.status == want);
    if (want != IMAGE_ACCEPTED) {
        CHECK(got.board == nullptr && got.blockCount == 0);
        return;
    }
    CHECK(got.board == BoardForModel(model));
    CHECK(got.blockCount == CatalogueSize(model));
    const char* image = ScratchFolder().image.c_str();
    for (int i = 0; i < got.blockCount; ++i) {
        const InspectedBlock& b = got.blocks[i];
        CatalogueEntry entry;
        CHECK(CatalogueEntryAt(model, i, &entry));
        CHECK(b.name == entry.name && b.id == entry.id);
        CHECK(std::string(entry.name) + ExtensionForBlock(entry.name) == b.fileName);
        CHECK(std::strcmp(b.extension, ExtensionForBlock(entry.name)) == 0);
        const WordSearchResult one = FindBlockWord(image, entry.id);
        CheckSearch(one, data, size, entry.id);
        CHECK(b.found == one.found && b.matches == one.matches && b.offset == one.offset);
        if (!b.found) {
            CHECK(!b.extentReadable && b.version[0] == '\0' && b.date[0] == '\0');
            // Saving it writes nothing (the output folder is checked empty later).
            CHECK(ExtractInspectedBlock(ScratchFolder().out.c_str(), image, b).status ==
                  EXTRACT_BLOCK_NOT_FOUND);
            continue;
        }
        const BlockExtent e = ReadBlockExtent(image, b.offset);
        CHECK(b.extentReadable == (e.status == EXTENT_READ));
        CHECK(!b.extentReadable ||
              (b.extent == e.extent && b.pastEnd == (b.offset + uint64_t{b.extent} > size)));
        const BlockStamp stamp = ReadBlockStamp(image, b.offset);
        CHECK(stamp.opened && !stamp.readError);
        CHECK(std::strcmp(b.version, stamp.version) == 0 && std::strcmp(b.date, stamp.date) == 0);
    }
}

// The bytes a save of the block writes, from the bytes in memory; empty
// with `saved` false when it writes none.
std::vector<uint8_t> SavedBytes(const uint8_t* data, size_t size, const InspectedBlock& b,
                                bool* saved)
{
    *saved = b.found && b.extentReadable;
    if (!*saved) {
        return {};
    }
    const uint64_t end =
        b.offset + uint64_t{b.extent} < size ? b.offset + uint64_t{b.extent} : size;
    return std::vector<uint8_t>(data + b.offset, data + (end > b.offset ? end : b.offset));
}

// The comparison of A and B: each state as the bytes in memory say, and the
// same comparison the other way round with only_a and only_b swapped.
void CheckComparison(const std::string& pathA, const uint8_t* a, size_t sizeA,
                     const std::string& pathB, const uint8_t* b, size_t sizeB)
{
    static ImageComparison ab;
    static ImageComparison ba;
    CompareImages(pathA.c_str(), pathB.c_str(), &ab);
    CompareImages(pathB.c_str(), pathA.c_str(), &ba);
    const bool accepted = ab.a.status == IMAGE_ACCEPTED && ab.b.status == IMAGE_ACCEPTED;
    CHECK(ab.compared == accepted && ba.compared == accepted);
    CHECK(ab.a.status == ba.b.status && ab.b.status == ba.a.status);
    if (!accepted) {
        CHECK(!ab.identical && ab.blockCount == 0 && !ba.identical && ba.blockCount == 0);
        return;
    }
    CHECK(ab.identical == ba.identical && ab.blockCount == ba.blockCount);
    bool allSame = ab.a.board == ab.b.board;
    for (int i = 0; i < ab.blockCount; ++i) {
        const ComparedBlock& block = ab.blocks[i];
        const InspectedBlock* inA = FindInspectedBlock(ab.a, block.name);
        const InspectedBlock* inB = FindInspectedBlock(ab.b, block.name);
        const bool foundA = inA != nullptr && inA->found;
        const bool foundB = inB != nullptr && inB->found;
        CHECK(foundA || foundB);
        BlockState want = foundA && !foundB ? BLOCK_ONLY_A : !foundA ? BLOCK_ONLY_B : BLOCK_SAME;
        if (foundA && foundB) {
            bool savedA = false;
            bool savedB = false;
            const std::vector<uint8_t> bytesA = SavedBytes(a, sizeA, *inA, &savedA);
            const std::vector<uint8_t> bytesB = SavedBytes(b, sizeB, *inB, &savedB);
            want = savedA == savedB && bytesA == bytesB ? BLOCK_SAME : BLOCK_CHANGED;
        }
        CHECK(block.state == want);
        allSame = allSame && want == BLOCK_SAME;
        // The other way round: the same name, only_a and only_b swapped.
        bool seen = false;
        for (int k = 0; k < ba.blockCount; ++k) {
            if (std::strcmp(ba.blocks[k].name, block.name) != 0) {
                continue;
            }
            seen = true;
            const BlockState swapped = want == BLOCK_ONLY_A   ? BLOCK_ONLY_B
                                       : want == BLOCK_ONLY_B ? BLOCK_ONLY_A
                                                              : want;
            CHECK(ba.blocks[k].state == swapped);
        }
        CHECK(seen);
    }
    CHECK(ab.identical == allSame);
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    CHECK(f != nullptr);
    CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    CHECK(std::fclose(f) == 0);
}

std::vector<uint8_t> Normalized(const std::string& from, const std::string& to, NormalizeMode mode)
{
    const NormalizeResult r = NormalizeImage(from.c_str(), to.c_str(), {mode, 0});
    CHECK(r.status == NORMALIZE_WRITTEN);
    bool exists = false;
    std::vector<uint8_t> bytes = ReadAll(to, &exists);
    CHECK(exists && bytes.size() == r.bytesWritten);
    return bytes;
}

// The swaps as the rule states them: whole units from the first byte, a
// partial last one kept.
std::vector<uint8_t> ReferenceSwap(const uint8_t* data, size_t size, size_t unit)
{
    std::vector<uint8_t> out(data, data + size);
    for (size_t i = 0; i + unit <= size; i += unit) {
        for (size_t k = 0; k < unit; ++k) {
            out[i + k] = data[i + unit - 1 - k];
        }
    }
    return out;
}

void CheckNormalize(const uint8_t* data, size_t size, const ImageInspection& inspection)
{
    const Scratch& s = ScratchFolder();
    const std::string once = s.folder + "/once.bin";
    const std::string twice = s.folder + "/twice.bin";
    const std::vector<uint8_t> input(data, data + size);
    const NormalizeMode modes[] = {NORMALIZE_SWAP16, NORMALIZE_SWAP32};
    const size_t units[] = {2, 4};
    for (int m = 0; m < 2; ++m) {
        CHECK(Normalized(s.image, once, modes[m]) == ReferenceSwap(data, size, units[m]));
        CHECK(Normalized(once, twice, modes[m]) == input);
    }
    if (inspection.status == IMAGE_ACCEPTED) {
        WriteAll(once, ReferenceSwap(data, size, 2));
        ImageInspection swapped;
        InspectImage(once.c_str(), &swapped);
        const RejectionHint* hint = nullptr;
        for (int i = 0; i < swapped.hints.count; ++i) {
            if (swapped.hints.items[i].kind == HINT_BYTE_SWAPPED) {
                hint = &swapped.hints.items[i];
            }
        }
        // Swapped, it may still hold the plain words somewhere: then it is
        // accepted and has no hints.
        CHECK(swapped.status == IMAGE_ACCEPTED || hint != nullptr);
        if (hint != nullptr) {
            CHECK(hint->fix == FIX_SWAP16);
            CHECK(Normalized(once, twice, NORMALIZE_SWAP16) == input);
        }
    }
    CHECK(unlink(once.c_str()) == 0);
    CHECK(unlink(twice.c_str()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Scratch& s = ScratchFolder();
    FILE* f = std::fopen(s.image.c_str(), "wb");
    CHECK(f != nullptr);
    CHECK(std::fwrite(data, 1, size, f) == size);
    CHECK(std::fclose(f) == 0);
    const char* image = s.image.c_str();

    // Open, step by step: the bootloader word accepts the image, the main-code
    // word locates the header that tells the board.
    const WordSearchResult boot = FindBlockWord(image, BOOTLOADER_ID);
    CheckSearch(boot, data, size, BOOTLOADER_ID);
    const WordSearchResult main = FindBlockWord(image, MAINCODE_ID);
    CheckSearch(main, data, size, MAINCODE_ID);
    int model = IDENTIFY_UNRECOGNISED;
    if (main.found) {
        model = IdentifyBoard(image, main.offset);
        const BoardInfo* board =
            main.offset + VARIANT_FIELD < size
                ? BoardForVariant(KnownBoards(), data[main.offset + VARIANT_FIELD])
                : nullptr;
        CHECK(model == (board != nullptr ? board->model : IDENTIFY_UNRECOGNISED));
    }
    ImageInspection inspection;
    InspectImage(image, &inspection);
    CheckInspection(inspection, data, size, boot, main, model);
    CheckNormalize(data, size, inspection);

    // The window stops at an unrecognised board; some catalogue is still
    // worth driving through the remaining operations.
    const BoardTable& boards = KnownBoards();
    const BoardModel listed =
        IsBoardModel(model) ? model : boards.boards[size % static_cast<size_t>(boards.count)].model;

    const int count = CatalogueSize(listed);
    CHECK(count >= 2 && count <= CATALOGUE_MAX);
    BlockId ids[CATALOGUE_MAX];
    CatalogueEntry entries[CATALOGUE_MAX];
    for (int i = 0; i < count; ++i) {
        CHECK(CatalogueEntryAt(listed, i, &entries[i]));
        ids[i] = entries[i].id;
    }
    WordSearchResult all[CATALOGUE_MAX];
    FindBlockWords(image, ids, static_cast<size_t>(count), all);
    for (int i = 0; i < count; ++i) {
        // Select, then Save, each with its own fresh search.
        const WordSearchResult one = FindBlockWord(image, ids[i]);
        CheckSearch(one, data, size, ids[i]);
        CHECK(all[i].found == one.found && all[i].offset == one.offset &&
              all[i].matches == one.matches && all[i].size == one.size);
        if (one.found) {
            CheckBlock(data, size, entries[i], one.offset);
        }
    }
    // The one-pass search with identifiers taken from the input itself (its
    // first words, each also with its lowest bit flipped), so the fast path's
    // grouping of identifiers meets arbitrary sets.
    BlockId own[16];
    size_t ownCount = 0;
    for (size_t w = 0; w + 4 <= size && ownCount + 2 <= 16; w += 4) {
        const uint8_t* p = data + w;
        const BlockId id =
            (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        own[ownCount++] = id;
        own[ownCount++] = id ^ 1u;
    }
    WordSearchResult ownResults[16];
    FindBlockWords(image, own, ownCount, ownResults);
    for (size_t k = 0; k < ownCount; ++k) {
        CheckSearch(ownResults[k], data, size, own[k]);
    }

    // diff: an image with itself (by the same name) is identical whenever it
    // is accepted; against a second image made from it (one byte changed,
    // its end cut) the states follow the bytes, both ways round.
    static ImageComparison itself;
    CompareImages(image, image, &itself);
    CHECK(itself.compared == (inspection.status == IMAGE_ACCEPTED));
    CHECK(itself.identical == itself.compared);
    int foundCount = 0;
    for (int i = 0; i < inspection.blockCount; ++i) {
        foundCount += inspection.blocks[i].found ? 1 : 0;
    }
    CHECK(!itself.compared || itself.blockCount == foundCount);
    for (int i = 0; i < itself.blockCount; ++i) {
        CHECK(itself.blocks[i].state == BLOCK_SAME);
    }

    std::vector<uint8_t> other(data, data + size);
    if (!other.empty()) {
        other[(size * 7 / 13) % size] ^= static_cast<uint8_t>(1u << (size % 8));
        other.resize(size - (size > 0 ? data[0] % (size < 64 ? size : 64) : 0));
    }
    const std::string otherPath = s.folder + "/other.bin";
    FILE* g = std::fopen(otherPath.c_str(), "wb");
    CHECK(g != nullptr);
    CHECK(other.empty() || std::fwrite(other.data(), 1, other.size(), g) == other.size());
    CHECK(std::fclose(g) == 0);
    CheckComparison(s.image, data, size, otherPath, other.data(), other.size());
    CHECK(unlink(otherPath.c_str()) == 0);

    // Saving under the image's own name is refused whatever the header says.
    const ExtractResult self = ExtractBlockInto(s.folder.c_str(), image, "image", ".bin", 0);
    CHECK(self.status == (size >= 12 ? EXTRACT_REFUSED_SAME_FILE : EXTRACT_EXTENT_UNREADABLE));
    CHECK(self.bytesWritten == 0);

    // The image is never touched, and no temporary file is left behind.
    bool exists = false;
    const std::vector<uint8_t> after = ReadAll(image, &exists);
    CHECK(exists && after.size() == size &&
          (size == 0 || std::memcmp(after.data(), data, size) == 0));
    CHECK(Entries(s.out).empty());
    std::vector<std::string> top = Entries(s.folder);
    CHECK(top.size() == 2);
    return 0;
}
