#include "map_svg.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "map_report.h"
#include "report_text.h"

namespace {

// Geometry in pixels. Text is monospace so that widths can be known here:
// 11 px DejaVu Sans Mono advances 6.62 px a character; a little more leaves room
// for other monospace faces.
constexpr double WIDTH = 1000;
constexpr double MARGIN = 20;
constexpr double BAR_WIDTH = WIDTH - 2 * MARGIN;
constexpr double CHAR_WIDTH = 6.8;
constexpr double FONT = 11;
constexpr double SMALL_FONT = 9;       // for a label that fits a block only so
constexpr double LINE = 15;            // one line of 11 px text
constexpr double SCALE_HEIGHT = 20;    // tick labels and ticks above a bar
constexpr double STRIP_HEIGHT = 6;     // the red marks under a bar where blocks overlap
constexpr double MIN_BLOCK_WIDTH = 2;  // a block too small to see still shows

constexpr uint64_t MIB = uint64_t{1024} * 1024;
constexpr uint64_t SINGLE_BAR_MAX = 4 * MIB;  // larger images are drawn in rows
constexpr uint64_t MAX_ROWS = 8;

const char* const ERASED_FILL = "#EEF1F5";
const char* const ERASED_EDGE = "#B8BEC6";
const char* const ZERO_FILL = "#C2C2C2";
const char* const ZERO_LINE = "#8A8A8A";
const char* const DATA_FILL = "#383838";
const char* const OVERLAP_RED = "#D62728";
const char* const TEXT_DARK = "#1A1A1A";

const char* const PALETTE[] = {
    "#4E79A7", "#F28E2B", "#59A14F", "#B07AA1", "#76B7B2", "#EDC948", "#9C755F", "#FF9DA7",
    "#8CD17D", "#A0CBE8", "#FFBE7D", "#D4A6C8", "#86BCB6", "#F1CE63", "#D7B5A6", "#499894",
};
static_assert(sizeof PALETTE / sizeof PALETTE[0] >= CATALOGUE_MAX, "a colour per catalogue entry");

void Appendf(std::string* out, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) {
        out->append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n)
                                                               : sizeof text - 1);
    }
}

