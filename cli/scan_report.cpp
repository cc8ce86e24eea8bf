/*
 * Inspects each walked file on a worker thread into a ScanItem that carries its finished stdout
 * and stderr text, then, on the reporting thread and in walk order, ReportItem counts it into
 * ScanTotals and writes that text. Every write goes through Emit, which first blanks the progress
 * line so no other text lands on top of it. DrawProgress redraws that line at intervals, dropping
 * fields by rank until it fits the terminal. ScanOutput is the state these calls share: the sink,
 * the length of the line on screen, rate samples and whether stdout failed. Summary builds the
 * closing totals once the scan ends.
 */
#include "scan_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "block_hashes.h"
#include "console_output.h"
#include "image_report.h"
#include "report_text.h"

namespace {

// Least time between two redraws of the progress line unless a redraw is forced.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(200);
// The rate is what was read over about this long.
constexpr auto RATE_WINDOW = std::chrono::seconds(5);
// A terminal whose width is not known: the usual one.
constexpr size_t DEFAULT_WIDTH = 80;

// Returns the first block whose id is MAINCODE_ID and sets its index, which also picks the
// matching entry in the hashes array; returns null and leaves the index untouched when there is
// none.
const InspectedBlock* MainCode(const ImageInspection& inspection, int* index)
{
    for (int b = 0; b < inspection.blockCount; ++b) {
        if (inspection.blocks[b].id == MAINCODE_ID) {
            *index = b;
            return &inspection.blocks[b];
        }
    }
    return nullptr;
}

std::string FieldOrDash(const char* text)
{
    // An empty field shows as '-'; other fields are escaped as code-page bytes, so a stamp that is
    // not UTF-8 still prints as \xNN.
    return text[0] != '\0' ? PrintableBytes(text) : "-";
}

// BOARD SIZE VERSION DATE [SHA-256] PATH, tab-separated; a file not accepted
// has its status (and its first hint's kind, when it has one) as BOARD and
// '-' for what it has not.
void FormatScanLine(const std::string& path, const ImageInspection& inspection,
                    const BlockHash* hashes, std::string* out)
{
    const bool accepted = inspection.status == IMAGE_ACCEPTED;
    int index = 0;
    const InspectedBlock* main = accepted ? MainCode(inspection, &index) : nullptr;
    // The board name is shown only for an accepted image; any other file shows its status name in
    // that column.
    out->append(accepted ? inspection.board->text : InspectionStatusName(inspection.status));
    if (!accepted && inspection.hints.count > 0) {
        out->append(":").append(HintKindName(inspection.hints.items[0].kind));
    }
    // The size is shown only when the file could be opened.
    out->append("\t").append(inspection.opened ? Decimal(inspection.size) : "-");
    out->append("\t").append(main && main->found ? FieldOrDash(main->version) : "-");
    out->append("\t").append(main && main->found ? FieldOrDash(main->date) : "-");
    if (hashes) {
        // The main block is checked first, so the index, 0 when no main block was found, is only
        // read when it is real.
        const bool hashed = main && hashes[index].hashed;
        out->append("\t").append(hashed ? hashes[index].hex : "-");
    }
    // Escaped as every table escapes names, so a tab or newline in a name
    // cannot split the line; --json gives the exact name.
    out->append("\t").append(Printable(path.c_str())).append("\n");
}

bool Unreadable(InspectionStatus status)
{
    // These two statuses count as unreadable rather than rejected, both in the totals and in the
    // exit code.
    return status == IMAGE_NOT_OPENED || status == IMAGE_READ_ERROR;
}

void Write(ScanOutput* output, ConsoleStream stream, const std::string& text)
{
    // Without a sink, text is appended to the string kept for its stream. A failed stdout write
    // sets outFailed, which ends the printing loop; a failed stderr write is ignored.
    if (text.empty()) {
        return;
    }
    if (!output->sink) {
        (stream == CONSOLE_OUT ? output->out : output->err)->append(text);
        return;
    }
    const bool written =
        output->sink->write(output->sink->context, stream, text.data(), text.size());
    if (!written && stream == CONSOLE_OUT) {
        output->outFailed = true;
    }
}

std::string ClockText(double seconds)
{
    // Rounds to whole seconds, with negative values clamped to 0. For example, 3725.4 becomes 3725
    // and prints "1:02:05", while 59.6 rounds to 60 and prints "1:00".
    const auto whole = static_cast<unsigned long>(std::lround(std::max(seconds, 0.0)));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
    }
    return text;
}

