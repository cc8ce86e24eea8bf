// korvanta-cli scan: the walk (folder_walk.h) on a thread of its own, the
// files inspected by worker threads, and each result printed on the calling
// thread as soon as it and every entry before it in the walk are done. The
// entries in flight sit in a fixed ring, so memory stays bounded whatever the
// number of files.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "block_hashes.h"
#include "commands.h"
#include "exit_codes.h"
#include "folder_walk.h"
#include "image_report.h"
#include "report_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Entries in flight per thread: enough that a slow file does not stall the others.
constexpr size_t SLOTS_PER_JOB = 16;
constexpr size_t MIN_SLOTS = 32;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(200);

struct ScanSettings {
    bool json;
    bool hash;
    bool all;
};

// One entry of the walk and, once done, what it printed.
struct ScanSlot {
    WalkEntry entry;
    const char* failure;  // for WALK_FAILED: what could not be done
    bool done;
    bool hashFailed;
    std::string hashWhy;
    ImageInspection inspection;
    std::string out;  // its stdout text
};

// The ring: [head, taken) are being inspected or done, [taken, tail) wait
// for a worker. The walking thread fills slots (at tail), the main thread
// prints and frees them (at head); a worker owns a slot from taking it to
// marking it done.
struct ScanWindow {
    std::mutex lock;
    std::condition_variable work;      // a slot to take, or closing
    std::condition_variable finished;  // a slot is done or filled, or the walk ended
    std::condition_variable space;     // a slot is free
    std::vector<ScanSlot> slots;
    uint64_t head;
    uint64_t taken;
    uint64_t tail;
    bool closing;
};

// The slot of the entry with this place in the walk.
ScanSlot& SlotAt(ScanWindow* window, uint64_t index)
{
    return window->slots[static_cast<size_t>(index % window->slots.size())];
}

struct ScanTotals {
    uint64_t files;  // regular files handed to the inspection
    uint64_t bytes;
    uint64_t accepted;
    uint64_t cutShort;               // accepted images with the hint `truncated`
    std::vector<uint64_t> perBoard;  // by index in KnownBoards()
    uint64_t rejected[IMAGE_STATUS_COUNT];
    uint64_t unreadable;  // files not read, folders and lists not walked
    uint64_t folderLinks;
    uint64_t specials;
    uint64_t walkedFiles;  // files the walk has given so far
    bool walkDone;
};

struct ScanOutput {
    const CliSink* sink;
    std::string* out;
    std::string* err;
    bool progress;
    size_t progressShown;  // length of the progress line on the screen; 0: none
    Clock::time_point start;
    Clock::time_point lastDrawn;
    bool outFailed;  // stdout refused a write: the scan stops
};

// Where the entries come from: the PATH operands, then the --files-from list.
struct PathSource {
    const CliOptions* options;
    ScanPathCursor cursor;
    bool operandsDone;
    std::FILE* list;
    bool listTried;
    FolderWalk walk;
    bool walking;
};

// ------------------------------------------------------------------ output --