// XML's special characters of text that is already printable (valid UTF-8, no
// control characters).
std::string EscapeShown(const std::string& shown)
{
    std::string out;
    for (char c : shown) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// A byte that continues a UTF-8 sequence: the character began before it.
bool ContinuesCharacter(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters of valid UTF-8 text.
size_t CharacterCount(const std::string& shown)
{
    return static_cast<size_t>(
        std::count_if(shown.begin(), shown.end(), [](char c) { return !ContinuesCharacter(c); }));
}

double TextWidth(const std::string& shown)
{
    return static_cast<double>(CharacterCount(shown)) * CHAR_WIDTH;
}

// The last `count` characters of valid UTF-8 text: never a piece of one.
std::string LastCharacters(const std::string& shown, size_t count)
{
    size_t start = shown.size();
    for (size_t taken = 0; start > 0 && taken < count; ++taken) {
        --start;
        while (start > 0 && ContinuesCharacter(shown[start])) {
            --start;
        }
    }
    return shown.substr(start);
}

// Width in pixels of text as SvgText writes it, counting each entity as one character.
double EscapedWidth(const std::string& escaped)
{
    size_t chars = 0;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (ContinuesCharacter(escaped[i])) {
            continue;
        }
        if (escaped[i] == '&') {
            const size_t semi = escaped.find(';', i);
            if (semi != std::string::npos) {
                i = semi;
            }
        }
        ++chars;
    }
    return static_cast<double>(chars) * CHAR_WIDTH;
}

std::string HexOffset(uint64_t value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
    return text;
}

int HexDigits(uint64_t value)
{
    int digits = 1;
    while (value >>= 4) {
        ++digits;
    }
    return digits;
}

struct Placed {
    int block;  // catalogue index
    uint64_t start;
    uint64_t end;
    int lane;          // blocks that overlap another are stacked in lanes; -1: the bar's height
    std::string name;  // escaped
    std::string size;  // escaped
};

// A run of offsets drawn as one bar, end exclusive.
struct Row {
    uint64_t start;
    uint64_t end;
};

// Everything the drawing needs that does not depend on where it is drawn,
// worked out once: the blocks with their lanes, the rows, the scale.
struct Layout {
    const char* path = nullptr;
    const ImageInspection* inspection = nullptr;
    const FlashMap* map = nullptr;
    std::vector<Placed> placed;  // in the map's order: by start
    std::vector<Row> rows;
    uint64_t rowBytes = 1;   // offsets a row's width stands for
    uint64_t tickStep = 16;  // bytes between the scale's ticks
    int digits = 6;          // of every hexadecimal offset shown
    double laneHeight = 40;
    double barHeight = 40;
};

// The picture as it is drawn: its elements and its width (wider when a label
// runs past the bars' right end).
struct Canvas {
    std::string body;
    double width = WIDTH;
};

// A label below a row, on a leader from its block.
struct OutsideLabel {
    double anchor;  // where the leader leaves the block
    double from;    // bottom of the block's rectangle
    std::string text;
};

struct Label {
    double left;  // the text and its leader, with room around
    double right;
    double anchor;  // where the leader leaves the bar
    int lane;
};

// Where outside labels go below one row, in lanes 15 px apart. Each leader
// runs straight down from its block to its label, whose text starts right of
// it (the picture widens for a label near its right edge). Labels are placed
// from the rightmost block leftwards, each in the first lane where it clears
// the labels there and neither crosses a leader nor is crossed by one: the
// labels of crowded small blocks form a staircase.
struct LabelLanes {
    std::vector<Label> labels;
    int lanes = 0;
};

bool LaneFits(const LabelLanes& lanes, int lane, const Label& label, bool noCrossing)
{
    constexpr double SPACE = 6;
    for (const Label& l : lanes.labels) {
        if (l.lane == lane && label.left < l.right + SPACE && l.left < label.right + SPACE) {
            return false;
        }
        if (!noCrossing) {
            continue;
        }
        // A leader runs down through every lane above its label's.
        if (l.lane < lane && label.anchor >= l.left && label.anchor <= l.right) {
            return false;
        }
        if (l.lane > lane && l.anchor >= label.left && l.anchor <= label.right) {
            return false;
        }
    }
    return true;
}

// The lane of a label whose leader leaves the bar at `anchor`.
int PlaceLabel(LabelLanes* lanes, double anchor, double textWidth)
{
    Label label{anchor - 2, anchor + 4 + textWidth, anchor, 0};
    // Blocks drawn at the same place cannot all have clean leaders: past
    // that many lanes a crossing is taken.
    constexpr int CLEAN_LANES = 12;
    while (label.lane < CLEAN_LANES && !LaneFits(*lanes, label.lane, label, true)) {
        ++label.lane;
    }
    if (label.lane == CLEAN_LANES) {
        label.lane = 0;
        while (!LaneFits(*lanes, label.lane, label, false)) {
            ++label.lane;
        }
    }
    lanes->labels.push_back(label);
    lanes->lanes = std::max(lanes->lanes, label.lane + 1);
    return label.lane;
}

// ------------------------------------------------------------------ layout --

bool InAnOverlap(const FlashMap& map, int block)
{
    for (int k = 0; k < map.overlapCount; ++k) {
        if (map.overlaps[k].a == block || map.overlaps[k].b == block) {
            return true;
        }
    }
    return false;
}

// The blocks in the map's order; those in an overlap each in a lane of their
// own, and the lanes' heights.
void PlaceBlocks(Layout* layout)
{
    const FlashMap& map = *layout->map;
    std::vector<uint64_t> laneEnds;
    for (int i = 0; i < map.regionCount; ++i) {
        const FlashRegion& r = map.regions[i];
        if (r.kind != REGION_BLOCK) {
            continue;
        }
        Placed p{r.block,
                 r.start,
                 r.end,
                 -1,
                 SvgText(layout->inspection->blocks[r.block].name),
                 SvgText(SizeText(r.end - r.start).c_str())};
        // Regions come sorted by start: the first lane whose last block
        // ended by now takes this one.
        if (InAnOverlap(map, r.block)) {
            size_t lane = 0;
            while (lane < laneEnds.size() && laneEnds[lane] > r.start) {
                ++lane;
            }
            if (lane == laneEnds.size()) {
                laneEnds.push_back(0);
            }
            laneEnds[lane] = r.end;
            p.lane = static_cast<int>(lane);
        }
        layout->placed.push_back(p);
    }
    const int lanes = laneEnds.empty() ? 1 : static_cast<int>(laneEnds.size());
    layout->laneHeight = lanes == 1 ? 40 : 24;
    layout->barHeight = layout->laneHeight * lanes;
}

// Pixels for a number of bytes.
double Px(const Layout& layout, uint64_t bytes)
{
    return static_cast<double>(bytes) * BAR_WIDTH / static_cast<double>(layout.rowBytes);
}

double X(const Layout& layout, const Row& row, uint64_t offset)
{
    return MARGIN + Px(layout, offset - row.start);
}

// One bar for a small image; for a large one rows of a power of two of at
// least 1 MiB, so that rows start at round offsets. Then the scale's step.
void SplitRows(Layout* layout)
{
    const uint64_t size = layout->map->size;
    layout->rowBytes = size;
    if (size > SINGLE_BAR_MAX) {
        const uint64_t perRow = size / MAX_ROWS + (size % MAX_ROWS != 0 ? 1 : 0);
        layout->rowBytes = MIB;
        while (layout->rowBytes < perRow) {
            layout->rowBytes *= 2;
        }
    }
    if (layout->rowBytes == 0) {
        layout->rowBytes = 1;
    }
    const uint64_t rowBytes = layout->rowBytes;
    const uint64_t rows = size / rowBytes + (size % rowBytes != 0 || size == 0 ? 1 : 0);
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t start = r * rowBytes;
        layout->rows.push_back(Row{start, size - start < rowBytes ? size : start + rowBytes});
    }
    layout->digits = std::max(HexDigits(size), 6);
    // Ticks at a power of two: at most eight intervals a row, labels apart.
    const double labelWidth = TextWidth(HexOffset(0, layout->digits)) + 14;
    layout->tickStep = 16;
    while (rowBytes / layout->tickStep > 8 || Px(*layout, layout->tickStep) < labelWidth) {
        layout->tickStep *= 2;
    }
}