// Bytes in the unit that suits `scale`: "812.4 MiB", "7.9 GiB".
std::string Amount(uint64_t bytes, uint64_t scale, bool unit)
{
    // Both amounts on a line share the unit picked by `scale`: GiB from 10 GiB up. For example, 5
    // GiB against a scale of 12 GiB prints "5.0 GiB", but against a scale of 8 GiB it prints
    // "5120.0 MiB".
    const bool gib = scale >= (uint64_t{10} << 30);
    const double value = static_cast<double>(bytes) / (gib ? 1073741824.0 : 1048576.0);
    char text[48];
    std::snprintf(text, sizeof text, "%.1f%s", value, !unit ? "" : gib ? " GiB" : " MiB");
    return text;
}

// The rate over the last few seconds, from the samples kept.
double RecentRate(ScanOutput* output, uint64_t bytes, Clock::time_point now)
{
    output->samples.push_back(RateSample{now, bytes});
    // Drops the oldest sample while the second one is already at least 5 s old, keeping at least
    // two. The front is then the newest sample that is about 5 s old or older. With a single
    // sample the span is 0 and the rate is 0.
    while (output->samples.size() > 2 && now - output->samples[1].when >= RATE_WINDOW) {
        output->samples.erase(output->samples.begin());
    }
    const RateSample& first = output->samples.front();
    const double seconds = std::chrono::duration<double>(now - first.when).count();
    return seconds > 0 ? static_cast<double>(bytes - first.bytes) / seconds : 0;
}

// The columns a line can take on stderr's terminal without wrapping.
size_t TerminalRoom()
{
    const int width = ConsoleWidth(CONSOLE_ERR);
    // One column less than the width, so that a full line never reaches the last column. An
    // unknown width (1 or less) gives 79.
    return (width > 1 ? static_cast<size_t>(width) : DEFAULT_WIDTH) - 1;
}

}  // namespace

void InspectItem(const ScanSettings& settings, ScanItem* item)
{
    // Every field the report reads is set here, so an entry that is not a file carries no text and
    // no mend kind.
    item->out.clear();
    item->note.clear();
    item->hashFailed = false;
    item->mendKind = -1;
    item->cutShort = false;
    // Only regular files are inspected; ReportItem counts the other kinds from the walk kind
    // alone.
    if (item->entry.walk.kind != WALK_FILE) {
        return;
    }
    const char* path = item->entry.walk.path.c_str();
    // The hints cost a second read of each rejected file: only --all shows them.
    const HintsWanted hints = settings.all ? HINTS_WANTED : HINTS_NOT_WANTED;
    // The workers keep the processors busy with a file each.
    const PassThreads threads = PASS_ONE_THREAD;
    ImageInspection inspection;
    BlockHash hashes[CATALOGUE_MAX];
    std::string hashWhy;
    if (settings.hash) {
        // Any result other than HASHES_DONE marks the hash as failed.
        item->hashFailed =
            InspectAndHash(path, &inspection, hashes, &hashWhy, hints, threads) != HASHES_DONE;
    } else {
        InspectImage(path, &inspection, hints, threads);
    }
    item->status = inspection.status;
    item->size = inspection.size;
    item->board = inspection.board;
    // Accepted yet still carrying hints.
    item->cutShort = inspection.status == IMAGE_ACCEPTED && inspection.hints.count > 0;
    // Set only when SoleFix returns a hint.
    if (const RejectionHint* fix = SoleFix(inspection.hints)) {
        item->mendKind = fix->kind;
    }
    // A failed hash leaves only this note: no line is printed, and the file counts as unreadable.
    if (item->hashFailed) {
        item->note = FileMessage(path, "SHA-256 failed: " + hashWhy);
        return;
    }
    if (Unreadable(inspection.status)) {
        AppendRejection(path, inspection, &item->note);
    }
    // Without --all, a file that is not accepted gets no line, though an unreadable one keeps its
    // note.
    if (inspection.status != IMAGE_ACCEPTED && !settings.all) {
        return;
    }
    const BlockHash* given = settings.hash ? hashes : nullptr;
    if (settings.json) {
        FormatInfoJson(path, inspection, &item->out, given);
    } else {
        FormatScanLine(item->entry.walk.path, inspection, given, &item->out);
    }
}

