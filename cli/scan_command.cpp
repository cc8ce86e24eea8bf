// korvanta-cli scan: the source (scan_source.h) on a thread of its own puts
// each entry into the ordered queue (ordered_queue.h), a pool of workers
// inspects them in any order, and this thread reports each (scan_report.h)
// in walk order. With a progress line, one more thread counts ahead what is
// to be read, so the line has its total long before the end.
#include "scan_command.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "ordered_queue.h"
#include "report_text.h"
#include "scan_report.h"
#include "stop_signal.h"

namespace {

// Entries in flight per worker: enough that a slow file does not stall the others.
constexpr size_t SLOTS_PER_JOB = 16;
constexpr size_t MIN_SLOTS = 32;
constexpr auto DRAW_WAIT = std::chrono::milliseconds(200);
constexpr size_t START_RESERVE_BYTES = size_t{32} << 20;

// How far the count ahead has come.
enum CountStage {
    COUNT_NONE,
    COUNT_FILES,  // the files are counted
    COUNT_BYTES,  // and their bytes
};

// What the threads share. The source's thread holds it too, so that a walk
// stuck reading a list from a pipe can be left behind when the scan stops.
struct ScanShared {
    explicit ScanShared(const CliOptions& given, size_t slots) : options(given), queue(slots) {}

    CliOptions options;  // a copy: the source reads argv through it
    ScanSettings settings;
    ScanSource source;
    OrderedQueue<ScanItem> queue;
    std::string badList;  // written before the queue's end, read after it
    // The count ahead: the files first (the listings alone), then their
    // bytes; each read by this thread once `counted` says it is there.
    uint64_t countedFiles = 0;
    TreeCount count{};
    std::atomic<int> counted{COUNT_NONE};
    std::atomic<bool> stopCount{false};
    std::atomic<uint64_t> walkedFiles{0};
};

void Walk(const std::shared_ptr<ScanShared>& shared)
{
    for (;;) {
        ScanItem item{};
        std::string message;
        const SourceStatus status = NextScanEntry(&shared->source, &item.entry, &message);
        if (status != SOURCE_ENTRY) {
            shared->badList = message;
            SourceEnd(&shared->source);
            shared->queue.EndInput();
            return;
        }
        shared->walkedFiles += item.entry.walk.kind == WALK_FILE ? 1 : 0;
        if (!shared->queue.Put(std::move(item))) {
            SourceEnd(&shared->source);  // stopped early: close the folders still open
            return;
        }
    }
}

void Work(ScanShared* shared)
{
    uint64_t ticket = 0;
    ScanItem* item = nullptr;
    while (shared->queue.TakeWork(&ticket, &item)) {
        InspectItem(shared->settings, item);
        shared->queue.Finish(ticket);
    }
}

// The operands counted, each the way the walk will go. A list cannot be
// read twice (it may be a pipe): its paths count once walked.
void Count(ScanShared* shared)
{
    for (const bool sizes : {false, true}) {
        OperandCursor cursor{};
        const char* path = nullptr;
        TreeCount count{};
        while (!shared->stopCount && NextOperand(shared->options, &cursor, &path)) {
            CountTree(path, sizes, &count, &shared->stopCount);
        }
        if (shared->stopCount) {
            return;
        }
        if (sizes) {
            shared->count = count;
        } else {
            shared->countedFiles = count.files;
        }
        shared->counted = sizes ? COUNT_BYTES : COUNT_FILES;
    }
}

ScanGoal GoalOf(ScanShared* shared)
{
    bool walkEnded = false;
    shared->queue.PutCount(&walkEnded);
    const int counted = shared->options.filesFrom ? COUNT_NONE : shared->counted.load();
    if (walkEnded) {
        return ScanGoal{true, counted == COUNT_BYTES, shared->walkedFiles,
                        counted == COUNT_BYTES ? shared->count.bytes : 0};
    }
    if (counted == COUNT_BYTES) {
        return ScanGoal{true, true, shared->count.files, shared->count.bytes};
    }
    if (counted == COUNT_FILES) {
        return ScanGoal{true, false, shared->countedFiles, 0};
    }
    return ScanGoal{false, false, 0, 0};
}

struct Threads {
    std::thread walker;
    std::thread counter;
    std::vector<std::thread> workers;
};

// Starts the workers (as many as the system gives, at least one), then the
// source's thread and the count. False when the scan cannot run at all.
bool StartThreads(const std::shared_ptr<ScanShared>& shared, int jobs, bool counting,
                  ThreadStart start, Threads* threads, ScanOutput* output)
{
    // Address space held back while the workers start and given back before
    // anything is put in the queue: when a start fails for want of it
    // (ulimit -v), the workers that did start, idle until then, still find
    // room for their buffers. Never touched, so never resident.
    void* reserve = HoldAddressSpace(START_RESERVE_BYTES);
    std::string why;
    for (int j = 0; j < jobs; ++j) {
        std::thread worker;
        if (!start(
                &worker, [raw = shared.get()] { Work(raw); }, &why)) {
            break;
        }
        threads->workers.push_back(std::move(worker));
    }
    ReleaseAddressSpace(reserve, START_RESERVE_BYTES);
    const size_t started = threads->workers.size();
    if (started < static_cast<size_t>(jobs)) {
        Emit(output, CONSOLE_ERR,
             ErrorLine(nullptr, "scan: " + Decimal(started) + " of " +
                                    Decimal(static_cast<uint64_t>(jobs)) + " threads started (" +
                                    why + ")" + (started > 0 ? ": going on with them" : "")));
    }
    if (started == 0) {
        return false;
    }
    if (!start(
            &threads->walker, [shared] { Walk(shared); }, &why)) {
        Emit(output, CONSOLE_ERR, ErrorLine(nullptr, "scan: no thread for the walk", why));
        return false;
    }
    if (counting && !start(
                        &threads->counter, [raw = shared.get()] { Count(raw); }, &why)) {
        // The progress line goes on without its total.
        threads->counter = std::thread();
    }
    return true;
}

void StopThreads(const std::shared_ptr<ScanShared>& shared, Threads* threads)
{
    shared->queue.Close();  // what no worker took is dropped
    shared->stopCount = true;
    for (std::thread& worker : threads->workers) {
        worker.join();
    }
    if (threads->counter.joinable()) {
        threads->counter.join();
    }
    if (!threads->walker.joinable()) {
        return;
    }
    bool walkEnded = false;
    shared->queue.PutCount(&walkEnded);
    if (walkEnded || !shared->options.filesFrom) {
        // It ends at its next entry, its queue closed.
        threads->walker.join();
    } else {
        // Stopped early: the source may wait on its list (a pipe, a
        // terminal) for good; it holds `shared`.
        threads->walker.detach();
    }
}

// Reports each item in walk order, with the progress line, until the queue
// ends, stdout refuses or a stop signal comes (its exit code returned).
int PrintInOrder(ScanShared* shared, bool signals, ScanTotals* totals, ScanOutput* output)
{
    int stop = 0;
    int totalShown = 0;  // the goal drawn: 1 its files, 2 its bytes too
    while (!output->outFailed && stop == 0) {
        ScanItem item{};
        const QueueTake took = shared->queue.TakeInOrder(&item, DRAW_WAIT);
        if (took == QUEUE_ENDED) {
            break;
        }
        if (took == QUEUE_ITEM) {
            ReportItem(item, totals, output);
        }
        stop = signals ? StopRequested() : 0;
        // A total is shown as soon as it is known, not at the next tick.
        const ScanGoal goal = GoalOf(shared);
        const int known = goal.known ? (goal.bytesKnown ? 2 : 1) : 0;
        DrawProgress(output, *totals, goal, known > totalShown);
        totalShown = output->progress ? std::max(totalShown, known) : totalShown;
    }
    return stop;
}

int ExitCode(bool started, bool outFailed, bool badList, const ScanTotals& totals)
{
    if (!started || outFailed) {
        return CLI_EXIT_NOT_READ;
    }
    if (badList) {
        return CLI_EXIT_USAGE;
    }
    if (totals.unreadable > 0) {
        return CLI_EXIT_NOT_READ;
    }
    return totals.accepted > 0 ? CLI_EXIT_OK : CLI_EXIT_REJECTED;
}

}  // namespace

