// korvanta-cli map in-process: its options, its sizes for people, the
// escaping of texts in the picture, and the JSON and SVG of a map made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_options.h"
#include "flash_map.h"
#include "map_report.h"
#include "map_svg.h"

namespace {

// Builds a NUL-terminated argv with the program name in front, as `main` receives it, and returns
// the parser's status. The parser's message comes back through `err`.
ParseStatus Parse(const std::vector<const char*>& args, CliOptions* options, std::string* err)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("korvanta-cli"));
    for (const char* a : args) {
        argv.push_back(const_cast<char*>(a));
    }
    // The trailing null keeps argv[argc] null as in `main`, so argc is one less than the vector's
    // size.
    argv.push_back(nullptr);
    char message[160];
    const ParseStatus status = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(),
                                                options, message, sizeof message);
    *err = message;
    return status;
}

TEST(MapOptions, Table)
{
    // One row per command line. A null `image` is not checked, and a null `svg` requires `svgPath`
    // to stay null. An empty `errPart` is found at position 0 of any message, so it passes on
    // every row. The rows show that `--svg` takes the next argument even when that is `--json`,
    // and that `--` makes `--svg` the image.
    const struct {
        std::vector<const char*> args;
        bool ok;
        const char* image;
        bool json;
        const char* svg;
        const char* errPart;
        // clang-format off
    } cases[] = {
        {{"map", "a.bin"}, true, "a.bin", false, nullptr, ""},
        {{"map", "a.bin", "--json"}, true, "a.bin", true, nullptr, ""},
        {{"--svg", "m.svg", "map", "a.bin"}, true, "a.bin", false, "m.svg", ""},
        {{"map", "--svg=m m.svg", "a.bin", "--json"}, true, "a.bin", true, "m m.svg", ""},
        {{"map", "a.bin", "--svg", "--json"}, true, "a.bin", false, "--json", ""},
        {{"map", "--", "--svg"}, true, "--svg", false, nullptr, ""},
        {{"map"}, false, nullptr, false, nullptr, "map needs an IMAGE"},
        {{"map", "a.bin", "b.bin"}, false, "a.bin", false, nullptr, "map takes one image"},
        {{"map", "a.bin", "--svg"}, false, "a.bin", false, nullptr, "--svg needs a file name"},
        {{"map", "a.bin", "--svg="}, false, "a.bin", false, nullptr, "empty"},
        {{"map", "a.bin", "--svg", "x", "--svg", "y"}, false, "a.bin", false, "x", "twice"},
        {{"map", "a.bin", "--all"}, false, "a.bin", false, nullptr, "--all belongs to extract and scan, not map"},
        {{"map", "a.bin", "-o", "d"}, false, "a.bin", false, nullptr, "-o belongs to extract, not map"},
        {{"info", "a.bin", "--svg", "x"}, false, "a.bin", false, "x", "--svg belongs to map, not info"},
        {{"extract", "a.bin", "--all", "--svg", "x"}, false, "a.bin", false, "x",
         "--svg belongs to map, not extract"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Brackets around each argument keep spaces visible in the trace, as in "[--svg=m m.svg]".
        std::string shown;
        for (const char* a : c.args) {
            shown.append(" [").append(a).append("]");
        }
        SCOPED_TRACE(shown);
        CliOptions options;
        std::string err;
        // An ASSERT inside the loop ends the whole test, so the rows after a wrong status are not
        // run.
        ASSERT_EQ(Parse(c.args, &options, &err), c.ok ? PARSE_OK : PARSE_USAGE_ERROR) << err;
        EXPECT_NE(err.find(c.errPart), std::string::npos) << err;
        if (c.ok) {
            EXPECT_EQ(options.command, CLI_MAP);
        }
        // The image is also checked on failing rows: the parser has already stored the first
        // image, for example "a.bin" in the "map takes one image" row.
        if (c.image) {
            EXPECT_STREQ(options.image, c.image);
        }
        EXPECT_EQ(options.json, c.json);
        if (c.svg) {
            EXPECT_STREQ(options.svgPath, c.svg);
        } else {
            EXPECT_EQ(options.svgPath, nullptr);
        }
    }
    EXPECT_NE(std::string(CommandUsage(CLI_MAP)).find("--svg FILE"), std::string::npos);
    EXPECT_NE(std::string(GeneralUsage()).find("map IMAGE"), std::string::npos);
}

TEST(MapSizes, ThreeSignificantDigitsInTheLargestFittingUnit)
{
    // Below 1024 the count is exact. Above it, three significant digits are shown in the largest
    // unit whose rounded value stays below 1000. 1536/1024 = 1.5 gives "1.50 KiB". 1023488 bytes
    // is 999.5 KiB, which would round to 1000 KiB, so it moves to MiB: 1023488/1048576 ≈ 0.976,
    // shown as "0.98 MiB". UINT64_MAX is just under 16 EiB and rounds to "16.0 EiB".
    const struct {
        uint64_t bytes;
        const char* text;
        // clang-format off
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {98304, "96.0 KiB"},
        {294912, "288 KiB"},
        {uint64_t{999} * 1024, "999 KiB"},          // below 999.5 KiB is KiB, from there on...
        {1023488, "0.98 MiB"},            // ...the next unit (999.5 KiB)
        {uint64_t{1023} * 1024, "1.00 MiB"},
        {1376256, "1.31 MiB"},
        {16777216, "16.0 MiB"},
        {uint64_t{3} << 30, "3.00 GiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
    }
}

TEST(MapSvgText, EscapesMarkupAndControlsReplacesBytesThatAreNotUtf8)
{
    // Markup characters become entities, and an existing entity is escaped again. Controls become
    // \xNN text: tab and newline as well, and a two-byte C1 control as two escapes. A byte that is
    // not valid UTF-8 becomes one replacement character per byte, so the truncated three-byte lead
    // before '<' gives two of them. Outside Windows a backslash is itself written as \x5C, so a
    // literal backslash can't be mistaken for an escape.
    const struct {
        const char* text;
        const char* svg;
        // clang-format off
    } cases[] = {
        {"logo_radio", "logo_radio"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"&amp;", "&amp;amp;"},
        {"say \"x\" 'y'", "say &quot;x&quot; &apos;y&apos;"},
#ifdef _WIN32
        {"C:\\img", "C:\\img"},  // the separator: no name holds it
#else
        {"C:\\img", "C:\\x5Cimg"},
#endif
        {"\x01\t\n\x7F", "\\x01\\x09\\x0A\\x7F"},
        {"caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"},
        {"\xD0\xBF \xF0\x9F\x93\xA1", "\xD0\xBF \xF0\x9F\x93\xA1"},
        {"c1\xC2\x85", "c1\\xC2\\x85"},
        {"\xE2\x82<", "\xEF\xBF\xBD\xEF\xBF\xBD&lt;"},
        {"", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(SvgText(c.text), c.svg) << c.text;
    }
}

// Well-formed UTF-8 without a control character other than a line break,
// checked byte by byte here rather than by the decoder under test.
bool ValidXmlUtf8(const std::string& text)
{
    // Each pass finds the sequence length from the lead byte, or 0 for a byte that cannot start a
    // character here.
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        // Leads from 0xF5 up fall into the next branch and get length 0, as do 0xC0, 0xC1 and
        // continuation bytes in the branch after it.
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = lead <= 0xEF ? 3 : 0;
        } else if (lead >= 0xC2) {
            length = 2;
        } else if (lead >= 0x80 || (lead < 0x20 && lead != '\n') || lead == 0x7F) {
            length = 0;
        }
        // A sequence running past the end, such as a lone 0xE2 as the last byte, is rejected.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        // Every byte after the lead must be 10xxxxxx. For "\xE2\x82<" the third byte 0x3C fails
        // this test.
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        // 0xC2 followed by 0x80..0x9F encodes U+0080..U+009F.
        if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            return false;  // C1
        }
        i += length;
    }
    return true;
}

