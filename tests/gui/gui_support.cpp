/*
 * Implements helpers that run the program's dialogs on one thread while another thread drives them
 * and reads what they show. RunModalWithDriver starts a driver thread, runs a dialog modally on
 * the calling thread, then keeps pumping messages until the driver ends; the driver thread calls
 * CloseLeftovers before it exits. StartMainDialog instead runs the modal main dialog on a thread
 * of its own so the test thread can drive it, and StopMainDialog must follow to close what remains
 * and join that thread. Dialogs are found by enumerating a thread's windows for the standard
 * dialog class "#32770" and an exact caption, and most waits poll with short sleeps until a
 * timeout measured by GetTickCount.
 */
#include "gui_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main_window.h"

namespace {

// Lives on RunModalWithDriver's stack and is shared with the driver thread; leftOpen is written by
// that thread and read only after the wait loop sees the thread end.
struct DriverStart {
    DriverFunction driver;
    void* context;
    DWORD guiThread;
    bool leftOpen;
};

// Carries the search into MatchDialog through the LPARAM and brings back the first match in found,
// which stays nullptr when nothing matches.
struct FindRequest {
    const char* caption;
    bool visibleOnly;
    HWND found;
};

// Returning FALSE stops EnumThreadWindows, so only the first window that matches in enumeration
// order is kept. The caption buffer holds 255 characters, so a longer caption is cut off and never
// equals the one asked for.
BOOL CALLBACK MatchDialog(HWND hwnd, LPARAM lParam)
{
    FindRequest* request = FromMessageValue<FindRequest*>(lParam);
    char className[32] = "";
    char caption[256] = "";
    GetClassNameA(hwnd, className, sizeof className);
    GetWindowTextA(hwnd, caption, sizeof caption);
    if ((!request->visibleOnly || IsWindowVisible(hwnd)) && strcmp(className, "#32770") == 0 &&
        strcmp(caption, request->caption) == 0) {
        request->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Holds at most 16 dialogs; any more seen in one round are skipped and picked up in a later round
// once others have closed.
struct OpenDialogs {
    HWND list[16];
    int count;
};

// Returns TRUE in every case, so the enumeration visits all top-level windows of the thread.
BOOL CALLBACK CollectDialog(HWND hwnd, LPARAM lParam)
{
    OpenDialogs* open = FromMessageValue<OpenDialogs*>(lParam);
    char className[32] = "";
    GetClassNameA(hwnd, className, sizeof className);
    if (IsWindowVisible(hwnd) && strcmp(className, "#32770") == 0 && open->count < 16) {
        open->list[open->count++] = hwnd;
    }
    return TRUE;
}

// Closes the dialogs of the GUI thread from the innermost out: an enabled
// window other than the one the test ran is a box over it (About, a message).
bool CloseLeftovers(DWORD guiThread)
{
    bool any = false;
    // Up to 50 rounds with a 100 ms pause each, about five seconds in all. A dialog disabled under
    // a modal box gets nothing this round; once the box above it has closed, it is enabled and
    // handled in a later round.
    for (int round = 0; round < 50; ++round) {
        OpenDialogs open = {};
        EnumThreadWindows(guiThread, CollectDialog, reinterpret_cast<LPARAM>(&open));
        // A round that finds no visible dialog ends the loop; any is true when at least one
        // earlier round found some.
        if (open.count == 0) {
            return any;
        }
        any = true;
        for (int i = 0; i < open.count; ++i) {
            if (IsWindowEnabled(open.list[i])) {
                char caption[64] = "";
                GetWindowTextA(open.list[i], caption, sizeof caption);
                // The open-file dialog is cancelled, an owned box is confirmed with OK, and an
                // unowned dialog such as the main window gets WM_CLOSE.
                if (strcmp(caption, "Open") == 0) {
                    PostMessageA(open.list[i], WM_COMMAND, IDCANCEL, 0);
                } else if (GetWindow(open.list[i], GW_OWNER) != nullptr) {
                    PostMessageA(open.list[i], WM_COMMAND, IDOK, 0);
                } else {
                    PostMessageA(open.list[i], WM_CLOSE, 0, 0);
                }
            }
        }
        // Gives the posted messages time to be handled before the thread's dialogs are enumerated
        // again.
        Sleep(100);
    }
    return any;
}

DWORD WINAPI DriverThread(void* parameter)
{
    DriverStart* start = static_cast<DriverStart*>(parameter);
    // The driver runs first; only after it returns are leftovers closed, so what the driver closed
    // itself does not count as left open.
    start->driver(start->guiThread, start->context);
    start->leftOpen = CloseLeftovers(start->guiThread);
    return 0;
}

}  // namespace

INT_PTR RunModalWithDriver(int templateId, DLGPROC dialogProc, DriverFunction driver, void* context,
                           bool* leftOpen)
{
    // Drains any WM_QUIT left by an earlier run first, otherwise DialogBoxParamA would end its
    // loop at once.
    DrainQuitMessages();
    DriverStart start = {driver, context, GetCurrentThreadId(), false};
    HANDLE thread = CreateThread(nullptr, 0, DriverThread, &start, 0, nullptr);
    INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId),
                                     nullptr, dialogProc, 0);
    // The driver may still be waiting for a window to go; keep its messages flowing.
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, 30000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != WM_QUIT) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }
    CloseHandle(thread);
    DrainQuitMessages();
    if (leftOpen != nullptr) {
        *leftOpen = start.leftOpen;
    }
    return result;
}