Layout MakeLayout(const char* path, const ImageInspection& inspection, const FlashMap& map)
{
    Layout layout;
    layout.path = path;
    layout.inspection = &inspection;
    layout.map = &map;
    PlaceBlocks(&layout);
    SplitRows(&layout);
    return layout;
}

// --------------------------------------------------------------- geometry --

bool Shows(const Layout& layout, const Placed& p, const Row& row)
{
    if (p.end == p.start) {
        return p.start >= row.start && (p.start < row.end || row.end == layout.map->size);
    }
    return p.start < row.end && p.end > row.start;
}

bool Meets(const Row& row, uint64_t start, uint64_t end)
{
    return end > row.start && start < row.end;
}

// The x of `from` and `to` clipped to the row.
void Clip(const Layout& layout, const Row& row, uint64_t from, uint64_t to, double* x0, double* x1)
{
    *x0 = X(layout, row, from > row.start ? from : row.start);
    *x1 = X(layout, row, to < row.end ? to : row.end);
}

// The block's piece in the row, at least MIN_BLOCK_WIDTH wide.
void Span(const Layout& layout, const Placed& p, const Row& row, double* x0, double* x1)
{
    Clip(layout, row, p.start, p.end, x0, x1);
    if (*x1 - *x0 < MIN_BLOCK_WIDTH) {
        // Centred on the block, kept inside the row.
        const double mid = (*x0 + *x1) / 2;
        *x0 = mid - MIN_BLOCK_WIDTH / 2;
        if (*x0 < MARGIN) {
            *x0 = MARGIN;
        }
        const double rowRight = X(layout, row, row.end);
        if (*x0 + MIN_BLOCK_WIDTH > rowRight) {
            *x0 = rowRight - MIN_BLOCK_WIDTH;
        }
        *x1 = *x0 + MIN_BLOCK_WIDTH;
    }
}