ScanTotals NewTotals()
{
    ScanTotals totals{};
    // One counter for each known board, indexed in ReportItem by the board pointer's offset into
    // the table.
    totals.perBoard.assign(static_cast<size_t>(KnownBoards().count), 0);
    return totals;
}

ScanOutput NewOutput(const CliSink* sink, std::string* out, std::string* err, bool progress)
{
    // lastDrawn starts at the clock's epoch, so the first draw is not held back by the interval.
    return ScanOutput{sink, out, err, progress, 0, Clock::now(), Clock::time_point{}, {}, false};
}

void ReportItem(const ScanItem& item, ScanTotals* totals, ScanOutput* output)
{
    const WalkEntry& entry = item.entry.walk;
    switch (entry.kind) {
    case WALK_FOLDER_LINK:
        ++totals->folderLinks;
        return;
    case WALK_SPECIAL:
        ++totals->specials;
        return;
    // A walk failure counts as unreadable, and its message pairs the walk's failure text with the
    // system's error text.
    case WALK_FAILED: {
        ++totals->unreadable;
        char reason[SYSTEM_ERROR_TEXT_LEN];
        SystemErrorText(entry.error, reason, sizeof reason);
        Emit(output, CONSOLE_ERR,
             FileMessage(entry.path.c_str(), std::string(item.entry.failure) + ": " + reason));
        return;
    }
    case WALK_FILE:
        break;
    }
    // Files and bytes count every regular file, including unreadable ones and those whose hash
    // failed.
    ++totals->files;
    totals->bytes += item.size;
    Emit(output, CONSOLE_OUT, item.out);
    Emit(output, CONSOLE_ERR, item.note);
    // The hash failure and unreadable tests come first, so an accepted image whose hash failed
    // counts as unreadable and not as accepted.
    if (item.hashFailed || Unreadable(item.status)) {
        ++totals->unreadable;
    } else if (item.status == IMAGE_ACCEPTED) {
        ++totals->accepted;
        totals->cutShort += item.cutShort ? 1 : 0;
        // item.board must point into KnownBoards().boards for this offset to index perBoard.
        ++totals->perBoard[static_cast<size_t>(item.board - KnownBoards().boards)];
    } else {
        ++totals->rejected[item.status];
        if (item.mendKind >= 0) {
            ++totals->mendable[item.mendKind];
        }
    }
}

void Emit(ScanOutput* output, ConsoleStream stream, const std::string& text)
{
    // Empty text neither clears the line nor writes anything.
    if (!text.empty()) {
        ClearProgress(output, stream);
        Write(output, stream, text);
    }
}

void ClearProgress(ScanOutput* output, ConsoleStream before)
{
    if (output->progressShown == 0) {
        return;
    }
    // When stdout is not a terminal, stdout text does not share the screen with the line, so the
    // line stays.
    if (before == CONSOLE_OUT && output->sink && !output->sink->outIsTerminal) {
        return;
    }
    std::string blank = "\r";
    // The spaces are capped at the current room, so a terminal that has narrowed since the last
    // draw does not wrap.
    blank.append(std::min(output->progressShown, TerminalRoom()), ' ');
    blank.append("\r");
    output->progressShown = 0;
    Write(output, CONSOLE_ERR, blank);
}