void Write(ScanOutput* output, ConsoleStream stream, const std::string& text)
{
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

// Clears the progress line before other text goes to the same screen.
void ClearProgress(ScanOutput* output, ConsoleStream before)
{
    if (output->progressShown == 0) {
        return;
    }
    if (before == CONSOLE_OUT && output->sink && !output->sink->outIsTerminal) {
        return;
    }
    std::string blank = "\r";
    blank.append(output->progressShown, ' ');
    blank.append("\r");
    output->progressShown = 0;
    Write(output, CONSOLE_ERR, blank);
}

void Emit(ScanOutput* output, ConsoleStream stream, const std::string& text)
{
    if (!text.empty()) {
        ClearProgress(output, stream);
        Write(output, stream, text);
    }
}

std::string Mebibytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "1200/5000 files, 4800.0 MiB, 310.2 MiB/s, 0:47 left": the total and the
// time left once the walk is over.
std::string ProgressLine(const ScanTotals& totals, double seconds)
{
    const double rate = seconds > 0 ? static_cast<double>(totals.bytes) / 1048576.0 / seconds : 0;
    std::string line = Decimal(totals.files);
    if (totals.walkDone) {
        line.append("/").append(Decimal(totals.walkedFiles));
    }
    char text[96];
    std::snprintf(text, sizeof text, " %s, %s, %.1f MiB/s",
                  (totals.walkDone ? totals.walkedFiles : totals.files) == 1 ? "file" : "files",
                  Mebibytes(totals.bytes).c_str(), rate);
    line.append(text);
    if (totals.walkDone && totals.files > 0) {
        const double left = seconds * static_cast<double>(totals.walkedFiles - totals.files) /
                            static_cast<double>(totals.files);
        const auto whole = static_cast<unsigned long>(std::lround(left));
        std::snprintf(text, sizeof text, ", %lu:%02lu left", whole / 60, whole % 60);
        line.append(text);
    }
    return line;
}

void DrawProgress(ScanOutput* output, const ScanTotals& totals, bool force)
{
    const Clock::time_point now = Clock::now();
    if (!output->progress || (!force && now - output->lastDrawn < PROGRESS_INTERVAL)) {
        return;
    }
    output->lastDrawn = now;
    const std::string line = ProgressLine(totals, SecondsSince(output->start));
    std::string text = "\r" + line;
    if (line.size() < output->progressShown) {
        text.append(output->progressShown - line.size(), ' ');
    }
    output->progressShown = line.size();
    Write(output, CONSOLE_ERR, text);
}

// ------------------------------------------------------------- one file --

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
    return text[0] != '\0' ? PrintableBytes(text) : "-";
}

// BOARD SIZE VERSION DATE [SHA-256] PATH, tab-separated; a file not accepted
// has its status as BOARD and '-' for what it has not.
void FormatScanLine(const ScanSlot& slot, const BlockHash* hashes, std::string* out)
{
    const ImageInspection& inspection = slot.inspection;
    const bool accepted = inspection.status == IMAGE_ACCEPTED;
    int index = 0;
    const InspectedBlock* main = accepted ? MainCode(inspection, &index) : nullptr;
    out->append(accepted ? inspection.board->text : InspectionStatusName(inspection.status));
    out->append("\t").append(inspection.opened ? Decimal(inspection.size) : "-");
    out->append("\t").append(main && main->found ? FieldOrDash(main->version) : "-");
    out->append("\t").append(main && main->found ? FieldOrDash(main->date) : "-");
    if (hashes) {
        const bool hashed = main && hashes[index].hashed;
        out->append("\t").append(hashed ? hashes[index].hex : "-");
    }
    // Escaped as every table escapes names, so a tab or newline in a name
    // cannot split the line; --json gives the exact name.
    out->append("\t").append(Printable(slot.entry.path.c_str())).append("\n");
}

void InspectSlot(const ScanSettings& settings, ScanSlot* slot)
{
    slot->out.clear();
    slot->hashFailed = false;
    if (slot->entry.kind != WALK_FILE) {
        return;
    }
    const char* path = slot->entry.path.c_str();
    // Only --all --json prints a rejected file's hints.
    const HintsWanted hints = settings.all && settings.json ? HINTS_WANTED : HINTS_NOT_WANTED;
    BlockHash hashes[CATALOGUE_MAX];
    if (settings.hash) {
        slot->hashFailed =
            InspectAndHash(path, &slot->inspection, hashes, &slot->hashWhy, hints) != HASHES_DONE;
    } else {
        InspectImage(path, &slot->inspection, hints);
    }
    const bool shown = slot->inspection.status == IMAGE_ACCEPTED || settings.all;
    if (slot->hashFailed || !shown) {
        return;
    }
    const BlockHash* given = settings.hash ? hashes : nullptr;
    if (settings.json) {
        FormatInfoJson(path, slot->inspection, &slot->out, given);
    } else {
        FormatScanLine(*slot, given, &slot->out);
    }
}

bool Unreadable(InspectionStatus status)
{
    return status == IMAGE_NOT_OPENED || status == IMAGE_READ_ERROR;
}

