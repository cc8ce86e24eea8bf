// Arbitrary bytes through the flash map, twice: as an image file (inspected,
// mapped with its gaps classified), and as the description of an inspection
// with any offsets, extents and size up to 2^64 - 1 (laid out without I/O).
// Either way the regions must tile [0, size) exactly (every byte in exactly
// one gap or in at least one block), the gaps be maximal and classified by
// their bytes, the overlaps be exactly the intersecting pairs, and the
// table, JSON and picture of the map be made without fault.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flash_map.h"
#include "fuzz_support.h"
#include "inspection.h"
#include "map_report.h"
#include "map_svg.h"

namespace {

const std::string& ScratchImage()
{
    static const std::string path = [] {
        std::string p = ScratchBase() + "/korvanta-fuzz-map-" + std::to_string(getpid()) + ".bin";
        std::atexit([] { unlink(ScratchImage().c_str()); });
        return p;
    }();
    return path;
}

struct Range {
    int block;
    uint64_t start;
    uint64_t end;
};

// The blocks as the rule places them, from the inspection alone.
std::vector<Range> Placed(const ImageInspection& r)
{
    std::vector<Range> placed;
    for (int i = 0; i < r.blockCount; ++i) {
        const InspectedBlock& b = r.blocks[i];
        if (!b.found || !b.extentReadable) {
            continue;
        }
        const uint64_t room = r.size - b.offset;
        placed.push_back(Range{i, b.offset, b.offset + (b.extent < room ? b.extent : room)});
    }
    return placed;
}

// `bytes` is the image (nullptr for a made-up inspection: gaps unclassified).
void CheckLayout(const ImageInspection& r, const FlashMap& map, const uint8_t* bytes)
{
    const uint64_t size = r.size;
    CHECK(map.status == FLASH_MAP_DONE && map.size == size);
    const std::vector<Range> placed = Placed(r);

    // Each placed block is one region, with its range; gaps are the rest.
    std::vector<Range> blocks;
    std::vector<Range> gaps;
    for (int i = 0; i < map.regionCount; ++i) {
        const FlashRegion& g = map.regions[i];
        CHECK(g.start <= g.end && g.end <= size);
        if (i > 0) {
            const FlashRegion& p = map.regions[i - 1];
            CHECK(p.start < g.start || (p.start == g.start && p.end <= g.end));
        }
        if (g.kind == REGION_BLOCK) {
            blocks.push_back(Range{g.block, g.start, g.end});
        } else {
            CHECK(g.block == -1 && g.start < g.end);
            CHECK(bytes ? g.kind != REGION_GAP : g.kind == REGION_GAP);
            gaps.push_back(Range{-1, g.start, g.end});
        }
    }
    CHECK(blocks.size() == placed.size());
    for (const Range& want : placed) {
        int seen = 0;
        for (const Range& got : blocks) {
            if (got.block == want.block) {
                CHECK(got.start == want.start && got.end == want.end);
                ++seen;
            }
        }
        CHECK(seen == 1);
    }

    // Unplaced: found, extent unreadable, in catalogue order.
    std::vector<int> unplaced;
    for (int i = 0; i < r.blockCount; ++i) {
        if (r.blocks[i].found && !r.blocks[i].extentReadable) {
            unplaced.push_back(i);
        }
    }
    CHECK(unplaced == std::vector<int>(map.unplaced, map.unplaced + map.unplacedCount));

    // Tiling: between any two consecutive boundaries, exactly one gap and no
    // block, or no gap and at least one block.
    std::vector<uint64_t> cuts = {0, size};
    for (int i = 0; i < map.regionCount; ++i) {
        cuts.push_back(map.regions[i].start);
        cuts.push_back(map.regions[i].end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    uint64_t inBlocks = 0;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const uint64_t p = cuts[k];
        const uint64_t q = cuts[k + 1];
        int gapCount = 0;
        int blockCount = 0;
        for (const Range& g : gaps) {
            gapCount += g.start <= p && q <= g.end;
        }
        for (const Range& b : blocks) {
            blockCount += b.start <= p && q <= b.end;
        }
        CHECK((gapCount == 1 && blockCount == 0) || (gapCount == 0 && blockCount >= 1));
        if (blockCount > 0) {
            inBlocks += q - p;
        }
    }
    CHECK(map.blockBytes == inBlocks);
    // Maximal: no gap ends where another starts.
    for (const Range& a : gaps) {
        for (const Range& b : gaps) {
            CHECK(a.end != b.start);
        }
    }

    // Overlaps: exactly the pairs sharing a byte, each once, with the shared
    // range, in the order of the regions.
    auto rank = [&](int block) {
        for (size_t k = 0; k < blocks.size(); ++k) {
            if (blocks[k].block == block) {
                return static_cast<int>(k);
            }
        }
        CHECK(false);
        return -1;
    };
    int pairs = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const uint64_t s = std::max(placed[i].start, placed[j].start);
            const uint64_t e = std::min(placed[i].end, placed[j].end);
            if (s >= e) {
                continue;
            }
            ++pairs;
            int seen = 0;
            for (int k = 0; k < map.overlapCount; ++k) {
                const FlashOverlap& o = map.overlaps[k];
                if ((o.a == placed[i].block && o.b == placed[j].block) ||
                    (o.a == placed[j].block && o.b == placed[i].block)) {
                    CHECK(o.start == s && o.end == e);
                    ++seen;
                }
            }
            CHECK(seen == 1);
        }
    }
    CHECK(map.overlapCount == pairs);
    for (int k = 0; k < map.overlapCount; ++k) {
        CHECK(rank(map.overlaps[k].a) < rank(map.overlaps[k].b));
        if (k > 0) {
            const int pa = rank(map.overlaps[k - 1].a);
            const int pb = rank(map.overlaps[k - 1].b);
            const int a = rank(map.overlaps[k].a);
            const int b = rank(map.overlaps[k].b);
            CHECK(pa < a || (pa == a && pb < b));
        }
    }