namespace {

// A field of the progress line and its rank: when the line is too wide, the
// highest rank goes first.
struct ProgressField {
    std::string text;
    // The lower the rank, the longer the field survives when the line is too wide.
    int rank;
};

// Files and bytes done (of the total, once known) and the percentage.
void AppendDone(const ScanTotals& totals, const ScanGoal& goal, std::vector<ProgressField>* fields)
{
    const bool bytesKnown = goal.known && goal.bytesKnown;
    // When the goal's bytes are known they set the unit, so the done and total amounts read alike.
    const uint64_t scale = bytesKnown ? goal.bytes : totals.bytes;
    if (!goal.known) {
        fields->push_back({Count(totals.files, "file", "files"), 0});
        fields->push_back({Amount(totals.bytes, scale, true), 3});
        return;
    }
    // The total is never shown below what is done, for example 12/12 rather than 12/10.
    const uint64_t files = std::max(goal.files, totals.files);
    fields->push_back({Decimal(totals.files) + "/" + Count(files, "file", "files"), 0});
    double part =
        static_cast<double>(totals.files) / static_cast<double>(std::max<uint64_t>(files, 1));
    if (bytesKnown) {
        const uint64_t bytes = std::max(goal.bytes, totals.bytes);
        fields->push_back(
            {Amount(totals.bytes, scale, false) + "/" + Amount(bytes, scale, true), 3});
        // The percentage comes from bytes when they are known, otherwise from files; 3 of 4 files
        // gives 75%, and a goal of zero bytes gives 100%.
        part = bytes > 0 ? static_cast<double>(totals.bytes) / static_cast<double>(bytes) : 1.0;
    } else {
        fields->push_back({Amount(totals.bytes, scale, true), 3});
    }
    char percent[16];
    // The value is truncated, so 99.9% shows as 99%.
    std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(part * 100));
    fields->push_back({percent, 1});
}

// The time left: the bytes to come at the recent rate, or without the bytes,
// the files to come at the pace so far. Nothing when it cannot be told.
void AppendLeft(const ScanTotals& totals, const ScanGoal& goal, double seconds, double rate,
                std::vector<ProgressField>* fields)
{
    if (!goal.known) {
        return;
    }
    // For example, 3 GiB to go at 100 MiB/s is 30.72 s and shows as "0:31 left". Without bytes,
    // the average time per file so far is multiplied by the files still to come.
    if (goal.bytesKnown && rate > 0 && goal.bytes > totals.bytes) {
        fields->push_back(
            {ClockText(static_cast<double>(goal.bytes - totals.bytes) / rate) + " left", 2});
    } else if (!goal.bytesKnown && totals.files > 0 && goal.files > totals.files) {
        const double each = seconds / static_cast<double>(totals.files);
        fields->push_back(
            {ClockText(each * static_cast<double>(goal.files - totals.files)) + " left", 2});
    }
}

}  // namespace

std::string ProgressLine(const ScanTotals& totals, const ScanGoal& goal, double seconds,
                         double rate, size_t width)
{
    std::vector<ProgressField> fields;
    AppendDone(totals, goal, &fields);
    fields.push_back({ClockText(seconds), 5});
    // The rate acts as its own scale, so it switches to GiB/s only from 10 GiB/s.
    fields.push_back(
        {Amount(static_cast<uint64_t>(rate), static_cast<uint64_t>(rate), true) + "/s", 4});
    AppendLeft(totals, goal, seconds, rate, &fields);
    const size_t room = (width > 0 ? width : DEFAULT_WIDTH) - 1;
    // Starts with every field, then drops the highest remaining rank on each pass: elapsed time,
    // then rate, bytes, time left and percentage. At rank 0 only the file count remains, cut to
    // fit the room.
    for (int kept = 5; kept >= 0; --kept) {
        std::string line;
        for (const ProgressField& field : fields) {
            if (field.rank <= kept) {
                line.append(line.empty() ? "" : "  ").append(field.text);
            }
        }
        if (line.size() <= room || kept == 0) {
            return line.substr(0, room);
        }
    }
    return std::string();
}