// An accepted inspection of `size` bytes (0x1000 unless said) with
// bootloader, main code and a logo that overlaps the main code; CAS_data
// unplaced.
struct Fixture {
    // What the map formatters read: status, size, board and the per-block names.
    ImageInspection inspection;
    // Planned from `inspection` by PlanFlashMap, with its gaps then relabelled as erased.
    FlashMap map;
};

Fixture MakeFixture(uint64_t size = 0x1000, uint32_t mainCodeExtent = 0x300)
{
    Fixture f;
    // Zeroing everything leaves every block not listed in `found` unfound, with null names until
    // they are copied below.
    std::memset(&f.inspection, 0, sizeof f.inspection);
    ImageInspection& r = f.inspection;
    r.status = IMAGE_ACCEPTED;
    r.opened = true;
    r.size = size;
    r.board = BoardForModel(BOARD_3329C);
    r.blockCount = BoardBlockCount(*r.board);
    // Names and ids come from the board's catalogue, so block index i matches the board's block i.
    for (int i = 0; i < r.blockCount; ++i) {
        r.blocks[i].name = r.board->blocks[i].name;
        r.blocks[i].id = r.board->blocks[i].id;
    }
    // Bootloader 0..0x100; main code from 0x100 to 0x100 + extent (0x400 by default); logo
    // 0x380..0x400, overlapping the main code at 896..1024. Block 2 is found at 0xFF8 but its
    // extent is unreadable, which leaves it unplaced.
    const struct {
        int index;
        uint64_t offset;
        bool readable;
        uint32_t extent;
    } found[] = {{0, 0, true, 0x100},
                 {1, 0x100, true, mainCodeExtent},
                 {4, 0x380, true, 0x80},
                 {2, 0xFF8, false, 0}};
    for (const auto& b : found) {
        r.blocks[b.index].found = true;
        r.blocks[b.index].offset = b.offset;
        r.blocks[b.index].extentReadable = b.readable;
        r.blocks[b.index].extent = b.extent;
    }
    PlanFlashMap(r, &f.map);
    // Each gap becomes erased and its length is added to erasedBytes. With the defaults,
    // 1024..4096 adds 3072 and appears in the JSON as kind "erased".
    for (int i = 0; i < f.map.regionCount; ++i) {
        if (f.map.regions[i].kind == REGION_GAP) {
            f.map.regions[i].kind = REGION_ERASED;
            f.map.erasedBytes += f.map.regions[i].end - f.map.regions[i].start;
        }
    }
    return f;
}

