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

struct Row {
    uint64_t start;
    uint64_t end;
    double top;  // of the bar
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
class LabelLanes {
  public:
    int Place(double anchor, double textWidth)
    {
        const double left = anchor - 2;
        const double right = anchor + 4 + textWidth;
        // Blocks drawn at the same place cannot all have clean leaders: past
        // that many lanes a crossing is taken.
        constexpr int CLEAN_LANES = 12;
        int lane = 0;
        while (lane < CLEAN_LANES && !Fits(lane, left, right, anchor, true)) {
            ++lane;
        }
        if (lane == CLEAN_LANES) {
            lane = 0;
            while (!Fits(lane, left, right, anchor, false)) {
                ++lane;
            }
        }
        labels_.push_back(Label{left, right, anchor, lane});
        if (lane + 1 > lanes_) {
            lanes_ = lane + 1;
        }
        return lane;
    }
    int Lanes() const
    {
        return lanes_;
    }

  private:
    bool Fits(int lane, double left, double right, double anchor, bool noCrossing) const
    {
        constexpr double SPACE = 6;
        for (const Label& l : labels_) {
            if (l.lane == lane && left < l.right + SPACE && l.left < right + SPACE) {
                return false;
            }
            if (!noCrossing) {
                continue;
            }
            // A leader runs down through every lane above its label's.
            if (l.lane < lane && anchor >= l.left && anchor <= l.right) {
                return false;
            }
            if (l.lane > lane && l.anchor >= left && l.anchor <= right) {
                return false;
            }
        }
        return true;
    }
    std::vector<Label> labels_;
    int lanes_ = 0;
};

class Picture {
  public:
    Picture(const char* path, const ImageInspection& inspection, const FlashMap& map)
        : path_(path), inspection_(inspection), map_(map)
    {
    }

    std::string Draw()
    {
        PlaceBlocks();
        Layout();
        double y = Title();
        for (Row& row : rows_) {
            row.top = y + SCALE_HEIGHT;
            y = DrawRow(row);
        }
        y = Legend(y + 6);
        std::string svg;
        Appendf(&svg,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"monospace\" font-size=\"11\">\n",
                width_, y, width_, y);
        svg.append("<title>Flash map of ").append(SvgText(path_)).append("</title>\n");
        Appendf(
            &svg,
            "<defs><pattern id=\"zero\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"%s\"/>"
            "<rect width=\"2\" height=\"6\" fill=\"%s\"/></pattern></defs>\n",
            ZERO_FILL, ZERO_LINE);
        Appendf(&svg, "<rect width=\"100%%\" height=\"100%%\" fill=\"#FFFFFF\"/>\n");
        svg.append(body_);
        svg.append("</svg>\n");
        return svg;
    }

  private:
    void PlaceBlocks()
    {
        std::vector<uint64_t> laneEnds;
        for (int i = 0; i < map_.regionCount; ++i) {
            const FlashRegion& r = map_.regions[i];
            if (r.kind != REGION_BLOCK) {
                continue;
            }
            Placed p{r.block,
                     r.start,
                     r.end,
                     -1,
                     SvgText(inspection_.blocks[r.block].name),
                     SvgText(SizeText(r.end - r.start).c_str())};
            bool overlaps = false;
            for (int k = 0; k < map_.overlapCount; ++k) {
                overlaps =
                    overlaps || map_.overlaps[k].a == r.block || map_.overlaps[k].b == r.block;
            }
            // Regions come sorted by start: the first lane whose last block
            // ended by now takes this one.
            if (overlaps) {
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
            placed_.push_back(p);
        }
        const int lanes = laneEnds.empty() ? 1 : static_cast<int>(laneEnds.size());
        laneHeight_ = lanes == 1 ? 40 : 24;
        barHeight_ = laneHeight_ * lanes;
    }

    // The block's rectangle's top and height in a bar whose top is `top`.
    void BlockBox(const Placed& p, double top, double* y, double* height) const
    {
        *y = p.lane < 0 ? top : top + p.lane * laneHeight_;
        *height = p.lane < 0 ? barHeight_ : laneHeight_;
    }

    void Layout()
    {
        const uint64_t size = map_.size;
        rowBytes_ = size;
        if (size > SINGLE_BAR_MAX) {
            // A power of two of at least 1 MiB, so that rows start at round offsets.
            const uint64_t perRow = size / MAX_ROWS + (size % MAX_ROWS != 0 ? 1 : 0);
            rowBytes_ = MIB;
            while (rowBytes_ < perRow) {
                rowBytes_ *= 2;
            }
        }
        if (rowBytes_ == 0) {
            rowBytes_ = 1;
        }
        const uint64_t rows = size / rowBytes_ + (size % rowBytes_ != 0 || size == 0 ? 1 : 0);
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t start = r * rowBytes_;
            rows_.push_back(Row{start, size - start < rowBytes_ ? size : start + rowBytes_, 0});
        }
        digits_ = HexDigits(size);
        if (digits_ < 6) {
            digits_ = 6;
        }
        // Ticks at a power of two: at most eight intervals a row, labels apart.
        const double labelWidth = TextWidth(HexOffset(0, digits_)) + 14;
        tickStep_ = 16;
        while (rowBytes_ / tickStep_ > 8 || Px(tickStep_) < labelWidth) {
            tickStep_ *= 2;
        }
    }