int RunScanCommandWith(const CliOptions& options, const CliSink& sink, ThreadStart start)
{
    const int jobs = options.jobs > 0 ? options.jobs : UsableProcessorCount();
    ScanOutput output = NewOutput(
        sink, !options.quiet && (options.progress || (sink.errIsTerminal && !options.noProgress)));
    ScanTotals totals = NewTotals();
    const size_t slots = std::max(MIN_SLOTS, SLOTS_PER_JOB * static_cast<size_t>(jobs));
    auto shared = std::make_shared<ScanShared>(options, slots);
    shared->settings = ScanSettings{options.json, options.hash, options.all};
    SourceBegin(&shared->source, &shared->options);

    if (sink.stopOnSignal) {
        CatchStopSignals();
    }
    Threads threads;
    const bool started = StartThreads(shared, jobs, output.progress, start, &threads, &output);
    const int stop = started ? PrintInOrder(shared.get(), sink.stopOnSignal, &totals, &output) : 0;
    StopThreads(shared, &threads);
    ClearProgress(&output, CONSOLE_ERR);
    if (started && stop == 0 && !output.outFailed && !shared->badList.empty()) {
        Emit(&output, CONSOLE_ERR, shared->badList);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - output.start).count();
    if (!options.quiet) {
        Emit(&output, CONSOLE_ERR, Summary(totals, seconds, stop != 0));
    }
    if (sink.stopOnSignal) {
        ReleaseStopSignals();
    }
    if (stop != 0) {
        return stop;
    }
    return ExitCode(started, output.outFailed, !shared->badList.empty(), totals);
}

int RunScanCommand(const CliOptions& options, const CliSink& sink)
{
    return RunScanCommandWith(options, sink, StartThread);
}