// The block's rectangle's top and height in a bar whose top is `top`.
void BlockBox(const Layout& layout, const Placed& p, double top, double* y, double* height)
{
    *y = p.lane < 0 ? top : top + p.lane * layout.laneHeight;
    *height = p.lane < 0 ? layout.barHeight : layout.laneHeight;
}

// True when `row` holds the block's widest piece (the first of equals), so
// a block too small for its label everywhere is labelled once.
bool WidestPieceIn(const Layout& layout, const Placed& p, const Row& row)
{
    uint64_t best = 0;
    uint64_t bestStart = 0;
    bool any = false;
    for (const Row& r : layout.rows) {
        if (!Shows(layout, p, r)) {
            continue;
        }
        const uint64_t s = p.start > r.start ? p.start : r.start;
        const uint64_t e = p.end < r.end ? p.end : r.end;
        if (!any || e - s > best) {
            best = e - s;
            bestStart = r.start;
            any = true;
        }
    }
    return any && bestStart == row.start;
}

// ---------------------------------------------------------------- drawing --

double DrawTitle(const Layout& layout, Canvas* canvas)
{
    const double y = 24;
    // A long path keeps its end, where the file name is.
    const double room = BAR_WIDTH - 9 * 13;
    std::string shown = PrintableReplacing(layout.path);
    const size_t fits = static_cast<size_t>(room / 8.5);
    if (CharacterCount(shown) > fits && fits > 3) {
        shown = "..." + LastCharacters(shown, fits - 3);
    }
    Appendf(&canvas->body,
            "<text x=\"%.1f\" y=\"%.1f\" font-size=\"14\" font-weight=\"bold\" fill=\"%s\">",
            MARGIN, y, TEXT_DARK);
    canvas->body.append("Flash map: ").append(EscapeShown(shown)).append("</text>\n");

    const FlashMap& map = *layout.map;
    std::string line = layout.inspection->board->text;
    line += ", " + std::to_string(map.size) + " bytes (" + SizeText(map.size) + ")";
    if (layout.rows.size() > 1) {
        line += ", " + SizeText(layout.rowBytes) + " a row";
    }
    Appendf(&canvas->body, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">", MARGIN, y + 18, TEXT_DARK);
    canvas->body.append(SvgText(line.c_str())).append("</text>\n");
    return y + 30;
}

void DrawTick(const Layout& layout, const Row& row, uint64_t offset, double base,
              double* lastLabelRight, Canvas* canvas)
{
    const double x = X(layout, row, offset);
    Appendf(&canvas->body,
            "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#555555\"/>\n", x,
            base - 4, x, base + 2);
    const std::string text = HexOffset(offset, layout.digits);
    const double w = TextWidth(text);
    const char* anchor = "middle";
    double left = x - w / 2;
    if (offset == row.start) {
        anchor = "start";
        left = x;
    } else if (offset == row.end) {
        anchor = "end";
        left = x - w;
    }
    // A label that would run into the previous one or off the picture is left out.
    if (left < *lastLabelRight + 10 || left + w > WIDTH - 2 || left < 2) {
        return;
    }
    Appendf(&canvas->body,
            "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"%s\" fill=\"#444444\">%s</text>\n", x,
            base - 7, anchor, text.c_str());
    *lastLabelRight = left + w;
}