    if (bytes == nullptr) {
        return;
    }
    uint64_t erased = 0;
    uint64_t zero = 0;
    uint64_t data = 0;
    for (int i = 0; i < map.regionCount; ++i) {
        const FlashRegion& g = map.regions[i];
        if (g.kind == REGION_BLOCK) {
            continue;
        }
        bool allFF = true;
        bool all00 = true;
        for (uint64_t at = g.start; at < g.end; ++at) {
            allFF = allFF && bytes[at] == 0xFF;
            all00 = all00 && bytes[at] == 0x00;
        }
        const FlashRegionKind want = allFF ? REGION_ERASED : all00 ? REGION_ZERO : REGION_DATA;
        CHECK(g.kind == want);
        (want == REGION_ERASED ? erased : want == REGION_ZERO ? zero : data) += g.end - g.start;
    }
    CHECK(map.erasedBytes == erased && map.zeroBytes == zero && map.dataBytes == data);
    CHECK(inBlocks + erased + zero + data == size);
}

void CheckFormats(const char* path, const ImageInspection& r, const FlashMap& map)
{
    std::string text;
    FormatMapText(path, r, map, &text);
    std::string json;
    FormatMapJson(path, r, map, &json);
    std::string svg = FormatMapSvg(path, r, map);
    for (const std::string* out : {&json, &svg}) {
        for (char c : *out) {
            const unsigned char u = static_cast<unsigned char>(c);
            CHECK(u == '\n' || (u >= 0x20 && u <= 0x7E));
        }
    }
    CHECK(json.size() > 2 && json.compare(json.size() - 2, 2, "}\n") == 0);
    if (r.status != IMAGE_ACCEPTED || map.status != FLASH_MAP_DONE) {
        CHECK(svg.empty());
        return;
    }
    CHECK(svg.size() > 7 && svg.compare(svg.size() - 7, 7, "</svg>\n") == 0);
    size_t swatches = 0;
    for (size_t at = svg.find("class=\"swatch\""); at != std::string::npos;
         at = svg.find("class=\"swatch\"", at + 1)) {
        ++swatches;
    }
    CHECK(swatches == Placed(r).size());
}

// Reads numbers off the input; zeros once it is used up.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint64_t Take(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = (v << 8) | (at < size ? data[at++] : 0);
        }
        return v;
    }
};

// An accepted inspection made up from the bytes: any size, blocks anywhere
// inside it with any extent, often at the same offset as the block before.
void MakeInspection(const uint8_t* data, size_t size, ImageInspection* r)
{
    Reader in{data, size};
    std::memset(r, 0, sizeof *r);
    const uint64_t sizeKind = in.Take(1) % 3;
    r->size = in.Take(sizeKind == 0 ? 2 : sizeKind == 1 ? 4 : 8);
    const BoardTable& boards = KnownBoards();
    r->board = &boards.boards[in.Take(1) % static_cast<uint64_t>(boards.count)];
    r->status = IMAGE_ACCEPTED;
    r->opened = true;
    r->blockCount = BoardBlockCount(*r->board);
    uint64_t previous = 0;
    for (int i = 0; i < r->blockCount; ++i) {
        InspectedBlock& b = r->blocks[i];
        b.name = r->board->blocks[i].name;
        b.id = r->board->blocks[i].id;
        const uint64_t flags = in.Take(1);
        b.found = r->size > 0 && (flags & 1) != 0;
        if (!b.found) {
            continue;
        }
        b.extentReadable = (flags & 2) != 0;
        b.offset = (flags & 4) ? previous : in.Take(8) % r->size;
        previous = b.offset;
        const uint64_t extentKind = (flags >> 3) & 3;
        b.extent = extentKind == 0   ? 0
                   : extentKind == 1 ? 0xFFFFFFFFu
                                     : static_cast<uint32_t>(in.Take(4));
        b.pastEnd = b.extent > r->size - b.offset;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = ScratchImage().c_str();
    FILE* f = std::fopen(path, "wb");
    CHECK(f != nullptr);
    CHECK(std::fwrite(data, 1, size, f) == size);
    CHECK(std::fclose(f) == 0);

    ImageInspection inspection;
    InspectImage(path, &inspection);
    FlashMap map;
    MapImage(path, inspection, &map);
    if (inspection.status != IMAGE_ACCEPTED) {
        CHECK(map.status == FLASH_MAP_NOT_ACCEPTED && map.regionCount == 0);
    } else {
        CheckLayout(inspection, map, data);
    }
    CheckFormats(path, inspection, map);

    ImageInspection made;
    MakeInspection(data, size, &made);
    FlashMap plan;
    PlanFlashMap(made, &plan);
    CheckLayout(made, plan, nullptr);
    // Kinds from the input, so that the picture meets every fill.
    for (int i = 0; i < plan.regionCount; ++i) {
        if (plan.regions[i].kind == REGION_GAP) {
            plan.regions[i].kind = static_cast<FlashRegionKind>(REGION_ERASED + i % 3);
        }
    }
    CheckFormats("made\x01<&>.bin", made, plan);
    return 0;
}