// Counts a finished entry and prints what it has, in walk order.
void ReportSlot(const ScanSlot& slot, ScanTotals* totals, ScanOutput* output)
{
    switch (slot.entry.kind) {
    case WALK_FOLDER_LINK:
        ++totals->folderLinks;
        return;
    case WALK_SPECIAL:
        ++totals->specials;
        return;
    case WALK_FAILED: {
        ++totals->unreadable;
        char reason[SYSTEM_ERROR_TEXT_LEN];
        SystemErrorText(slot.entry.error, reason, sizeof reason);
        Emit(output, CONSOLE_ERR,
             "korvanta-cli: " + Printable(slot.entry.path.c_str()) + ": " + slot.failure + ": " +
                 reason + "\n");
        return;
    }
    case WALK_FILE:
        break;
    }
    const ImageInspection& inspection = slot.inspection;
    ++totals->files;
    totals->bytes += inspection.size;
    Emit(output, CONSOLE_OUT, slot.out);
    if (slot.hashFailed) {
        ++totals->unreadable;
        Emit(output, CONSOLE_ERR,
             "korvanta-cli: " + Printable(slot.entry.path.c_str()) +
                 ": SHA-256 failed: " + slot.hashWhy + "\n");
    } else if (inspection.status == IMAGE_ACCEPTED) {
        ++totals->accepted;
        totals->cutShort += inspection.hints.count > 0 ? 1 : 0;
        ++totals->perBoard[static_cast<size_t>(inspection.board - KnownBoards().boards)];
    } else if (Unreadable(inspection.status)) {
        ++totals->unreadable;
        std::string message;
        AppendRejection(slot.entry.path.c_str(), inspection, &message);
        Emit(output, CONSOLE_ERR, message);
    } else {
        ++totals->rejected[inspection.status];
    }
}

// ------------------------------------------------------------ the source --

// Reads one path of the list: up to the separator or the end. False at the
// end, or on a read failure (*error set).
bool ReadListedPath(std::FILE* list, bool nullSeparated, std::string* path, int* error)
{
    const int separator = nullSeparated ? 0 : 0x0A;
    path->clear();
    int c = 0;
    while ((c = std::getc(list)) != EOF && c != separator) {
        path->push_back(static_cast<char>(c));
    }
    if (c == EOF && std::ferror(list)) {
        *error = errno;
        return false;
    }
    return c != EOF || !path->empty();
}

// The next path given: an operand, else the next non-empty line of the list.
// A list that cannot be opened or read becomes a failed entry.
bool NextGivenPath(PathSource* source, std::string* path, WalkEntry* failure)
{
    const char* operand = nullptr;
    if (!source->operandsDone && NextScanPath(*source->options, &source->cursor, &operand)) {
        *path = operand;
        return true;
    }
    source->operandsDone = true;
    const char* listName = source->options->filesFrom;
    if (!listName) {
        return false;
    }
    int error = 0;
    if (!source->listTried) {
        source->listTried = true;
        source->list = OpenPathList(listName, &error);
    }
    while (source->list) {
        if (ReadListedPath(source->list, source->options->nullSeparated, path, &error)) {
            if (!path->empty()) {
                return true;
            }
            continue;
        }
        if (source->list != stdin) {
            std::fclose(source->list);
        }
        source->list = nullptr;
    }
    if (error == 0) {
        return false;
    }
    *failure = WalkEntry{WALK_FAILED, listName, error};
    return true;
}

// The next entry of the walk over everything given; false at the end.
bool NextEntry(PathSource* source, WalkEntry* entry, const char** failure)
{
    for (;;) {
        if (source->walking && WalkNext(&source->walk, entry)) {
            *failure = "cannot be listed";
            return true;
        }
        source->walking = false;
        std::string path;
        entry->kind = WALK_FILE;
        if (!NextGivenPath(source, &path, entry)) {
            return false;
        }
        if (entry->kind == WALK_FAILED) {
            *failure = "the list of paths cannot be read";
            return true;
        }
        WalkBegin(&source->walk, path.c_str());
        source->walking = true;
    }
}