TEST(MapJson, TheShapeOfTheIssue)
{
    const Fixture f = MakeFixture();
    std::string out;
    FormatMapJson("dir/a\"b.bin", f.inspection, f.map, &out);
    // Regions are listed in start order. The main code keeps its full 256..1024 even where the
    // logo overlaps it, and the shared span is reported separately under "overlaps". The quote in
    // the path is escaped as \".
    EXPECT_EQ(out, "{\"image\": \"dir/a\\\"b.bin\", \"size\": 4096, \"status\": \"ok\", "
                   "\"board\": {\"model\": 3, \"name\": \"ALI-3329C\"}, \"regions\": ["
                   "{\"start\": 0, \"end\": 256, \"kind\": \"block\", \"name\": \"bootloader\"}, "
                   "{\"start\": 256, \"end\": 1024, \"kind\": \"block\", \"name\": \"maincodeC\"}, "
                   "{\"start\": 896, \"end\": 1024, \"kind\": \"block\", \"name\": \"logo\"}, "
                   "{\"start\": 1024, \"end\": 4096, \"kind\": \"erased\"}], \"overlaps\": ["
                   "{\"a\": \"maincodeC\", \"b\": \"logo\", \"start\": 896, \"end\": 1024}], "
                   "\"unplaced\": [\"CAS_data\"]}\n");
}