void DrawScale(const Layout& layout, const Row& row, double top, Canvas* canvas)
{
    const uint64_t step = layout.tickStep;
    const double base = top - 2;
    const uint64_t first = (row.start + step - 1) / step * step;
    double lastLabelRight = -1e9;
    const bool lastRow = row.end == layout.map->size;
    for (uint64_t t = first; t <= row.end; t += step) {
        DrawTick(layout, row, t, base, &lastLabelRight, canvas);
        if (row.end - t < step) {
            break;
        }
    }
    // The row's end, if it is no tick; the next row starts with it otherwise.
    if (row.end % step != 0 && lastRow) {
        DrawTick(layout, row, row.end, base, &lastLabelRight, canvas);
    }
}

// The gaps between the blocks: erased, zero or other data.
void DrawGaps(const Layout& layout, const Row& row, double top, Canvas* canvas)
{
    const FlashMap& map = *layout.map;
    for (int i = 0; i < map.regionCount; ++i) {
        const FlashRegion& r = map.regions[i];
        if (r.kind == REGION_BLOCK || !Meets(row, r.start, r.end)) {
            continue;
        }
        double x0;
        double x1;
        Clip(layout, row, r.start, r.end, &x0, &x1);
        const char* fill = r.kind == REGION_ERASED ? ERASED_FILL
                           : r.kind == REGION_ZERO ? "url(#zero)"
                                                   : DATA_FILL;
        Appendf(&canvas->body,
                "<rect class=\"%s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                "fill=\"%s\"/>\n",
                FlashRegionKindName(r.kind), x0, top, x1 - x0, layout.barHeight, fill);
    }
}

// The part of block `p` that overlap `o` covers, in the block's lane.
void DrawLanePiece(const Layout& layout, const Row& row, double top, const FlashOverlap& o,
                   const Placed& p, Canvas* canvas)
{
    double x0;
    double x1;
    Clip(layout, row, o.start, o.end, &x0, &x1);
    double y;
    double h;
    BlockBox(layout, p, top, &y, &h);
    Appendf(&canvas->body,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n", x0, y,
            x1 - x0, h, MapBlockColour(p.block));
}

// Every block the bar's height; where two overlap, each again in its own lane.
void DrawBlocks(const Layout& layout, const Row& row, double top, Canvas* canvas)
{
    for (const Placed& p : layout.placed) {
        if (!Shows(layout, p, row)) {
            continue;
        }
        double x0;
        double x1;
        Span(layout, p, row, &x0, &x1);
        Appendf(&canvas->body,
                "<rect class=\"block\" data-block=\"%s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                "height=\"%.2f\" fill=\"%s\"/>\n",
                p.name.c_str(), x0, top, x1 - x0, layout.barHeight, MapBlockColour(p.block));
    }
    const FlashMap& map = *layout.map;
    for (int i = 0; i < map.overlapCount; ++i) {
        const FlashOverlap& o = map.overlaps[i];
        if (!Meets(row, o.start, o.end)) {
            continue;
        }
        for (const Placed& p : layout.placed) {
            if (p.block == o.a || p.block == o.b) {
                DrawLanePiece(layout, row, top, o, p, canvas);
            }
        }
    }
}

// A red frame over each overlap and a red strip under the bar; true when
// the row holds any.
bool DrawOverlaps(const Layout& layout, const Row& row, double top, Canvas* canvas)
{
    const FlashMap& map = *layout.map;
    bool overlapsHere = false;
    for (int i = 0; i < map.overlapCount; ++i) {
        const FlashOverlap& o = map.overlaps[i];
        if (!Meets(row, o.start, o.end)) {
            continue;
        }
        overlapsHere = true;
        double x0;
        double x1;
        Clip(layout, row, o.start, o.end, &x0, &x1);
        if (x1 - x0 < MIN_BLOCK_WIDTH) {
            x1 = x0 + MIN_BLOCK_WIDTH;
        }
        Appendf(&canvas->body,
                "<rect class=\"overlap\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                "fill=\"none\" stroke=\"%s\" stroke-width=\"2\"/>\n"
                "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n",
                x0, top, x1 - x0, layout.barHeight, OVERLAP_RED, x0, top + layout.barHeight + 2,
                x1 - x0, STRIP_HEIGHT, OVERLAP_RED);
    }
    return overlapsHere;
}