void DrawProgress(ScanOutput* output, const ScanTotals& totals, const ScanGoal& goal, bool force)
{
    const Clock::time_point now = Clock::now();
    // Only a forced draw skips the interval. A rate sample is taken only when the line is drawn.
    if (!output->progress || (!force && now - output->lastDrawn < PROGRESS_INTERVAL)) {
        return;
    }
    output->lastDrawn = now;
    const double rate = RecentRate(output, totals.bytes, now);
    // Asked each time, so the line follows a resize of the terminal.
    const size_t room = TerminalRoom();
    const std::string line = ProgressLine(
        totals, goal, std::chrono::duration<double>(now - output->start).count(), rate, room + 1);
    std::string text = "\r" + line;
    // The rest of a longer line before it blanked, never past the width now.
    const size_t blank = std::min(output->progressShown, room);
    // When the new line is shorter than the old one, spaces blank the rest and a second "\r" plus
    // the line leaves the cursor right after it.
    if (line.size() < blank) {
        text.append(blank - line.size(), ' ');
        text.append("\r").append(line);
    }
    output->progressShown = line.size();
    Write(output, CONSOLE_ERR, text);
}

namespace {

void AppendCounts(const char* title, uint64_t total, const std::vector<std::string>& parts,
                  std::string* text)
{
    // Prints "TITLE N (a, b)\n", or "TITLE N\n" when there are no parts.
    text->append(title).append(Decimal(total));
    for (size_t p = 0; p < parts.size(); ++p) {
        text->append(p == 0 ? " (" : ", ").append(parts[p]);
    }
    text->append(parts.empty() ? "\n" : ")\n");
}

}  // namespace

std::string Summary(const ScanTotals& totals, double seconds, bool interrupted)
{
    char line[160];
    // For example: "scan: 3 files read, 1.5 MiB (1572864 bytes) in 0.42 s".
    std::snprintf(line, sizeof line, "scan: %s%s read, %.1f MiB (%s) in %.2f s\n",
                  interrupted ? "interrupted: " : "", Count(totals.files, "file", "files").c_str(),
                  static_cast<double>(totals.bytes) / 1048576.0,
                  Count(totals.bytes, "byte", "bytes").c_str(), seconds);
    std::string text = line;
    std::vector<std::string> parts;
    const BoardTable& boards = KnownBoards();
    for (int b = 0; b < boards.count; ++b) {
        // Boards with no images are left out of the parentheses.
        if (totals.perBoard[static_cast<size_t>(b)] > 0) {
            parts.push_back(std::string(boards.boards[b].text) + ": " +
                            Decimal(totals.perBoard[static_cast<size_t>(b)]));
        }
    }
    AppendCounts("images: ", totals.accepted, parts, &text);
    if (totals.cutShort > 0) {
        text.append("cut short (truncated): ").append(Decimal(totals.cutShort)).append("\n");
    }
    parts.clear();
    uint64_t rejected = 0;
    for (int s = 0; s < IMAGE_STATUS_COUNT; ++s) {
        if (totals.rejected[s] > 0) {
            rejected += totals.rejected[s];
            parts.push_back(std::string(InspectionStatusName(static_cast<InspectionStatus>(s))) +
                            ": " + Decimal(totals.rejected[s]));
        }
    }
    AppendCounts("rejected: ", rejected, parts, &text);
    parts.clear();
    uint64_t mendable = 0;
    for (int k = 0; k < HINT_KIND_COUNT; ++k) {
        if (totals.mendable[k] > 0) {
            mendable += totals.mendable[k];
            parts.push_back(std::string(HintKindName(static_cast<HintKind>(k))) + ": " +
                            Decimal(totals.mendable[k]));
        }
    }
    // The mend line appears only when some rejected file can be mended.
    if (mendable > 0) {
        AppendCounts("normalize can mend: ", mendable, parts, &text);
    }
    text.append("unreadable: ").append(Decimal(totals.unreadable)).append("\n");
    // The skipped count is the sum of folder links and special files, each of which is then shown
    // on its own.
    text.append("skipped: ").append(Decimal(totals.folderLinks + totals.specials));
    text.append(" (links to folders: ").append(Decimal(totals.folderLinks));
    text.append(", special files: ").append(Decimal(totals.specials)).append(")\n");
    return text;
}