TEST(MapJson, NoMapGivesTheStatusAndEmptyLists)
{
    Fixture f = MakeFixture();
    std::string out;
    // With a failed map the regions already planned are not shown; every list is empty and only
    // the status changes.
    f.map.status = FLASH_MAP_READ_ERROR;
    FormatMapJson("a.bin", f.inspection, f.map, &out);
    EXPECT_EQ(out, "{\"image\": \"a.bin\", \"size\": 4096, \"status\": \"read_error\", "
                   "\"board\": {\"model\": 3, \"name\": \"ALI-3329C\"}, \"regions\": [], "
                   "\"overlaps\": [], \"unplaced\": []}\n");
    f.map.status = FLASH_MAP_NOT_ACCEPTED;
    f.inspection.status = IMAGE_NO_MAINCODE;
    // Without a board, "board" is written as null.
    f.inspection.board = nullptr;
    out.clear();
    FormatMapJson("a.bin", f.inspection, f.map, &out);
    EXPECT_EQ(out, "{\"image\": \"a.bin\", \"size\": 4096, \"status\": \"no_maincode\", "
                   "\"board\": null, \"regions\": [], \"overlaps\": [], \"unplaced\": []}\n");
    // With no accepted map there is no picture at all, only an empty string.
    EXPECT_EQ(FormatMapSvg("a.bin", f.inspection, f.map), "");
}

TEST(MapSvg, EveryTextEscapedEveryBlockInTheLegend)
{
    const Fixture f = MakeFixture();
    // The path holds markup, a quote, a lone 0xE9 byte (not valid UTF-8 alone) and a control byte.
    const std::string svg = FormatMapSvg("<evil>&\"\xE9\x01.bin", f.inspection, f.map);
    // The picture opens with an XML declaration.
    ASSERT_EQ(svg.compare(0, 5, "<?xml"), 0);
    EXPECT_EQ(svg.find("<evil>"), std::string::npos);
    // The path appears escaped: entities, the lone byte as a replacement character, 0x01 as \x01.
    EXPECT_NE(svg.find("&lt;evil&gt;&amp;&quot;\xEF\xBF\xBD\\x01.bin"), std::string::npos);
    EXPECT_TRUE(ValidXmlUtf8(svg));
    // Nothing fetched from elsewhere: no links, scripts, images or font files.
    for (const char* outside : {"href", "<script", "<image", "@font-face", "url(http"}) {
        EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
    }
    for (int block : {0, 1, 4}) {
        const std::string swatch =
            std::string("class=\"swatch\" data-block=\"") + f.inspection.blocks[block].name + "\"";
        const size_t at = svg.find(swatch);
        ASSERT_NE(at, std::string::npos) << swatch;
        // The offset of 6 skips `fill="`, and the seven characters after it must be the block's
        // colour for that catalogue index.
        EXPECT_EQ(svg.compare(svg.find("fill=\"", at) + 6, 7, MapBlockColour(block)), 0);
    }
    // The unplaced block gets no swatch, but its name is still written.
    EXPECT_EQ(svg.find("data-block=\"CAS_data\""), std::string::npos);
    EXPECT_NE(svg.find("CAS_data"), std::string::npos) << "the unplaced block is named";
    // A 4096-byte image fits in one row covering all of it.
    EXPECT_NE(svg.find("class=\"row\" data-start=\"0\" data-end=\"4096\""), std::string::npos);
}

// A long title keeps its end, cut between characters, never inside one.
TEST(MapSvg, LongNameIsCutBetweenCharacters)
{
    const Fixture f = MakeFixture();
    // The pieces are 2, 3 and 4 bytes long, plus an ASCII byte with a 2-byte character. Repeated
    // 200 times, they make the title long enough to be cut.
    for (const char* piece : {"\xD0\xBF", "\xE5\x9B\xBA", "\xF0\x9F\x93\xA1", "a\xD0\xBF"}) {
        // Ends of one to three ASCII bytes move the cut across each place in a character.
        for (const char* end : {".", ".b", ".bi"}) {
            std::string path;
            for (int i = 0; i < 200; ++i) {
                path += piece;
            }
            path += end;
            const std::string svg = FormatMapSvg(path.c_str(), f.inspection, f.map);
            // A cut inside a multi-byte character would leave a broken sequence, which
            // ValidXmlUtf8 rejects.
            EXPECT_TRUE(ValidXmlUtf8(svg)) << piece << end;
            EXPECT_NE(svg.find("Flash map: ..."), std::string::npos) << piece;
            // The <title> keeps the whole path; only the visible heading is shortened behind
            // "...".
            EXPECT_NE(svg.find("<title>Flash map of " + path + "</title>"), std::string::npos);
        }
    }
}

