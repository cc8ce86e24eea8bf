// What scan shows: each file's line (or JSON object), the totals, the
// progress line on a terminal and the summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "console_output.h"
#include "inspection.h"
#include "scan_source.h"

struct ScanSettings {
    bool json;
    bool hash;
    bool all;
};

// One entry of the walk and, once inspected, what it gives.
struct ScanItem {
    ScanEntry entry;
    InspectionStatus status;
    uint64_t size;
    const BoardInfo* board;  // when accepted
    int mendKind;            // the HintKind normalize can mend; -1 for none
    bool cutShort;           // accepted, with the hint `truncated`
    bool hashFailed;
    std::string out;   // its stdout text
    std::string note;  // its stderr text
};

// Inspects a file entry (on any thread) and makes its text.
void InspectItem(const ScanSettings& settings, ScanItem* item);

struct ScanTotals {
    uint64_t files;  // regular files handed to the inspection
    uint64_t bytes;
    uint64_t accepted;
    uint64_t cutShort;               // accepted images with the hint `truncated`
    std::vector<uint64_t> perBoard;  // by index in KnownBoards()
    uint64_t rejected[IMAGE_STATUS_COUNT];
    uint64_t mendable[HINT_KIND_COUNT];  // rejected, normalize mends it (--all only)
    uint64_t unreadable;                 // files not read, folders and lists not walked
    uint64_t folderLinks;
    uint64_t specials;
};

ScanTotals NewTotals();

using Clock = std::chrono::steady_clock;

// What is to be read in all, once known: counted ahead, or walked to the end
// (a list's files are known only then, and their bytes not even then).
struct ScanGoal {
    bool known;
    bool bytesKnown;
    uint64_t files;
    uint64_t bytes;
};

// The progress line's recent history, for the current rate.
struct RateSample {
    Clock::time_point when;
    uint64_t bytes;
};

struct ScanOutput {
    const CliSink* sink;
    bool progress;
    size_t progressShown;  // length of the progress line on the screen; 0: none
    Clock::time_point start;
    Clock::time_point lastDrawn;
    std::vector<RateSample> samples;  // the last few seconds, oldest first
    bool outFailed;                   // stdout refused a write: the scan stops
};

ScanOutput NewOutput(const CliSink& sink, bool progress);

// Counts a finished item and prints what it has; walk order is the caller's.
void ReportItem(const ScanItem& item, ScanTotals* totals, ScanOutput* output);

// Writes text for stderr, the progress line cleared first.
void Emit(ScanOutput* output, ConsoleStream stream, const std::string& text);

// Clears the progress line before other text goes to the same screen.
void ClearProgress(ScanOutput* output, ConsoleStream before);

// Redraws the progress line, at most every 200 ms unless `force`.
void DrawProgress(ScanOutput* output, const ScanTotals& totals, const ScanGoal& goal, bool force);

// What the progress line shows, fitted to `width` columns (fewer fields when
// narrow; never longer than width - 1, so that it cannot wrap).
std::string ProgressLine(const ScanTotals& totals, const ScanGoal& goal, double seconds,
                         double rate, size_t width);

// The summary for stderr; "interrupted" when the scan was stopped by a signal.
std::string Summary(const ScanTotals& totals, double seconds, bool interrupted);