// The label inside the block's piece in `row`: name over size, else both
// on one line; in the usual size, else a smaller one. False when it does
// not fit.
bool DrawInsideLabel(const Layout& layout, const Placed& p, const Row& row, double top,
                     Canvas* canvas)
{
    if (p.end <= p.start) {
        return false;
    }
    double x0;
    double x1;
    Span(layout, p, row, &x0, &x1);
    const double width = x1 - x0;
    double boxTop;
    double boxHeight;
    BlockBox(layout, p, top, &boxTop, &boxHeight);
    const double textWidth = std::max(EscapedWidth(p.name), EscapedWidth(p.size));
    const std::string one = p.name + " " + p.size;
    const double center = (x0 + x1) / 2;
    for (double font : {FONT, SMALL_FONT}) {
        const double scale = font / FONT;
        if (boxHeight >= 36 && textWidth * scale + 6 <= width) {
            Appendf(&canvas->body,
                    "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-size=\"%.0f\" "
                    "fill=\"%s\">%s<tspan x=\"%.2f\" dy=\"%.0f\">%s</tspan></text>\n",
                    center, boxTop + boxHeight / 2 - 3, font, TEXT_DARK, p.name.c_str(), center,
                    font + 3, p.size.c_str());
            return true;
        }
        if (EscapedWidth(one) * scale + 6 <= width) {
            Appendf(&canvas->body,
                    "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-size=\"%.0f\" "
                    "fill=\"%s\">%s</text>\n",
                    center, boxTop + boxHeight / 2 + font / 3, font, TEXT_DARK, one.c_str());
            return true;
        }
    }
    return false;
}

OutsideLabel OutsideLabelOf(const Layout& layout, const Placed& p, const Row& row, double top)
{
    double x0;
    double x1;
    Span(layout, p, row, &x0, &x1);
    double boxTop;
    double boxHeight;
    BlockBox(layout, p, top, &boxTop, &boxHeight);
    return OutsideLabel{(x0 + x1) / 2, boxTop + boxHeight, p.name + " " + p.size};
}

// The labels below the bar from `labelsTop`, each on a leader from its
// block, the rightmost first; returns the number of lanes they take.
int DrawOutsideLabels(std::vector<OutsideLabel>* outside, double labelsTop, Canvas* canvas)
{
    std::sort(outside->begin(), outside->end(),
              [](const OutsideLabel& a, const OutsideLabel& b) { return a.anchor > b.anchor; });
    LabelLanes lanes;
    for (const OutsideLabel& o : *outside) {
        const double textWidth = EscapedWidth(o.text);
        const int lane = PlaceLabel(&lanes, o.anchor, textWidth);
        const double middle = labelsTop + lane * LINE + 7;
        canvas->width = std::max(canvas->width, o.anchor + 4 + textWidth + MARGIN);
        Appendf(&canvas->body,
                "<polyline points=\"%.2f,%.2f %.2f,%.2f %.2f,%.2f\" fill=\"none\" "
                "stroke=\"#444444\" stroke-width=\"1\"/>\n"
                "<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\">%s</text>\n",
                o.anchor, o.from, o.anchor, middle, o.anchor + 3, middle, o.anchor + 4, middle + 4,
                TEXT_DARK, o.text.c_str());
    }
    return lanes.lanes;
}

