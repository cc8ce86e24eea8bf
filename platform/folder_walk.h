// scan's walk: the paths it is given, each folder among them walked depth
// first, every folder's entries in byte order of their names, a subfolder's
// entries where its name sorts. Lazy: it holds the sorted names of the
// folders it is inside, never the whole tree's list. A link to a folder is
// never entered (no loops, nothing outside the tree): each folder is opened
// from its parent's open folder without following a link, so a folder
// replaced by a link after it was listed is still given as a link. The
// paths given are followed when they are links.
#pragma once

#include <atomic>
#include <cstdint>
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
    HINT_LOOK,  // the listing does not say: look at the name
};

struct WalkName {
    std::string name;
    WalkHint hint;
};

// An open folder of the platform's side, read entry by entry.
struct FolderReader;

// One folder's entries, sorted, and the next to give.
struct WalkListing {
    std::string folder;    // as it joins a name: ends with a separator
    FolderReader* reader;  // open while its subfolders are entered
    std::vector<WalkName> names;
    size_t next;
};

struct FolderWalk {
    std::vector<WalkListing> stack;  // the folders it is inside, innermost last
    std::string root;                // a path given, not looked at yet
    bool rootPending = false;
    // Tests: called with a subfolder's path between its parent's listing and
    // its opening, where a folder can be swapped for a link.
    void (*beforeOpen)(void* context, const std::string& path) = nullptr;
    void* hookContext = nullptr;
};

// Walks `path` next (a file, a folder or anything else given); closes what
// an earlier walk left open.
void WalkBegin(FolderWalk* walk, const char* path);

// The next entry in walk order; false when `path` is walked to its end.
bool WalkNext(FolderWalk* walk, WalkEntry* entry);

// Closes the folders a walk stopped early holds open.
void WalkEnd(FolderWalk* walk);

// What the paths given hold, counted ahead of the walk: the files (links to
// files too) and their bytes. It holds only the folders it is inside, open.
struct TreeCount {
    uint64_t files;
    uint64_t bytes;
    size_t deepest;  // the most folders it held open at once
};

// Adds what `path` holds to *count, the bytes only with `sizes` (which asks
// the system about every file, where the listing alone tells the files);
// `stop` is looked at between entries.
void CountTree(const char* path, bool sizes, TreeCount* count, const std::atomic<bool>* stop);

// The platform's side (folder_walk_posix.cpp, folder_walk_win.cpp).

// Opens `name` in the open folder `parent` without following a link, or,
// with no parent, the path given `path` following a link. nullptr with
// *link set when it is (now) a link to a folder; with the system's code in
// *error when it cannot be opened as a folder.
FolderReader* OpenFolderReader(FolderReader* parent, const std::string& name,
                               const std::string& path, bool* link, int* error);

// The next entry of the folder, "." and ".." left out, in the system's
// order; false at the end, with *error set when the listing failed.
bool ReadFolderEntry(FolderReader* reader, WalkName* entry, int* error);

void CloseFolderReader(FolderReader* reader);

// What `name` in `parent` is (HINT_LOOK resolved), and a file's size when
// `size` is given. With no parent, `path` given, followed when a link; a
// name inside a folder is a link to a folder or to a file. A name that
// cannot be looked at is HINT_FILE: reading it names the reason.
WalkHint LookAtName(FolderReader* parent, const std::string& name, const std::string& path,
                    uint64_t* size);

// The separator a folder's path gets before a name.
bool IsSeparator(char c);

// The longest path the system takes, in the units PathUnits counts: bytes
// (PATH_MAX) on POSIX, UTF-16 units on Windows.
extern const size_t LONGEST_PATH_UNITS;

// The units a byte of a UTF-8 path adds to its length.
size_t PathUnits(unsigned char unit);

// Opens the list of --files-from for reading bytes ("-": standard input, not
// to be closed); nullptr with the system's code in *error when it cannot.
std::FILE* OpenPathList(const char* path, int* error);

// The processors this process may run on: the default number of threads.
int UsableProcessorCount();