    // Pixels for a number of bytes.
    double Px(uint64_t bytes) const
    {
        return static_cast<double>(bytes) * BAR_WIDTH / static_cast<double>(rowBytes_);
    }
    double X(const Row& row, uint64_t offset) const
    {
        return MARGIN + Px(offset - row.start);
    }

    double Title()
    {
        const double y = 24;
        // A long path keeps its end, where the file name is.
        const double room = BAR_WIDTH - 9 * 13;
        std::string shown = PrintableReplacing(path_);
        const size_t fits = static_cast<size_t>(room / 8.5);
        if (CharacterCount(shown) > fits && fits > 3) {
            shown = "..." + LastCharacters(shown, fits - 3);
        }
        Appendf(&body_,
                "<text x=\"%.1f\" y=\"%.1f\" font-size=\"14\" font-weight=\"bold\" fill=\"%s\">",
                MARGIN, y, TEXT_DARK);
        body_.append("Flash map: ").append(EscapeShown(shown)).append("</text>\n");

        std::string line = inspection_.board->text;
        line += ", " + std::to_string(map_.size) + " bytes (" + SizeText(map_.size) + ")";
        if (rows_.size() > 1) {
            line += ", " + SizeText(rowBytes_) + " a row";
        }
        Appendf(&body_, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">", MARGIN, y + 18, TEXT_DARK);
        body_.append(SvgText(line.c_str())).append("</text>\n");
        return y + 30;
    }

    // Draws one row (scale, bar, marks, labels); returns the y below it.
    double DrawRow(const Row& row)
    {
        DrawScale(row);
        DrawGaps(row);
        DrawBlocks(row);
        const bool overlapsHere = DrawOverlaps(row);
        Appendf(&body_,
                "<rect class=\"row\" data-start=\"%" PRIu64 "\" data-end=\"%" PRIu64
                "\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
                "stroke=\"#555555\" stroke-width=\"0.6\"/>\n",
                row.start, row.end, MARGIN, row.top, X(row, row.end) - MARGIN, barHeight_);

        // Labels: inside every piece of a block wide enough for them, else
        // once, outside below the bar, for the block's widest piece.
        const double bottom = row.top + barHeight_;
        const double labelsTop = bottom + (overlapsHere ? STRIP_HEIGHT + 8 : 8);
        std::vector<OutsideLabel> outside;
        for (const Placed& p : placed_) {
            if (!Shows(p, row) || DrawInsideLabel(p, row)) {
                continue;
            }
            if (WidestPieceIn(p, row)) {
                outside.push_back(OutsideLabelOf(p, row));
            }
        }
        return labelsTop + DrawOutsideLabels(&outside, labelsTop) * LINE + 10;
    }

    // The x of `from` and `to` clipped to the row.
    void Clip(const Row& row, uint64_t from, uint64_t to, double* x0, double* x1) const
    {
        *x0 = X(row, from > row.start ? from : row.start);
        *x1 = X(row, to < row.end ? to : row.end);
    }