// Draws one row (scale, bar, marks, labels) whose bar's top is `top`;
// returns the y below it.
double DrawRow(const Layout& layout, const Row& row, double top, Canvas* canvas)
{
    DrawScale(layout, row, top, canvas);
    DrawGaps(layout, row, top, canvas);
    DrawBlocks(layout, row, top, canvas);
    const bool overlapsHere = DrawOverlaps(layout, row, top, canvas);
    Appendf(&canvas->body,
            "<rect class=\"row\" data-start=\"%" PRIu64 "\" data-end=\"%" PRIu64
            "\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
            "stroke=\"#555555\" stroke-width=\"0.6\"/>\n",
            row.start, row.end, MARGIN, top, X(layout, row, row.end) - MARGIN, layout.barHeight);

    // Labels: inside every piece of a block wide enough for them, else
    // once, outside below the bar, for the block's widest piece.
    const double bottom = top + layout.barHeight;
    const double labelsTop = bottom + (overlapsHere ? STRIP_HEIGHT + 8 : 8);
    std::vector<OutsideLabel> outside;
    for (const Placed& p : layout.placed) {
        if (!Shows(layout, p, row) || DrawInsideLabel(layout, p, row, top, canvas)) {
            continue;
        }
        if (WidestPieceIn(layout, p, row)) {
            outside.push_back(OutsideLabelOf(layout, p, row, top));
        }
    }
    return labelsTop + DrawOutsideLabels(&outside, labelsTop, canvas) * LINE + 10;
}

// The blocks' swatches in two columns, filled row by row, in catalogue order;
// returns the y below them.
double DrawBlockKeys(const Layout& layout, double y, Canvas* canvas)
{
    const double column = BAR_WIDTH / 2;
    int item = 0;
    for (int b = 0; b < layout.inspection->blockCount; ++b) {
        for (const Placed& p : layout.placed) {
            if (p.block != b) {
                continue;
            }
            const int line = item / 2;
            const double x = MARGIN + (item % 2) * column;
            const double top = y + line * LINE;
            std::string text = p.name + "  " + HexOffset(p.start, layout.digits) + "-" +
                               HexOffset(p.end, layout.digits) + "  " + p.size;
            Appendf(&canvas->body,
                    "<rect class=\"swatch\" data-block=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"11\" "
                    "height=\"11\" fill=\"%s\"/>\n<text x=\"%.1f\" y=\"%.1f\" "
                    "fill=\"%s\">%s</text>\n",
                    p.name.c_str(), x, top, MapBlockColour(p.block), x + 17, top + 10, TEXT_DARK,
                    text.c_str());
            ++item;
        }
    }
    const int lines = (item + 1) / 2;
    return y + lines * LINE + 8;
}

// The gaps' and the overlaps' keys in four columns with their totals.
void DrawRegionKeys(const Layout& layout, double y, Canvas* canvas)
{
    const FlashMap& map = *layout.map;
    const struct {
        const char* fill;
        const char* stroke;
        std::string text;
    } keys[] = {
        {ERASED_FILL, ERASED_EDGE, "erased (0xFF)  " + SizeText(map.erasedBytes)},
        {"url(#zero)", "none", "zero (0x00)  " + SizeText(map.zeroBytes)},
        {DATA_FILL, "none", "other data  " + SizeText(map.dataBytes)},
        {"none", OVERLAP_RED,
         "overlap  " + std::to_string(map.overlapCount) +
             (map.overlapCount == 1 ? " pair" : " pairs")},
    };
    const double keyColumn = BAR_WIDTH / 4;
    for (size_t k = 0; k < sizeof keys / sizeof keys[0]; ++k) {
        const double x = MARGIN + static_cast<double>(k) * keyColumn;
        Appendf(&canvas->body,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"11\" height=\"11\" fill=\"%s\" stroke=\"%s\" "
                "stroke-width=\"%s\"/>\n<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">",
                x + 0.5, y + 0.5, keys[k].fill, keys[k].stroke, keys[k].fill[0] == 'n' ? "2" : "1",
                x + 17, y + 10, TEXT_DARK);
        canvas->body.append(SvgText(keys[k].text.c_str())).append("</text>\n");
    }
}