// Each element of the picture that starts with `prefix`: its attributes and
// the text up to the next tag.
std::vector<std::map<std::string, std::string>> Elements(const std::string& svg,
                                                         const std::string& prefix)
{
    std::vector<std::map<std::string, std::string>> found;
    // Attribute names are only lowercase letters and hyphens. This is why the "#text" key can
    // never clash with one.
    const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    // Searching again from at + 1 finds each later element that starts with the prefix.
    for (size_t at = svg.find(prefix); at != std::string::npos; at = svg.find(prefix, at + 1)) {
        const size_t close = svg.find('>', at);
        const std::string tag = svg.substr(at, close - at);
        std::map<std::string, std::string> element;
        for (std::sregex_iterator a(tag.begin(), tag.end(), attribute), end; a != end; ++a) {
            element[(*a)[1]] = (*a)[2];
        }
        // The text between this tag's '>' and the next '<', which is empty for an element followed
        // directly by another tag.
        element["#text"] = svg.substr(close + 1, svg.find('<', close) - close - 1);
        found.push_back(element);
    }
    return found;
}

double Number(const std::map<std::string, std::string>& element, const char* name)
{
    // `at` throws when the attribute is missing and `stod` throws when it is not a number, so
    // either failure fails the test.
    return std::stod(element.at(name));
}