// --------------------------------------------------------------- threads --

// What the walking thread shares with this one. Both hold it, so that a walk
// stuck reading a list from a pipe can be left behind when stdout fails.
struct ScanShared {
    CliOptions options;  // a copy: the walk reads argv through it
    PathSource source;
    ScanWindow window;
    uint64_t walkedFiles;  // under window.lock
    bool walkDone;         // under window.lock
};

void Work(ScanWindow* window, const ScanSettings* settings)
{
    std::unique_lock<std::mutex> guard(window->lock);
    for (;;) {
        window->work.wait(guard,
                          [window] { return window->closing || window->taken < window->tail; });
        if (window->closing) {
            return;
        }
        ScanSlot& slot = SlotAt(window, window->taken++);
        guard.unlock();
        InspectSlot(*settings, &slot);
        guard.lock();
        slot.done = true;
        window->finished.notify_all();
    }
}

// The walk on a thread of its own, so that a slow folder or list never holds
// back the printing: fills each free slot in turn, until the walk ends.
void Walk(const std::shared_ptr<ScanShared>& shared)  // std::thread holds a copy
{
    ScanWindow* window = &shared->window;
    const size_t size = window->slots.size();
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(window->lock);
            window->space.wait(
                guard, [&] { return window->closing || window->tail - window->head < size; });
            if (window->closing) {
                return;
            }
        }
        // Only this thread moves tail: the slot there is nobody else's.
        ScanSlot& slot = SlotAt(window, window->tail);
        const bool more = NextEntry(&shared->source, &slot.entry, &slot.failure);
        std::lock_guard<std::mutex> guard(window->lock);
        if (!more) {
            shared->walkDone = true;
            window->finished.notify_all();
            return;
        }
        slot.done = false;
        shared->walkedFiles += slot.entry.kind == WALK_FILE ? 1 : 0;
        ++window->tail;
        window->work.notify_one();
        window->finished.notify_all();
    }
}

// How many slots from head are done; waits a while for the first. Without
// workers it inspects the next waiting slot here first.
uint64_t DoneFromHead(ScanShared* shared, const ScanSettings& settings, bool threads)
{
    ScanWindow* window = &shared->window;
    std::unique_lock<std::mutex> guard(window->lock);
    if (!threads && window->taken < window->tail) {
        ScanSlot& slot = SlotAt(window, window->taken++);
        guard.unlock();
        InspectSlot(settings, &slot);
        guard.lock();
        slot.done = true;
    }
    window->finished.wait_for(guard, PROGRESS_INTERVAL, [&] {
        return (window->head < window->tail && SlotAt(window, window->head).done) ||
               (shared->walkDone && window->head == window->tail) ||
               (!threads && window->taken < window->tail);
    });
    uint64_t done = 0;
    while (window->head + done < window->tail && SlotAt(window, window->head + done).done) {
        ++done;
    }
    return done;
}

// Frees `done` printed slots; true once everything is walked and printed.
bool Advance(ScanShared* shared, uint64_t done, ScanTotals* totals)
{
    std::lock_guard<std::mutex> guard(shared->window.lock);
    shared->window.head += done;
    shared->window.space.notify_one();
    totals->walkedFiles = shared->walkedFiles;
    totals->walkDone = shared->walkDone;
    return shared->walkDone && shared->window.head == shared->window.tail;
}

void Stop(const std::shared_ptr<ScanShared>& shared, std::thread* walker,
          std::vector<std::thread>* workers)
{
    ScanWindow* window = &shared->window;
    bool walkDone = false;
    {
        std::lock_guard<std::mutex> guard(window->lock);
        window->closing = true;  // what no worker has taken is dropped
        walkDone = shared->walkDone;
    }
    window->work.notify_all();
    window->space.notify_all();
    for (std::thread& worker : *workers) {
        worker.join();
    }
    if (!walkDone) {
        // Stopped early (stdout refused): the walk may wait on its list.
        walker->detach();
        return;
    }
    walker->join();
    std::FILE* list = shared->source.list;
    if (list && list != stdin) {
        std::fclose(list);
    }
}