// A line of text across the picture's width at `y`.
void DrawNote(const std::string& text, const char* colour, double y, Canvas* canvas)
{
    Appendf(&canvas->body, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">", MARGIN, y + 10, colour);
    canvas->body.append(SvgText(text.c_str())).append("</text>\n");
}

// The legend below the rows from `y`: the blocks, the gaps and overlaps with
// each overlap, and the blocks that could not be drawn; returns the y below it.
double DrawLegend(const Layout& layout, double y, Canvas* canvas)
{
    Appendf(&canvas->body,
            "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\" fill=\"%s\">Blocks</text>\n", MARGIN,
            y + 11, TEXT_DARK);
    y = DrawBlockKeys(layout, y + (LINE + 4), canvas);

    Appendf(&canvas->body,
            "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\" fill=\"%s\">Gaps and "
            "overlaps</text>\n",
            MARGIN, y + 11, TEXT_DARK);
    y += LINE + 4;
    DrawRegionKeys(layout, y, canvas);
    y += LINE;
    const FlashMap& map = *layout.map;
    const InspectedBlock* blocks = layout.inspection->blocks;
    for (int i = 0; i < map.overlapCount; ++i) {
        const FlashOverlap& o = map.overlaps[i];
        DrawNote(std::string(blocks[o.a].name) + " and " + blocks[o.b].name + " overlap  " +
                     HexOffset(o.start, layout.digits) + "-" + HexOffset(o.end, layout.digits) +
                     "  " + SizeText(o.end - o.start),
                 OVERLAP_RED, y, canvas);
        y += LINE;
    }
    if (map.unplacedCount > 0) {
        std::string text = "Not drawn, extent field past the end of the image:";
        for (int i = 0; i < map.unplacedCount; ++i) {
            text.append(" ").append(blocks[map.unplaced[i]].name);
        }
        DrawNote(text, TEXT_DARK, y, canvas);
        y += LINE;
    }
    return y + 10;
}

// The document around the drawn body, `height` pixels high.
std::string Document(const Layout& layout, const Canvas& canvas, double height)
{
    std::string svg;
    Appendf(&svg,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "viewBox=\"0 0 %.0f %.0f\" font-family=\"monospace\" font-size=\"11\">\n",
            canvas.width, height, canvas.width, height);
    svg.append("<title>Flash map of ").append(SvgText(layout.path)).append("</title>\n");
    Appendf(&svg,
            "<defs><pattern id=\"zero\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"%s\"/>"
            "<rect width=\"2\" height=\"6\" fill=\"%s\"/></pattern></defs>\n",
            ZERO_FILL, ZERO_LINE);
    Appendf(&svg, "<rect width=\"100%%\" height=\"100%%\" fill=\"#FFFFFF\"/>\n");
    svg.append(canvas.body);
    svg.append("</svg>\n");
    return svg;
}

}  // namespace

std::string SvgText(const char* text)
{
    return EscapeShown(PrintableReplacing(text));
}

const char* MapBlockColour(int index)
{
    if (index < 0 || index >= CATALOGUE_MAX) {
        return PALETTE[0];
    }
    return PALETTE[index];
}

std::string FormatMapSvg(const char* path, const ImageInspection& inspection, const FlashMap& map)
{
    if (inspection.status != IMAGE_ACCEPTED || map.status != FLASH_MAP_DONE) {
        return "";
    }
    const Layout layout = MakeLayout(path, inspection, map);
    Canvas canvas;
    double y = DrawTitle(layout, &canvas);
    for (const Row& row : layout.rows) {
        y = DrawRow(layout, row, y + SCALE_HEIGHT, &canvas);
    }
    y = DrawLegend(layout, y + 6, &canvas);
    return Document(layout, canvas, y);
}
