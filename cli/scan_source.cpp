/*
 * Yields scan's entries one at a time: the PATH operands first, then each non-empty path of the
 * --files-from list, and each of these is walked before the next one is fetched. NextScanEntry
 * drives the work, taking walk entries while a walk runs and otherwise asking NextGivenPath for
 * the next path to walk. The list is opened at most once, and lineNumber counts every read from
 * it, blank lines included. SourceBegin must run before the first NextScanEntry, and SourceEnd
 * closes the list unless it is stdin.
 */
#include "scan_source.h"

#include <cerrno>

#include "report_text.h"

void SourceBegin(ScanSource* source, const CliOptions* options)
{
    source->options = options;
    source->cursor = OperandCursor{};
    source->operandsDone = false;
    source->list = nullptr;
    source->listTried = false;
    source->lineNumber = 0;
    source->walk = FolderWalk{{}, {}, false, nullptr, nullptr};
    source->walking = false;
}

void SourceEnd(ScanSource* source)
{
    WalkEnd(&source->walk);
    source->walking = false;
    if (source->list && source->list != stdin) {
        std::fclose(source->list);
    }
    source->list = nullptr;
}

ListRead ReadListedPath(std::FILE* list, bool nullSeparated, std::string* path, int* error)
{
    // With -0 the separator is NUL, otherwise newline.
    const int separator = nullSeparated ? 0 : 0x0A;
    path->clear();
    size_t units = 0;
    int c = 0;
    while ((c = std::getc(list)) != EOF && c != separator) {
        // Only reachable when reading by lines, since a NUL separator ends the loop first.
        if (c == 0) {
            return LIST_HAS_NUL;
        }
        units += PathUnits(static_cast<unsigned char>(c));
        // The limit is checked before the byte is kept, so *path never holds more than
        // LONGEST_PATH_UNITS.
        if (units > LONGEST_PATH_UNITS) {
            return LIST_TOO_LONG;
        }
        path->push_back(static_cast<char>(c));
    }
    // ferror tells a failed read apart from a plain end of the list.
    if (c == EOF && std::ferror(list)) {
        *error = errno;
        return LIST_FAILED;
    }
    // A final path without a separator still counts: "a\nb" gives "a", then "b", then LIST_END. A
    // lone "\n" gives an empty LIST_PATH.
    return c != EOF || !path->empty() ? LIST_PATH : LIST_END;
}

namespace {

// The next path given: an operand, else the next non-empty line of the list.
// A list that cannot be opened or read becomes a failed entry.
SourceStatus NextGivenPath(ScanSource* source, std::string* path, ScanEntry* failure,
                           std::string* message)
{
    const char* operand = nullptr;
    // operandsDone keeps NextOperand from being called again once it has run out.
    if (!source->operandsDone && NextOperand(*source->options, &source->cursor, &operand)) {
        *path = operand;
        return SOURCE_ENTRY;
    }
    source->operandsDone = true;
    const char* listName = source->options->filesFrom;
    if (!listName) {
        return SOURCE_END;
    }
    int error = 0;
    // listTried means a failed open is not retried. The list stays null, the loop is skipped, and
    // the open's error is reported below.
    if (!source->listTried) {
        source->listTried = true;
        source->list = OpenPathList(listName, &error);
    }
    ListRead read = LIST_END;
    while (source->list) {
        ++source->lineNumber;
        read = ReadListedPath(source->list, source->options->nullSeparated, path, &error);
        // Blank lines are skipped, but they still advance lineNumber.
        if (read == LIST_PATH && path->empty()) {
            continue;
        }
        if (read == LIST_PATH) {
            return SOURCE_ENTRY;
        }
        // Any result other than a path closes the list, so later calls find no list and return
        // SOURCE_END.
        if (source->list != stdin) {
            std::fclose(source->list);
        }
        source->list = nullptr;
    }
    const std::string where =
        (source->options->nullSeparated ? "path " : "line ") + Decimal(source->lineNumber);
    if (read == LIST_TOO_LONG) {
        *message = ErrorLine(listName, where + " is longer than the longest path the system " +
                                           "takes (" + Decimal(LONGEST_PATH_UNITS) + ")");
        return SOURCE_BAD_LIST;
    }
    if (read == LIST_HAS_NUL) {
        *message = ErrorLine(listName,
                             where + " holds a NUL byte: a list of NUL-separated paths needs -0");
        return SOURCE_BAD_LIST;
    }
    if (error == 0) {
        return SOURCE_END;
    }
    // A list that cannot be opened or read becomes a WALK_FAILED entry, not an error status.
    failure->walk = WalkEntry{WALK_FAILED, listName, error};
    failure->failure = "the list of paths cannot be read";
    return SOURCE_ENTRY;
}

}  // namespace

SourceStatus NextScanEntry(ScanSource* source, ScanEntry* entry, std::string* message)
{
    for (;;) {
        if (source->walking && WalkNext(&source->walk, &entry->walk)) {
            // failure is set on every walk entry but only matters for WALK_FAILED.
            entry->failure = "cannot be listed";
            return SOURCE_ENTRY;
        }
        source->walking = false;
        std::string path;
        // The reset lets the check below see WALK_FAILED only when NextGivenPath reported a failed
        // list.
        entry->walk.kind = WALK_FILE;
        const SourceStatus status = NextGivenPath(source, &path, entry, message);
        if (status != SOURCE_ENTRY || entry->walk.kind == WALK_FAILED) {
            return status;
        }
        WalkBegin(&source->walk, path.c_str());
        source->walking = true;
    }
}