// Where things are drawn, worked out here from the offsets: every row 960 px
// from x 20 for its bytes, the rows back to back; each block's piece in each
// row it touches, and each tick label, at its offset on that scale.
TEST(MapSvg, RowsBlocksAndTicksStandAtTheirOffsets)
{
    constexpr uint64_t MiB = uint64_t{1024} * 1024;
    const struct {
        uint64_t size;
        uint32_t mainCodeExtent;
        size_t rows;
    } cases[] = {
        {0x1000, 0x300, 1},
        {4 * MiB, 0x300000, 1},         // the largest image in one bar
        {9 * MiB, 0x300000, 5},         // rows of 2 MiB, the last one short
        {4 * MiB + 1024, 0x2FFF00, 5},  // rows of 1 MiB; the main code ends on a row's end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Fixture f = MakeFixture(c.size, c.mainCodeExtent);
        const std::string svg = FormatMapSvg("a.bin", f.inspection, f.map);
        const auto rows = Elements(svg, "<rect class=\"row\"");
        ASSERT_EQ(rows.size(), c.rows);
        // The first row starts at 0, so its data-end is the bytes per row. For 9 MiB that is 2
        // MiB.
        const double rowBytes = std::stod(rows[0].at("data-end"));
        // Maps an offset to x on the given row: 20 + (offset − row start) × 960 / rowBytes. On a 2
        // MiB row, an offset 1 MiB in gives x 500.
        const auto xOf = [&](double offset, const std::map<std::string, std::string>& row) {
            return 20 + (offset - std::stod(row.at("data-start"))) * 960 / rowBytes;
        };
        // Each row must start where the last one ended. A short last row is drawn narrower: for 9
        // MiB, the last row holds 1 MiB and is 480 wide.
        uint64_t next = 0;
        for (const auto& row : rows) {
            EXPECT_EQ(std::stoull(row.at("data-start")), next);
            next = std::stoull(row.at("data-end"));
            EXPECT_DOUBLE_EQ(Number(row, "x"), 20);
            EXPECT_NEAR(Number(row, "x") + Number(row, "width"),
                        xOf(static_cast<double>(next), row), 0.01);
        }
        EXPECT_EQ(next, c.size);
        // Blocks and labels are matched to rows by y, within 0.01. After a miss, `rows[0]` is
        // returned only so the checks can go on.
        const auto rowAt = [&](double y) {
            for (const auto& row : rows) {
                if (std::abs(Number(row, "y") - y) < 0.01) {
                    return row;
                }
            }
            ADD_FAILURE() << "no row at y " << y;
            return rows[0];
        };

        std::map<std::string, int> pieces;
        for (const auto& block : Elements(svg, "<rect class=\"block\"")) {
            const auto row = rowAt(Number(block, "y"));
            // The region is found by the block's name.
            const FlashRegion* region = nullptr;
            for (int i = 0; i < f.map.regionCount; ++i) {
                if (f.map.regions[i].kind == REGION_BLOCK &&
                    f.inspection.blocks[f.map.regions[i].block].name == block.at("data-block")) {
                    region = &f.map.regions[i];
                }
            }
            ASSERT_NE(region, nullptr) << block.at("data-block");
            // The piece drawn in this row is the region clipped to the row's own range.
            const double from = std::max<double>(static_cast<double>(region->start),
                                                 std::stod(row.at("data-start")));
            const double to =
                std::min<double>(static_cast<double>(region->end), std::stod(row.at("data-end")));
            double x0 = xOf(from, row);
            double x1 = xOf(to, row);
            // For example, the 256-byte bootloader in a 4 MiB row is 256 × 960 / 4194304 ≈ 0.06
            // wide. It is widened to 2, centred, and held between x 20 and the row's right end
            // minus 2.
            if (x1 - x0 < 2) {
                // Too small to see: 2 px about its middle, inside the row.
                const double right = xOf(std::stod(row.at("data-end")), row);
                x0 = std::min(std::max(20.0, (x0 + x1) / 2 - 1), right - 2);
                x1 = x0 + 2;
            }
            EXPECT_NEAR(Number(block, "x"), x0, 0.01) << block.at("data-block");
            EXPECT_NEAR(Number(block, "width"), x1 - x0, 0.01) << block.at("data-block");
            ++pieces[block.at("data-block")];
        }
        // The main code runs over the rows its extent reaches, the others stay in the first.
        const size_t mainRows = std::min<size_t>(
            c.rows, (0x100 + c.mainCodeExtent - 1) / static_cast<size_t>(rowBytes) + 1);
        EXPECT_EQ(pieces,
                  (std::map<std::string, int>{
                      {"bootloader", 1}, {"maincodeC", static_cast<int>(mainRows)}, {"logo", 1}}));

        size_t ticks = 0;
        for (const auto& label : Elements(svg, "<text x=")) {
            // Only hex labels with a text-anchor are ticks. Other text is skipped.
            if (label.at("#text").compare(0, 2, "0x") != 0 || label.count("text-anchor") == 0) {
                continue;
            }
            // A tick label sits 9 above the top of its row.
            const auto row = rowAt(Number(label, "y") + 9);
            // `stod` reads the "0x" text as a hexadecimal number, which is the tick's offset.
            EXPECT_NEAR(Number(label, "x"), xOf(std::stod(label.at("#text"), nullptr), row), 0.01)
                << label.at("#text");
            ++ticks;
        }
        EXPECT_GE(ticks, 4 * rows.size()) << "a scale over every row";
    }
}

TEST(MapSvg, ColoursAreDistinctAndNoneIsAGapsOrTheOverlapsColour)
{
    std::vector<std::string> seen;
    // Every catalogue index must have a 7-character colour unlike every other index's colour.
    for (int i = 0; i < CATALOGUE_MAX; ++i) {
        const std::string colour = MapBlockColour(i);
        ASSERT_EQ(colour.size(), 7u);
        for (const std::string& other : seen) {
            EXPECT_NE(colour, other);
        }
        seen.push_back(colour);
    }
    const Fixture f = MakeFixture();
    const std::string svg = FormatMapSvg("a.bin", f.inspection, f.map);
    // The gap and overlap fills as the picture uses them.
    for (const char* kind : {"class=\"erased\"", "class=\"overlap\""}) {
        const size_t at = svg.find(kind);
        ASSERT_NE(at, std::string::npos) << kind;
        const size_t paint =
            svg.find(std::string(kind) == "class=\"overlap\"" ? "stroke=\"" : "fill=\"", at);
        // The seven characters after the attribute's opening quote.
        const std::string colour = svg.substr(svg.find('"', paint) + 1, 7);
        for (const std::string& block : seen) {
            EXPECT_NE(colour, block) << kind;
        }
    }
}

}  // namespace
