// Where scan's entries come from, in order: the PATH operands, then the
// paths of the --files-from list, each walked (folder_walk.h). A list is read
// a path at a time, never more than the longest path the system takes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli_options.h"
#include "folder_walk.h"

// One entry for scan: a file to read, a skipped name, or a failure to tell.
struct ScanEntry {
    WalkEntry walk;
    const char* failure;  // for WALK_FAILED: what could not be done
};

enum SourceStatus {
    SOURCE_ENTRY,  // an entry is given
    SOURCE_END,
    SOURCE_BAD_LIST,  // the list cannot be taken (`message` says why): nothing more comes
};

struct ScanSource {
    const CliOptions* options;
    OperandCursor cursor;
    bool operandsDone;
    std::FILE* list;
    bool listTried;
    uint64_t lineNumber;  // of the path last read from the list
    FolderWalk walk;
    bool walking;
};

// A source over `options`' operands and list, which must outlive it.
void SourceBegin(ScanSource* source, const CliOptions* options);

// The next entry in walk order. On SOURCE_BAD_LIST, `message` is a line for
// stderr (ErrorLine) naming the list and the line.
SourceStatus NextScanEntry(ScanSource* source, ScanEntry* entry, std::string* message);

// Closes what the source holds open (a list it opened, the walk's folders).
void SourceEnd(ScanSource* source);

enum ListRead {
    LIST_PATH,      // *path holds the next path (maybe empty: a blank line)
    LIST_END,       // the end of the list
    LIST_FAILED,    // a read failed: *error is the system's code
    LIST_TOO_LONG,  // a path longer than the system takes
    LIST_HAS_NUL,   // a NUL byte in a list read by lines: it wants -0
};

// Reads one path of the list, up to the separator or the end, and never more
// than LONGEST_PATH_UNITS of it.
ListRead ReadListedPath(std::FILE* list, bool nullSeparated, std::string* path, int* error);