HWND FindThreadDialog(DWORD thread, const char* caption)
{
    // Only visible dialogs count here; FindAnyThreadDialog runs the same search with hidden ones
    // allowed.
    FindRequest request = {caption, true, nullptr};
    EnumThreadWindows(thread, MatchDialog, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

HWND WaitForThreadDialog(DWORD thread, const char* caption, DWORD timeoutMs)
{
    // The unsigned difference GetTickCount() - start stays right even when the tick count wraps
    // around.
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = FindThreadDialog(thread, caption);
        // Lookups repeat every 10 ms, so a 10000 ms timeout allows about a thousand of them; a
        // dialog found on the last look is still returned.
        if (found != nullptr || GetTickCount() - start > timeoutMs) {
            return found;
        }
        Sleep(10);
    }
}

bool WaitForWindowGone(HWND hwnd, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (IsWindow(hwnd)) {
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

std::string ControlText(HWND dialog, int id)
{
    // Text longer than 511 characters is cut off by the buffer size.
    char text[512] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

bool WaitForControlText(HWND dialog, int id, const std::string& text, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (ControlText(dialog, id) == text) {
            return true;
        }
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        Sleep(20);
    }
}

std::string TodayAsClockText()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    // Day first, then month, then the four-digit year, each padded with zeros and joined by
    // hyphens.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.wDay, now.wMonth, now.wYear);
    return text;
}

void DrainQuitMessages()
{
    MSG msg;
    // The filter from WM_QUIT to WM_QUIT removes only quit messages; every other message stays
    // queued.
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

std::string WindowsPath(const std::string& path)
{
    // Only absolute Unix paths are converted, for example "/tmp/shots" becomes "Z:\tmp\shots"; an
    // empty or relative path comes back as given.
    if (path.empty() || path[0] != '/') {
        return path;
    }
    std::string converted = "Z:" + path;
    for (char& c : converted) {
        if (c == '/') {
            c = '\\';
        }
    }
    return converted;
}

bool SaveScreenshot(const char* name)
{
    const char* folder = getenv("KORVANTA_SCREENSHOT_DIR");
    // An unset or empty screenshot folder variable means no harness is listening, so the call
    // fails without writing anything.
    if (folder == nullptr || folder[0] == '\0') {
        return false;
    }
    std::string base = WindowsPath(folder) + "\\" + name;
    std::string request = base + ".request";
    std::string picture = base + ".png";
    // An old picture is deleted first so that it cannot pass for the new one.
    DeleteFileA(picture.c_str());
    // The empty .request file is the signal; the harness is expected to answer by writing the
    // .png.
    FILE* file = fopen(request.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    fclose(file);
    DWORD start = GetTickCount();
    while (GetFileAttributesA(picture.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // After 10 seconds with no picture the request is withdrawn, so no harness handles it
        // later.
        if (GetTickCount() - start > 10000) {
            DeleteFileA(request.c_str());
            return false;
        }
        Sleep(20);
    }
    return true;
}

namespace {

DWORD WINAPI MainDialogThread(void* parameter)
{
    DialogThread* dialog = static_cast<DialogThread*>(parameter);
    // The dialog result is stored in the shared struct when the modal loop ends, and
    // StopMainDialog reads it after the thread has been joined.
    dialog->result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr,
                                     MainDialogProc, 0);
    return 0;
}

constexpr int FILE_NAME_FIELD = 0x47C;  // cmb13 of the explorer-style open-file dialog
constexpr int MESSAGE_TEXT = 0xFFFF;    // the message box's Static

}  // namespace

bool StartMainDialog(DialogThread* dialog)
{
    dialog->main = nullptr;
    // Starts at -1, so a thread that ends without the dialog having returned leaves that value.
    dialog->result = -1;
    dialog->thread = CreateThread(nullptr, 0, MainDialogThread, dialog, 0, &dialog->threadId);
    if (dialog->thread == nullptr) {
        return false;
    }
    // The thread id is filled in by CreateThread and used to find the main window by its caption,
    // waiting up to 10 seconds.
    dialog->main = WaitForThreadDialog(dialog->threadId, "Korvanta", 10000);
    return dialog->main != nullptr;
}

void StopMainDialog(DialogThread* dialog)
{
    if (dialog->thread == nullptr) {
        return;
    }
    // Closing leftovers ends the modal loop on the dialog thread, which lets the 10-second wait
    // for the thread succeed.
    CloseLeftovers(dialog->threadId);
    WaitForSingleObject(dialog->thread, 10000);
    CloseHandle(dialog->thread);
    dialog->thread = nullptr;
}

void SyncWithDialog(const DialogThread* dialog)
{
    DWORD_PTR answer = 0;
    // A sent WM_NULL returns only after the dialog thread's message loop has handled it, and a
    // modal box's own loop handles it too, so the call returns at the latest after 30 seconds.
    SendMessageTimeoutA(dialog->main, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
}

HWND FindAnyThreadDialog(DWORD thread, const char* caption)
{
    // Same search as FindThreadDialog, with visibility not required.
    FindRequest request = {caption, false, nullptr};
    EnumThreadWindows(thread, MatchDialog, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

namespace {

BOOL CALLBACK FindIconStatic(HWND child, LPARAM lParam)
{
    char className[16] = "";
    GetClassNameA(child, className, sizeof className);
    // The class comparison ignores case, and only a Static with the SS_ICON style counts; its icon
    // handle is written through the LPARAM and enumeration stops.
    if (lstrcmpiA(className, "Static") == 0 &&
        (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        *FromMessageValue<HICON*>(lParam) =
            FromMessageValue<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BoxIcon MessageBoxIcon(HWND box)
{
    HICON shown = nullptr;
    EnumChildWindows(box, FindIconStatic, reinterpret_cast<LPARAM>(&shown));
    // A box without an icon Static leaves shown as nullptr.
    if (shown == nullptr) {
        return BOX_ICON_NONE;
    }
    // The system icons are shared: the box shows the very handles these return.
    const struct {
        LPCSTR id;
        BoxIcon icon;
    } known[] = {
        {IDI_ERROR, BOX_ICON_ERROR},
        {IDI_WARNING, BOX_ICON_WARNING},
        {IDI_INFORMATION, BOX_ICON_INFORMATION},
        {IDI_QUESTION, BOX_ICON_QUESTION},
    };
    for (const auto& k : known) {
        // LoadIconA with no module returns the shared system handle, so the handles can be
        // compared directly.
        if (LoadIconA(nullptr, k.id) == shown) {
            return k.icon;
        }
    }
    // An icon that matches none of the four system icons counts as another icon.
    return BOX_ICON_OTHER;
}

void PrintTo(BoxIcon icon, std::ostream* out)
{
    // Indexed by the enum value, so this list must keep the same order as BoxIcon.
    static const char* const names[] = {"no icon",     "error",    "warning",
                                        "information", "question", "another icon"};
    *out << names[icon];
}

bool ReadAndDismissBox(const DialogThread* dialog, const char* caption, std::string* text,
                       DWORD timeoutMs, BoxIcon* icon)
{
    // Waits for a visible dialog with the given caption on the main dialog's thread.
    HWND box = WaitForThreadDialog(dialog->threadId, caption, timeoutMs);
    if (box == nullptr) {
        return false;
    }
    *text = ControlText(box, MESSAGE_TEXT);
    if (icon != nullptr) {
        *icon = MessageBoxIcon(box);
    }
    // The box is confirmed with OK, then given 5 seconds to go; the sync afterwards makes sure the
    // main window has handled what followed before the caller checks it.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    WaitForWindowGone(box, 5000);
    SyncWithDialog(dialog);
    return true;
}

HWND OpenTheFileDialog(const DialogThread* dialog)
{
    // Posting rather than sending keeps the test thread free while the open-file dialog runs its
    // own modal loop.
    PostMessageA(dialog->main, WM_COMMAND, 1001, 0);
    return WaitForThreadDialog(dialog->threadId, "Open", 10000);
}

bool FinishFileDialog(const DialogThread* dialog, HWND fileDialog, const char* path)
{
    if (path != nullptr) {
        SetDlgItemTextA(fileDialog, FILE_NAME_FIELD, path);
    }
    // With a path, OK confirms the name put into the file-name field; without one, IDCANCEL
    // dismisses the dialog.
    PostMessageA(fileDialog, WM_COMMAND, path != nullptr ? IDOK : IDCANCEL, 0);
    bool gone = WaitForWindowGone(fileDialog, 10000);
    // Syncing lets the main window finish acting on the chosen file before the caller looks at it.
    SyncWithDialog(dialog);
    return gone;
}
