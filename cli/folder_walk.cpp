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

// Enters `path`: its sorted listing joins the stack, or a failure entry.
bool EnterFolder(FolderWalk* walk, const std::string& path, WalkEntry* failure)
{
    WalkListing listing;
    listing.folder = AsFolder(path);
    listing.next = 0;
    const int error = ListFolder(listing.folder, &listing.names);
    if (error != 0) {
        failure->kind = WALK_FAILED;
        failure->path = path;
        failure->error = error;
        return false;
    }
    std::sort(listing.names.begin(), listing.names.end(), ByNameBytes);
    walk->stack.push_back(std::move(listing));
    return true;
}

// An entry for a path that is not a folder to enter.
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

}  // namespace

void WalkBegin(FolderWalk* walk, const char* path)
{
    walk->stack.clear();
    walk->root = path;
    walk->rootPending = true;
}

bool WalkNext(FolderWalk* walk, WalkEntry* entry)
{
    if (walk->rootPending) {
        walk->rootPending = false;
        const WalkHint hint = LookAtPath(walk->root.c_str(), true);
        if (hint != HINT_FOLDER) {
            *entry = EntryOf(hint, walk->root);
            return true;
        }
        if (!EnterFolder(walk, walk->root, entry)) {
            return true;
        }
    }
    while (!walk->stack.empty()) {
        WalkListing& top = walk->stack.back();
        if (top.next == top.names.size()) {
            walk->stack.pop_back();
            continue;
        }
        const WalkName& name = top.names[top.next++];
        std::string path = top.folder + name.name;
        const WalkHint hint = name.hint == HINT_LOOK ? LookAtPath(path.c_str(), false) : name.hint;
        if (hint != HINT_FOLDER) {
            *entry = EntryOf(hint, std::move(path));
            return true;
        }
        // `top` is not used past here: entering may move the stack.
        if (!EnterFolder(walk, path, entry)) {
            return true;
        }
    }
    return false;
}