    // The gaps between the blocks: erased, zero or other data.
    void DrawGaps(const Row& row)
    {
        for (int i = 0; i < map_.regionCount; ++i) {
            const FlashRegion& r = map_.regions[i];
            if (r.kind == REGION_BLOCK || r.end <= row.start || r.start >= row.end) {
                continue;
            }
            double x0;
            double x1;
            Clip(row, r.start, r.end, &x0, &x1);
            const char* fill = r.kind == REGION_ERASED ? ERASED_FILL
                               : r.kind == REGION_ZERO ? "url(#zero)"
                                                       : DATA_FILL;
            Appendf(&body_,
                    "<rect class=\"%s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                    "fill=\"%s\"/>\n",
                    FlashRegionKindName(r.kind), x0, row.top, x1 - x0, barHeight_, fill);
        }
    }

    // Every block the bar's height; where two overlap, each again in its own lane.
    void DrawBlocks(const Row& row)
    {
        for (const Placed& p : placed_) {
            if (!Shows(p, row)) {
                continue;
            }
            double x0;
            double x1;
            Span(p, row, &x0, &x1);
            Appendf(&body_,
                    "<rect class=\"block\" data-block=\"%s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                    "height=\"%.2f\" fill=\"%s\"/>\n",
                    p.name.c_str(), x0, row.top, x1 - x0, barHeight_, MapBlockColour(p.block));
        }
        for (int i = 0; i < map_.overlapCount; ++i) {
            const FlashOverlap& o = map_.overlaps[i];
            if (o.end <= row.start || o.start >= row.end) {
                continue;
            }
            for (const Placed& p : placed_) {
                if (p.block == o.a || p.block == o.b) {
                    DrawLanePiece(row, o, p);
                }
            }
        }
    }

    // The part of block `p` that overlap `o` covers, in the block's lane.
    void DrawLanePiece(const Row& row, const FlashOverlap& o, const Placed& p)
    {
        double x0;
        double x1;
        Clip(row, o.start, o.end, &x0, &x1);
        double y;
        double h;
        BlockBox(p, row.top, &y, &h);
        Appendf(&body_,
                "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n", x0, y,
                x1 - x0, h, MapBlockColour(p.block));
    }

    // A red frame over each overlap and a red strip under the bar; true when
    // the row holds any.
    bool DrawOverlaps(const Row& row)
    {
        bool overlapsHere = false;
        for (int i = 0; i < map_.overlapCount; ++i) {
            const FlashOverlap& o = map_.overlaps[i];
            if (o.end <= row.start || o.start >= row.end) {
                continue;
            }
            overlapsHere = true;
            double x0;
            double x1;
            Clip(row, o.start, o.end, &x0, &x1);
            if (x1 - x0 < MIN_BLOCK_WIDTH) {
                x1 = x0 + MIN_BLOCK_WIDTH;
            }
            Appendf(&body_,
                    "<rect class=\"overlap\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                    "fill=\"none\" stroke=\"%s\" stroke-width=\"2\"/>\n"
                    "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n",
                    x0, row.top, x1 - x0, barHeight_, OVERLAP_RED, x0, row.top + barHeight_ + 2,
                    x1 - x0, STRIP_HEIGHT, OVERLAP_RED);
        }
        return overlapsHere;
    }

    // The label inside the block's piece in `row`: name over size, else both
    // on one line; in the usual size, else a smaller one. False when it does
    // not fit.
    bool DrawInsideLabel(const Placed& p, const Row& row)
    {
        if (p.end <= p.start) {
            return false;
        }
        double x0;
        double x1;
        Span(p, row, &x0, &x1);
        const double width = x1 - x0;
        double boxTop;
        double boxHeight;
        BlockBox(p, row.top, &boxTop, &boxHeight);
        const double textWidth = std::max(EscapedWidth(p.name), EscapedWidth(p.size));
        const std::string one = p.name + " " + p.size;
        const double center = (x0 + x1) / 2;
        for (double font : {FONT, SMALL_FONT}) {
            const double scale = font / FONT;
            if (boxHeight >= 36 && textWidth * scale + 6 <= width) {
                Appendf(&body_,
                        "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-size=\"%.0f\" "
                        "fill=\"%s\">%s<tspan x=\"%.2f\" dy=\"%.0f\">%s</tspan></text>\n",
                        center, boxTop + boxHeight / 2 - 3, font, TEXT_DARK, p.name.c_str(), center,
                        font + 3, p.size.c_str());
                return true;
            }
            if (EscapedWidth(one) * scale + 6 <= width) {
                Appendf(&body_,
                        "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-size=\"%.0f\" "
                        "fill=\"%s\">%s</text>\n",
                        center, boxTop + boxHeight / 2 + font / 3, font, TEXT_DARK, one.c_str());
                return true;
            }
        }
        return false;
    }

