#include "folder_walk.h"

#include <algorithm>

#include "image_file.h"

namespace {

bool ByNameBytes(const WalkName& a, const WalkName& b)
{
    // std::string compares as unsigned char: the byte order of `LC_ALL=C ls`.
    return a.name < b.name;
}

std::string AsFolder(const std::string& path)
{
    std::string folder = path;
    if (folder.empty() || !IsSeparator(folder.back())) {
        folder.push_back(PATH_SEPARATOR);
    }
    return folder;
}

WalkEntry Failed(const std::string& path, int error)
{
    return WalkEntry{WALK_FAILED, path, error};
}

// Reads a whole folder: its names, unsorted; 0 or the system's code.
int ReadNames(FolderReader* reader, std::vector<WalkName>* names)
{
    WalkName name;
    int error = 0;
    while (ReadFolderEntry(reader, &name, &error)) {
        names->push_back(std::move(name));
    }
    return error;
}

// Enters `name` of the innermost folder (or the path given): its sorted
// listing joins the stack. Otherwise *entry is what it is instead: a link
// to a folder (swapped in since the listing) or a failure.
bool EnterFolder(FolderWalk* walk, const std::string& name, const std::string& path,
                 WalkEntry* entry)
{
    FolderReader* parent = walk->stack.empty() ? nullptr : walk->stack.back().reader;
    if (parent && walk->beforeOpen) {
        walk->beforeOpen(walk->hookContext, path);
    }
    bool link = false;
    int error = 0;
    FolderReader* reader = OpenFolderReader(parent, name, path, &link, &error);
    if (!reader) {
        *entry = link ? WalkEntry{WALK_FOLDER_LINK, path, 0} : Failed(path, error);
        return false;
    }
    WalkListing listing{AsFolder(path), reader, {}, 0};
    error = ReadNames(reader, &listing.names);
    if (error != 0) {
        CloseFolderReader(reader);
        *entry = Failed(path, error);
        return false;
    }
    std::sort(listing.names.begin(), listing.names.end(), ByNameBytes);
    walk->stack.push_back(std::move(listing));
    return true;
}

// An entry for a name that is not a folder to enter.
WalkEntry EntryOf(WalkHint hint, std::string path)
{
    WalkEntry entry;
    entry.kind = hint == HINT_FOLDER_LINK ? WALK_FOLDER_LINK
                 : hint == HINT_SPECIAL   ? WALK_SPECIAL
                                          : WALK_FILE;
    entry.path = std::move(path);
    entry.error = 0;
    return entry;
}

void PopFolder(std::vector<WalkListing>* stack)
{
    CloseFolderReader(stack->back().reader);
    stack->pop_back();
}

}  // namespace

void WalkBegin(FolderWalk* walk, const char* path)
{
    WalkEnd(walk);
    walk->root = path;
    walk->rootPending = true;
}

void WalkEnd(FolderWalk* walk)
{
    while (!walk->stack.empty()) {
        PopFolder(&walk->stack);
    }
    walk->rootPending = false;
}

bool WalkNext(FolderWalk* walk, WalkEntry* entry)
{
    if (walk->rootPending) {
        walk->rootPending = false;
        const WalkHint hint = LookAtName(nullptr, walk->root, walk->root, nullptr);
        if (hint != HINT_FOLDER) {
            *entry = EntryOf(hint, walk->root);
            return true;
        }
        if (!EnterFolder(walk, walk->root, walk->root, entry)) {
            return true;
        }
    }
    while (!walk->stack.empty()) {
        WalkListing& top = walk->stack.back();
        if (top.next == top.names.size()) {
            PopFolder(&walk->stack);
            continue;
        }
        const WalkName& name = top.names[top.next++];
        std::string path = top.folder + name.name;
        const WalkHint hint =
            name.hint == HINT_LOOK ? LookAtName(top.reader, name.name, path, nullptr) : name.hint;
        if (hint != HINT_FOLDER) {
            *entry = EntryOf(hint, std::move(path));
            return true;
        }
        // `top` and `name` are not used past here: entering may move the stack.
        const std::string folderName = name.name;
        if (!EnterFolder(walk, folderName, path, entry)) {
            return true;
        }
    }
    return false;
}

void CountTree(const char* path, bool sizes, TreeCount* count, const std::atomic<bool>* stop)
{
    uint64_t size = 0;
    const WalkHint rootHint = LookAtName(nullptr, path, path, sizes ? &size : nullptr);
    if (rootHint != HINT_FOLDER) {
        count->files += rootHint == HINT_FILE ? 1 : 0;
        count->bytes += rootHint == HINT_FILE ? size : 0;
        return;
    }
    // Only the open folders, each read as it goes: memory does not grow
    // with the width of a folder nor with the size of the tree.
    struct Open {
        FolderReader* reader;
        std::string path;
    };
    std::vector<Open> stack;
    bool link = false;
    int error = 0;
    if (FolderReader* root = OpenFolderReader(nullptr, path, path, &link, &error)) {
        stack.push_back(Open{root, AsFolder(path)});
    }
    WalkName name;
    while (!stack.empty() && !stop->load(std::memory_order_relaxed)) {
        count->deepest = std::max(count->deepest, stack.size());
        Open& top = stack.back();
        if (!ReadFolderEntry(top.reader, &name, &error)) {
            CloseFolderReader(top.reader);
            stack.pop_back();
            continue;
        }
        const std::string child = top.path + name.name;
        size = 0;
        WalkHint hint = name.hint;
        // Without the sizes, only a name the listing does not tell is looked at.
        if (hint == HINT_LOOK || (hint == HINT_FILE && sizes)) {
            hint = LookAtName(top.reader, name.name, child, sizes ? &size : nullptr);
        }
        if (hint == HINT_FILE) {
            ++count->files;
            count->bytes += size;
        } else if (hint == HINT_FOLDER) {
            if (FolderReader* reader =
                    OpenFolderReader(top.reader, name.name, child, &link, &error)) {
                stack.push_back(Open{reader, AsFolder(child)});
            }
        }
    }
    for (Open& open : stack) {
        CloseFolderReader(open.reader);
    }
}