// The walk, the workers and the printing in walk order, until everything is
// printed or stdout refuses.
void RunScan(const CliOptions& options, int jobs, ScanTotals* totals, ScanOutput* output)
{
    const ScanSettings settings{options.json, options.hash, options.all};
    auto shared = std::make_shared<ScanShared>();
    shared->options = options;
    shared->source = PathSource{
        &shared->options, ScanPathCursor{0, false, false}, false, nullptr, false, {}, false};
    ScanWindow* window = &shared->window;
    window->slots.resize(std::max(MIN_SLOTS, SLOTS_PER_JOB * static_cast<size_t>(jobs)));
    window->head = window->taken = window->tail = 0;
    window->closing = false;
    shared->walkedFiles = 0;
    shared->walkDone = false;
    std::thread walker(Walk, shared);
    std::vector<std::thread> workers;
    const bool threads = jobs > 1;
    for (int j = 0; threads && j < jobs; ++j) {
        workers.emplace_back(Work, window, &settings);
    }
    bool finished = false;
    while (!finished && !output->outFailed) {
        const uint64_t done = DoneFromHead(shared.get(), settings, threads);
        for (uint64_t k = 0; k < done && !output->outFailed; ++k) {
            ReportSlot(SlotAt(window, window->head + k), totals, output);
        }
        finished = Advance(shared.get(), done, totals);
        DrawProgress(output, *totals, false);
    }
    Stop(shared, &walker, &workers);
}

void AppendCounts(const char* title, uint64_t total, const std::vector<std::string>& parts,
                  std::string* text)
{
    text->append(title).append(Decimal(total));
    for (size_t p = 0; p < parts.size(); ++p) {
        text->append(p == 0 ? " (" : ", ").append(parts[p]);
    }
    text->append(parts.empty() ? "\n" : ")\n");
}

std::string Summary(const ScanTotals& totals, double seconds)
{
    char line[128];
    std::snprintf(line, sizeof line, "scan: %s read, %s (%s) in %.2f s\n",
                  Count(totals.files, "file", "files").c_str(), Mebibytes(totals.bytes).c_str(),
                  Count(totals.bytes, "byte", "bytes").c_str(), seconds);
    std::string text = line;
    std::vector<std::string> parts;
    const BoardTable& boards = KnownBoards();
    for (int b = 0; b < boards.count; ++b) {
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
    text.append("unreadable: ").append(Decimal(totals.unreadable)).append("\n");
    text.append("skipped: ").append(Decimal(totals.folderLinks + totals.specials));
    text.append(" (links to folders: ").append(Decimal(totals.folderLinks));
    text.append(", special files: ").append(Decimal(totals.specials)).append(")\n");
    return text;
}

}  // namespace

int RunScanCommand(const CliOptions& options, const CliSink* sink, std::string* out,
                   std::string* err)
{
    const int jobs = options.jobs > 0 ? options.jobs : UsableProcessorCount();
    const bool terminal = sink && sink->errIsTerminal;
    ScanOutput output{sink,
                      out,
                      err,
                      !options.quiet && (options.progress || (terminal && !options.noProgress)),
                      0,
                      Clock::now(),
                      Clock::time_point{},
                      false};
    ScanTotals totals{};
    totals.perBoard.assign(static_cast<size_t>(KnownBoards().count), 0);
    RunScan(options, jobs, &totals, &output);
    ClearProgress(&output, CONSOLE_ERR);
    if (!options.quiet) {
        Emit(&output, CONSOLE_ERR, Summary(totals, SecondsSince(output.start)));
    }
    if (output.outFailed) {
        Emit(&output, CONSOLE_ERR, STDOUT_WRITE_FAILED);
        return CLI_EXIT_NOT_READ;
    }
    if (totals.unreadable > 0) {
        return CLI_EXIT_NOT_READ;
    }
    return totals.accepted > 0 ? CLI_EXIT_OK : CLI_EXIT_REJECTED;
}