    OutsideLabel OutsideLabelOf(const Placed& p, const Row& row) const
    {
        double x0;
        double x1;
        Span(p, row, &x0, &x1);
        double boxTop;
        double boxHeight;
        BlockBox(p, row.top, &boxTop, &boxHeight);
        return OutsideLabel{(x0 + x1) / 2, boxTop + boxHeight, p.name + " " + p.size};
    }

    // The labels below the bar from `labelsTop`, each on a leader from its
    // block, the rightmost first; returns the number of lanes they take.
    int DrawOutsideLabels(std::vector<OutsideLabel>* outside, double labelsTop)
    {
        std::sort(outside->begin(), outside->end(),
                  [](const OutsideLabel& a, const OutsideLabel& b) { return a.anchor > b.anchor; });
        LabelLanes lanes;
        for (const OutsideLabel& o : *outside) {
            const double textWidth = EscapedWidth(o.text);
            const int lane = lanes.Place(o.anchor, textWidth);
            const double middle = labelsTop + lane * LINE + 7;
            width_ = std::max(width_, o.anchor + 4 + textWidth + MARGIN);
            Appendf(&body_,
                    "<polyline points=\"%.2f,%.2f %.2f,%.2f %.2f,%.2f\" fill=\"none\" "
                    "stroke=\"#444444\" stroke-width=\"1\"/>\n"
                    "<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\">%s</text>\n",
                    o.anchor, o.from, o.anchor, middle, o.anchor + 3, middle, o.anchor + 4,
                    middle + 4, TEXT_DARK, o.text.c_str());
        }
        return lanes.Lanes();
    }

    void DrawScale(const Row& row)
    {
        const double base = row.top - 2;
        const uint64_t first = (row.start + tickStep_ - 1) / tickStep_ * tickStep_;
        double lastLabelRight = -1e9;
        const bool lastRow = row.end == map_.size;
        for (uint64_t t = first; t <= row.end; t += tickStep_) {
            Tick(row, t, base, &lastLabelRight);
            if (row.end - t < tickStep_) {
                break;
            }
        }
        // The row's end, if it is no tick; the next row starts with it otherwise.
        if (row.end % tickStep_ != 0 && lastRow) {
            Tick(row, row.end, base, &lastLabelRight);
        }
    }

    void Tick(const Row& row, uint64_t offset, double base, double* lastLabelRight)
    {
        const double x = X(row, offset);
        Appendf(&body_,
                "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#555555\"/>\n", x,
                base - 4, x, base + 2);
        const std::string text = HexOffset(offset, digits_);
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
        Appendf(&body_,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"%s\" fill=\"#444444\">%s</text>\n", x,
                base - 7, anchor, text.c_str());
        *lastLabelRight = left + w;
    }

    bool Shows(const Placed& p, const Row& row) const
    {
        if (p.end == p.start) {
            return p.start >= row.start && (p.start < row.end || row.end == map_.size);
        }
        return p.start < row.end && p.end > row.start;
    }

    void Span(const Placed& p, const Row& row, double* x0, double* x1) const
    {
        *x0 = X(row, p.start > row.start ? p.start : row.start);
        *x1 = X(row, p.end < row.end ? p.end : row.end);
        if (*x1 - *x0 < MIN_BLOCK_WIDTH) {
            // Centred on the block, kept inside the row.
            const double mid = (*x0 + *x1) / 2;
            *x0 = mid - MIN_BLOCK_WIDTH / 2;
            if (*x0 < MARGIN) {
                *x0 = MARGIN;
            }
            const double rowRight = X(row, row.end);
            if (*x0 + MIN_BLOCK_WIDTH > rowRight) {
                *x0 = rowRight - MIN_BLOCK_WIDTH;
            }
            *x1 = *x0 + MIN_BLOCK_WIDTH;
        }
    }

