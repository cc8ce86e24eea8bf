// scan's walk: the paths it is given, each folder among them walked depth
// first, every folder's entries in byte order of their names, a subfolder's
// entries where its name sorts. Lazy: it holds the sorted names of the
// folders it is inside, never the whole tree's list. Links to folders are
// not entered (no loops); the paths given are followed when they are links.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum WalkKind {
    WALK_FILE,         // a regular file, a link to one, or a name that could not be
                       // looked at (reading it tells why)
    WALK_FOLDER_LINK,  // a link to a folder: not entered
    WALK_SPECIAL,      // a FIFO, socket or device: never opened
    WALK_FAILED,       // a folder that could not be listed: `error` says why
};

struct WalkEntry {
    WalkKind kind;
    std::string path;
    int error;  // for WALK_FAILED: the system's code (errno or GetLastError)
};

// What a folder's listing tells of a name, before anything else is asked.
enum WalkHint : unsigned char {
    HINT_FILE,
    HINT_FOLDER,
    HINT_FOLDER_LINK,
    HINT_SPECIAL,
    HINT_LOOK,  // the listing does not say: look at the path
};

struct WalkName {
    std::string name;
    WalkHint hint;
};

// One folder's entries, sorted, and the next to give.
struct WalkListing {
    std::string folder;  // as it joins a name: ends with a separator
    std::vector<WalkName> names;
    size_t next;
};

struct FolderWalk {
    std::vector<WalkListing> stack;  // the folders it is inside, innermost last
    std::string root;                // a path given, not looked at yet
    bool rootPending;
};

// Walks `path` next (a file, a folder or anything else given).
void WalkBegin(FolderWalk* walk, const char* path);

// The next entry in walk order; false when `path` is walked to its end.
bool WalkNext(FolderWalk* walk, WalkEntry* entry);

// The platform's side (folder_walk_posix.cpp, folder_walk_win.cpp).

// The entries of `folder` (ending with a separator), "." and ".." left out,
// unsorted. 0, or the system's code when it cannot be listed.
int ListFolder(const std::string& folder, std::vector<WalkName>* names);

// What `path` is. A path given (`given`) is followed when it is a link; a
// name inside a walked folder is a link to a folder or to a file. A path that
// cannot be looked at is HINT_FILE: reading it names the reason.
WalkHint LookAtPath(const char* path, bool given);

// The separator a folder's path gets before a name.
bool IsSeparator(char c);

// Opens the list of --files-from for reading bytes ("-": standard input, not
// to be closed); nullptr with the system's code in *error when it cannot.
std::FILE* OpenPathList(const char* path, int* error);

// The processors this process may run on: the default number of threads.
int UsableProcessorCount();