    // True when `row` holds the block's widest piece (the first of equals), so
    // a block too small for its label everywhere is labelled once.
    bool WidestPieceIn(const Placed& p, const Row& row) const
    {
        uint64_t best = 0;
        uint64_t bestStart = 0;
        bool any = false;
        for (const Row& r : rows_) {
            if (!Shows(p, r)) {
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

    double Legend(double y)
    {
        Appendf(&body_,
                "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\" fill=\"%s\">Blocks</text>\n",
                MARGIN, y + 11, TEXT_DARK);
        y += LINE + 4;
        const double column = BAR_WIDTH / 2;
        int item = 0;
        for (int b = 0; b < inspection_.blockCount; ++b) {
            for (const Placed& p : placed_) {
                if (p.block != b) {
                    continue;
                }
                // Two columns, filled row by row.
                const int line = item / 2;
                const double x = MARGIN + (item % 2) * column;
                const double top = y + line * LINE;
                std::string text = p.name + "  " + HexOffset(p.start, digits_) + "-" +
                                   HexOffset(p.end, digits_) + "  " + p.size;
                Appendf(
                    &body_,
                    "<rect class=\"swatch\" data-block=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"11\" "
                    "height=\"11\" fill=\"%s\"/>\n<text x=\"%.1f\" y=\"%.1f\" "
                    "fill=\"%s\">%s</text>\n",
                    p.name.c_str(), x, top, MapBlockColour(p.block), x + 17, top + 10, TEXT_DARK,
                    text.c_str());
                ++item;
            }
        }
        const int lines = (item + 1) / 2;
        y += lines * LINE + 8;

        Appendf(&body_,
                "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\" fill=\"%s\">Gaps and "
                "overlaps</text>\n",
                MARGIN, y + 11, TEXT_DARK);
        y += LINE + 4;
        const struct {
            const char* fill;
            const char* stroke;
            std::string text;
        } keys[] = {
            {ERASED_FILL, ERASED_EDGE, "erased (0xFF)  " + SizeText(map_.erasedBytes)},
            {"url(#zero)", "none", "zero (0x00)  " + SizeText(map_.zeroBytes)},
            {DATA_FILL, "none", "other data  " + SizeText(map_.dataBytes)},
            {"none", OVERLAP_RED,
             "overlap  " + std::to_string(map_.overlapCount) +
                 (map_.overlapCount == 1 ? " pair" : " pairs")},
        };
        const double keyColumn = BAR_WIDTH / 4;
        for (size_t k = 0; k < sizeof keys / sizeof keys[0]; ++k) {
            const double x = MARGIN + static_cast<double>(k) * keyColumn;
            Appendf(
                &body_,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"11\" height=\"11\" fill=\"%s\" stroke=\"%s\" "
                "stroke-width=\"%s\"/>\n<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">",
                x + 0.5, y + 0.5, keys[k].fill, keys[k].stroke, keys[k].fill[0] == 'n' ? "2" : "1",
                x + 17, y + 10, TEXT_DARK);
            body_.append(SvgText(keys[k].text.c_str())).append("</text>\n");
        }
        y += LINE;
        for (int i = 0; i < map_.overlapCount; ++i) {
            const FlashOverlap& o = map_.overlaps[i];
            std::string text = std::string(inspection_.blocks[o.a].name) + " and " +
                               inspection_.blocks[o.b].name + " overlap  " +
                               HexOffset(o.start, digits_) + "-" + HexOffset(o.end, digits_) +
                               "  " + SizeText(o.end - o.start);
            Appendf(&body_, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">", MARGIN, y + 10,
                    OVERLAP_RED);
            body_.append(SvgText(text.c_str())).append("</text>\n");
            y += LINE;
        }
        if (map_.unplacedCount > 0) {
            std::string text = "Not drawn, extent field past the end of the image:";
            for (int i = 0; i < map_.unplacedCount; ++i) {
                text.append(" ").append(inspection_.blocks[map_.unplaced[i]].name);
            }
            Appendf(&body_, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">", MARGIN, y + 10, TEXT_DARK);
            body_.append(SvgText(text.c_str())).append("</text>\n");
            y += LINE;
        }
        return y + 10;
    }

    const char* path_;
    const ImageInspection& inspection_;
    const FlashMap& map_;
    std::vector<Placed> placed_;
    std::vector<Row> rows_;
    uint64_t rowBytes_ = 1;
    uint64_t tickStep_ = 16;
    int digits_ = 6;
    double laneHeight_ = 40;
    double barHeight_ = 40;
    double width_ = WIDTH;  // wider when a label runs past the bars' right end
    std::string body_;
};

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
    return Picture(path, inspection, map).Draw();
}
