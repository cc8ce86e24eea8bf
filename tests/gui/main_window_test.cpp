// The main window driven through its real dialog procedure and template.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_commands.h"
#include "gui_support.h"
#include "main_window.h"
#include "resource.h"
#include "window_state.h"

namespace {

// Expected text of the second control numbered IDC_CLOCK, checked by the modeless and the modal
// runs.
const char* const ADDRESS_TEXT = "www.korvanta.example";

// --- Modeless runs, for what needs no modal loop ----------------------------

void PumpFor(DWORD ms)
{
    // Pumps every message for the given time, sleeping 5 ms between checks; a WM_QUIT is removed
    // and dropped rather than dispatched.
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != WM_QUIT) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        Sleep(5);
    }
}

HWND OpenMainModeless()
{
    // Drains a leftover quit message first, then pumps for 200 ms so that initialisation and the
    // first paint have been handled before the test looks.
    DrainQuitMessages();
    HWND hwnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                   MainDialogProc, 0);
    PumpFor(200);
    return hwnd;
}

void CloseModeless(HWND hwnd)
{
    // Destroying the window can post WM_QUIT; the short pump and the drain keep it from ending the
    // next test's loop.
    DestroyWindow(hwnd);
    PumpFor(20);
    DrainQuitMessages();
}

// The second control numbered 1014 (the address label), found by walking the children.
HWND SecondClockNumberedControl(HWND dialog)
{
    int seen = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        // The counter only goes up for children with the id IDC_CLOCK, and children are walked in
        // z-order, so the second such child is returned.
        if (GetDlgCtrlID(child) == IDC_CLOCK && ++seen == 2) {
            return child;
        }
    }
    return nullptr;
}

TEST(MainWindow, InitialisationSetsIconsFontsAndListHandle)
{
    HWND hwnd = OpenMainModeless();
    ASSERT_NE(hwnd, nullptr);
    // The dialog procedure sets these globals while it initialises, so they can be compared with
    // what the window reports.
    EXPECT_EQ(g_hInstance, GetModuleHandleA(nullptr));
    EXPECT_EQ(g_hBlockList, GetDlgItem(hwnd, IDC_BLOCKS));
    ASSERT_NE(g_hAppIcon, nullptr);
    EXPECT_EQ(FromMessageValue<HICON>(SendMessageA(hwnd, WM_GETICON, ICON_SMALL, 0)), g_hAppIcon);
    EXPECT_EQ(FromMessageValue<HICON>(SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0)), g_hAppIcon);

    ASSERT_NE(g_hLabelFont, nullptr);
    EXPECT_EQ(FromMessageValue<HFONT>(SendDlgItemMessageA(hwnd, IDC_VERSION, WM_GETFONT, 0, 0)),
              g_hLabelFont);
    EXPECT_EQ(FromMessageValue<HFONT>(SendDlgItemMessageA(hwnd, IDC_DATE, WM_GETFONT, 0, 0)),
              g_hLabelFont);
    EXPECT_NE(FromMessageValue<HFONT>(SendDlgItemMessageA(hwnd, IDC_CPU, WM_GETFONT, 0, 0)),
              g_hLabelFont);
    LOGFONTA font = {};
    // GetObjectA returns the byte count it filled in; a full LOGFONTA shows the handle is a live
    // font.
    ASSERT_EQ(GetObjectA(g_hLabelFont, sizeof font, &font), static_cast<int>(sizeof font));
    EXPECT_EQ(font.lfHeight, 15);
    EXPECT_EQ(font.lfWeight, FW_BOLD);
    EXPECT_EQ(font.lfCharSet, ANSI_CHARSET);
    EXPECT_STREQ(font.lfFaceName, "Arial");

    // Save starts disabled; the address label keeps its template text.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd, IDC_SAVE)));
    HWND address = SecondClockNumberedControl(hwnd);
    ASSERT_NE(address, nullptr);
    char text[64] = "";
    GetWindowTextA(address, text, sizeof text);
    EXPECT_STREQ(text, ADDRESS_TEXT);
    CloseModeless(hwnd);
}

// One recorded call that starts a timer, with the arguments as passed.
struct TimerCall {
    HWND hwnd;
    UINT_PTR id;
    UINT periodMs;
    TIMERPROC proc;
};
// Filled by RecordTimer while the window initialises and read by the timer test.
std::vector<TimerCall> g_timerCalls;

UINT_PTR WINAPI RecordTimer(HWND hwnd, UINT_PTR id, UINT periodMs, TIMERPROC proc)
{
    g_timerCalls.push_back({hwnd, id, periodMs, proc});
    // Forwards to the real SetTimer, so the clock still runs while the call is recorded.
    return SetTimer(hwnd, id, periodMs, proc);
}

// The period cannot be timed without a flaky test; the call that starts the
// timer can be read.
TEST(MainWindow, TheClockTimerIsNumberOneEverySecond)
{
    g_timerCalls.clear();
    // The hook must be in place before the window is created, since the timer is started while it
    // initialises; it is put back right after so later tests use SetTimer directly.
    g_startClockTimer = RecordTimer;
    HWND hwnd = OpenMainModeless();
    g_startClockTimer = SetTimer;
    ASSERT_NE(hwnd, nullptr);
    // Exactly one timer is started, by the window itself.
    ASSERT_EQ(g_timerCalls.size(), 1u);
    EXPECT_EQ(g_timerCalls[0].hwnd, hwnd);
    EXPECT_EQ(g_timerCalls[0].id, 1u);
    EXPECT_EQ(g_timerCalls[0].periodMs, 1000u);
    EXPECT_EQ(g_timerCalls[0].proc, nullptr) << "WM_TIMER reaches the dialog procedure";
    CloseModeless(hwnd);
}

TEST(MainWindow, ASecondWindowInTheSameRunReusesTheLabelFont)
{
    HWND first = OpenMainModeless();
    // The handle from the first window is kept to compare with the second's.
    HFONT font = g_hLabelFont;
    CloseModeless(first);
    HWND second = OpenMainModeless();
    EXPECT_EQ(g_hLabelFont, font);
    LOGFONTA info = {};
    // A successful GetObjectA shows the font was not deleted when the first window closed.
    EXPECT_EQ(GetObjectA(g_hLabelFont, sizeof info, &info), static_cast<int>(sizeof info))
        << "still alive";
    CloseModeless(second);
}

// The CPU label (66 dialog units, sunken) holds the longest board text whole,
// measured with the font the label draws with.
TEST(MainWindow, EveryBoardTextFitsTheCpuLabel)
{
    HWND hwnd = OpenMainModeless();
    ASSERT_NE(hwnd, nullptr);
    HWND label = GetDlgItem(hwnd, IDC_CPU);
    RECT inside;
    // The client rectangle starts at 0, so right is the label's inner width in pixels.
    GetClientRect(label, &inside);
    HDC dc = GetDC(label);
    // A DC from GetDC starts with the default font, so the label's own font is selected to measure
    // as the label draws.
    HGDIOBJ previous =
        SelectObject(dc, FromMessageValue<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0)));
    for (const char* text : {"ALI-3329B", "ALI-3329B DVR CI", "ALI-3329C", UNKNOWN_BOARD_TEXT}) {
        SIZE extent = {};
        GetTextExtentPoint32A(dc, text, lstrlenA(text), &extent);
        EXPECT_LE(extent.cx, inside.right) << text;
    }
    // The original font goes back into the DC before the DC is released.
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    CloseModeless(hwnd);
}

// Pixels of the banner resource as 0x00BBGGRR, top row first.
std::vector<COLORREF> BannerPixels(int* width, int* height)
{
    // On any failure an empty vector comes back and width and height may be left unset, so callers
    // check for empty first.
    std::vector<COLORREF> pixels;
    HBITMAP banner = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_BANNER));
    BITMAP info = {};
    if (banner == nullptr ||
        GetObjectA(banner, sizeof info, &info) != static_cast<int>(sizeof info)) {
        return pixels;
    }
    *width = info.bmWidth;
    *height = info.bmHeight;
    BITMAPINFO request = {};
    request.bmiHeader.biSize = sizeof request.bmiHeader;
    request.bmiHeader.biWidth = info.bmWidth;
    // A negative height asks for top-down rows, so row 0 in the buffer is the top of the picture.
    request.bmiHeader.biHeight = -info.bmHeight;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    // One 32-bit value per pixel, width times height in all.
    std::vector<DWORD> bgrx(static_cast<size_t>(info.bmWidth) * static_cast<size_t>(info.bmHeight));
    HDC screen = GetDC(nullptr);
    // GetDIBits returns the number of rows copied; fewer than the height counts as failure.
    int rows = GetDIBits(screen, banner, 0, static_cast<UINT>(info.bmHeight), bgrx.data(), &request,
                         DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(banner);
    if (rows != info.bmHeight) {
        return pixels;
    }
    for (DWORD p : bgrx) {
        // In a 32-bit DIB red sits in bits 16 to 23 and blue in the lowest byte; RGB rebuilds the
        // COLORREF, so 0x00112233 becomes red 0x11, green 0x22, blue 0x33.
        pixels.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
    return pixels;
}

// compared counts sampled points, wrong those that differ from face XOR banner, nonBlack the
// banner points that are not black, and outsideWrong the edge points that are not the face colour.
struct BannerCheck {
    int compared;
    int wrong;
    int nonBlack;
    COLORREF face;
    int outsideWrong;
};

// Compares the client area with face XOR banner over a grid, above the first
// control row so no control's own painting is in the way.
BannerCheck CheckBanner(HWND hwnd)
{
    BannerCheck check = {};
    int width = 0;
    int height = 0;
    std::vector<COLORREF> banner = BannerPixels(&width, &height);
    // With no banner the counts stay zero, which the test's check of compared turns into a
    // failure.
    if (banner.empty()) {
        return check;
    }
    // Only the top edge matters: 68 dialog units mapped to this window's pixels, where sampling
    // stops.
    RECT controls = {0, 68, 0, 68};
    MapDialogRect(hwnd, &controls);
    HDC dc = GetDC(hwnd);
    // The face colour is read 6 pixels left of the banner and 40 down, where nothing is drawn.
    check.face = GetPixel(dc, BANNER_X - 6, BANNER_Y + 40);
    // Every third row and column is sampled; a 90 by 60 banner gives 30 times 20, that is 600
    // points, fewer if the rows reach the controls.
    for (int y = 0; y < height && BANNER_Y + y < controls.top; y += 3) {
        for (int x = 0; x < width; x += 3) {
            const size_t at =
                static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            // XOR with a black banner pixel (0) leaves the face unchanged; every other pixel
            // changes it.
            COLORREF expected = banner[at] ^ check.face;
            COLORREF actual = GetPixel(dc, BANNER_X + x, BANNER_Y + y);
            ++check.compared;
            check.nonBlack += banner[at] != 0;
            check.wrong += actual != expected;
        }
    }
    // Just left of and just above the banner the face shows unchanged.
    for (int y = 0; y < height && BANNER_Y + y < controls.top; y += 3) {
        // The column one pixel left of the banner.
        check.outsideWrong += GetPixel(dc, BANNER_X - 1, BANNER_Y + y) != check.face;
    }
    for (int x = 0; x < width; x += 3) {
        // The row one pixel above the banner.
        check.outsideWrong += GetPixel(dc, BANNER_X + x, BANNER_Y - 1) != check.face;
    }
    ReleaseDC(hwnd, dc);
    return check;
}

TEST(MainWindow, BannerIsXoredOntoTheFaceAt30By10)
{
    HWND hwnd = OpenMainModeless();
    ASSERT_NE(hwnd, nullptr);
    BannerCheck check = CheckBanner(hwnd);
    // More than 1000 points are required so that a banner that failed to load or to draw cannot
    // pass with a tiny sample.
    ASSERT_GT(check.compared, 1000);
    EXPECT_GT(check.nonBlack, 0) << "the banner has a picture";
    EXPECT_LT(check.nonBlack, check.compared) << "and a black background";
    EXPECT_EQ(check.wrong, 0) << "of " << check.compared << " pixels, face " << std::hex
                              << check.face;
    EXPECT_EQ(check.outsideWrong, 0);
    CloseModeless(hwnd);
}

// GDI objects this process may still create: the handle table's free room.
// Wine's GetGuiResources answers 0, so objects are counted this way instead.
int FreeGdiHandles()
{
    // Creates brushes until creation fails or a million exist, then deletes them all; the count is
    // how many more objects the process could create at that moment.
    std::vector<HBRUSH> brushes;
    for (;;) {
        HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        if (brush == nullptr || brushes.size() >= 1000000) {
            // The brush that hit the million cap is not in the list, so it is deleted here.
            if (brush != nullptr) {
                DeleteObject(brush);
            }
            break;
        }
        brushes.push_back(brush);
    }
    for (HBRUSH brush : brushes) {
        DeleteObject(brush);
    }
    return static_cast<int>(brushes.size());
}

void Repaint(HWND hwnd, int times)
{
    for (int i = 0; i < times; ++i) {
        // Invalidating with erase and then calling UpdateWindow sends WM_PAINT straight away, so
        // no pump is needed between repaints.
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
    }
}

TEST(MainWindow, RepaintingUsesUpNoDrawingObjects)
{
    HWND hwnd = OpenMainModeless();
    ASSERT_NE(hwnd, nullptr);
    // Five warm-up paints let anything created once, on the first paint, exist before counting
    // begins.
    Repaint(hwnd, 5);  // anything the system caches on a first paint
    DWORD reportedBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    int freeBefore = FreeGdiHandles();
    Repaint(hwnd, 300);
    int freeAfter = FreeGdiHandles();
    DWORD reportedAfter = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    // At least 1000 free handles are needed for the comparison to show anything.
    ASSERT_GT(freeBefore, 1000);
    // Equal free room before and after 300 repaints means no GDI object was left behind by
    // painting.
    EXPECT_EQ(freeAfter, freeBefore);
    // A count of 0 means GetGuiResources gave no answer, so its numbers are only compared when it
    // gave one.
    if (reportedBefore != 0) {
        EXPECT_EQ(reportedAfter, reportedBefore);
    }
    // Covering and uncovering, as a person would.
    HWND cover = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", WS_POPUP | WS_VISIBLE | SS_BLACKRECT,
                                 0, 0, 2000, 2000, nullptr, nullptr, nullptr, nullptr);
    PumpFor(50);
    DestroyWindow(cover);
    PumpFor(100);
    // The banner must still be XORed exactly once after being repainted through uncovering.
    BannerCheck check = CheckBanner(hwnd);
    EXPECT_EQ(check.wrong, 0);
    EXPECT_EQ(check.outsideWrong, 0);
    CloseModeless(hwnd);
}

// --- Modal runs, the way the program runs -----------------------------------

struct ShownClock {
    // The hook handle is kept for CallNextHookEx and for removing the hook; atShow holds the clock
    // text seen on the first show.
    HHOOK hook;
    std::string atShow;
};
// Global, since a hook procedure has no context parameter of its own.
ShownClock g_shownClock;

// Records the clock's text at the moment the dialog manager shows the window.
LRESULT CALLBACK WatchShow(int code, WPARAM wParam, LPARAM lParam)
{
    // Only the first show of a window with a clock child is recorded, while atShow is still empty;
    // the message is always passed on to the next hook.
    const CWPSTRUCT* call = FromMessageValue<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_SHOWWINDOW && call->wParam == TRUE &&
        GetDlgItem(call->hwnd, IDC_CLOCK) != nullptr && g_shownClock.atShow.empty()) {
        g_shownClock.atShow = ControlText(call->hwnd, IDC_CLOCK);
    }
    return CallNextHookEx(g_shownClock.hook, code, wParam, lParam);
}

// Filled by the driver thread and read by the test only after RunModalWithDriver has returned.
struct ClockRun {
    std::string first;
    bool refreshed;
    std::string address;
};

void ReadClockThenClose(DWORD guiThread, void* context)
{
    // Runs on the driver thread; the dialog runs modally on the test thread.
    ClockRun* run = static_cast<ClockRun*>(context);
    HWND hwnd = WaitForThreadDialog(guiThread, "Korvanta", 5000);
    if (hwnd == nullptr) {
        return;
    }
    run->first = ControlText(hwnd, IDC_CLOCK);
    // The timer rewrites the label once a second.
    SetDlgItemTextA(hwnd, IDC_CLOCK, "stale");
    // Three seconds give a one-second timer several chances to rewrite the label.
    run->refreshed = WaitForControlText(hwnd, IDC_CLOCK, TodayAsClockText(), 3000);
    HWND address = SecondClockNumberedControl(hwnd);
    char text[64] = "";
    GetWindowTextA(address, text, sizeof text);
    run->address = text;
    // The window is closed by the driver, so the run ends without CloseLeftovers and leftOpen
    // stays false.
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    WaitForWindowGone(hwnd, 3000);
}

TEST(MainWindow, ClockShowsTodayBeforeTheWindowAppearsAndKeepsRunning)
{
    g_shownClock.atShow.clear();
    // The hook watches only the current thread, where RunModalWithDriver runs the dialog.
    g_shownClock.hook = SetWindowsHookExA(WH_CALLWNDPROC, WatchShow, nullptr, GetCurrentThreadId());
    ASSERT_NE(g_shownClock.hook, nullptr);
    // The date is read before and after the run, so a run that spans midnight still matches one of
    // the two.
    std::string before = TodayAsClockText();
    ClockRun run = {};
    bool leftOpen = true;
    INT_PTR result =
        RunModalWithDriver(IDD_MAIN, MainDialogProc, ReadClockThenClose, &run, &leftOpen);
    std::string after = TodayAsClockText();
    UnhookWindowsHookEx(g_shownClock.hook);

    // The dialog is expected to end with result 0.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(leftOpen);
    EXPECT_NE(g_shownClock.atShow, "KORVANTA");
    EXPECT_TRUE(g_shownClock.atShow == before || g_shownClock.atShow == after)
        << g_shownClock.atShow;
    EXPECT_TRUE(run.first == before || run.first == after) << run.first;
    EXPECT_TRUE(run.refreshed);
    EXPECT_EQ(run.address, ADDRESS_TEXT);
}

struct FocusAtShow {
    HHOOK hook;
    bool shown;
    bool onControl;
    int focusId;
};
FocusAtShow g_focusAtShow;

// Records where the keyboard focus is at the moment the window is shown.
LRESULT CALLBACK WatchFocusAtShow(int code, WPARAM wParam, LPARAM lParam)
{
    // GetFocus answers for the hooking thread, which is also the thread the window runs on.
    const CWPSTRUCT* call = FromMessageValue<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_SHOWWINDOW && call->wParam == TRUE &&
        GetDlgItem(call->hwnd, IDC_CLOCK) != nullptr && !g_focusAtShow.shown) {
        g_focusAtShow.shown = true;
        HWND focus = GetFocus();
        g_focusAtShow.onControl = focus != nullptr && IsChild(call->hwnd, focus);
        // focusId stays 0 when no control has the focus.
        g_focusAtShow.focusId = g_focusAtShow.onControl ? GetDlgCtrlID(focus) : 0;
    }
    return CallNextHookEx(g_focusAtShow.hook, code, wParam, lParam);
}

void CloseAtOnce(DWORD guiThread, void*)
{
    // Waits for the main window by its caption and closes it as soon as it appears.
    HWND hwnd = WaitForThreadDialog(guiThread, "Korvanta", 5000);
    if (hwnd != nullptr) {
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
        WaitForWindowGone(hwnd, 3000);
    }
}

// WM_INITDIALOG answers FALSE, so the dialog manager sets no initial focus:
// the window appears with no control focused. (Activating it afterwards
// focuses the first tab stop, as it does for any dialog.)
TEST(MainWindow, AppearsWithNoControlFocused)
{
    // Resetting the whole struct clears shown, so the hook records this run's first show.
    g_focusAtShow = FocusAtShow();
    g_focusAtShow.hook =
        SetWindowsHookExA(WH_CALLWNDPROC, WatchFocusAtShow, nullptr, GetCurrentThreadId());
    ASSERT_NE(g_focusAtShow.hook, nullptr);
    bool leftOpen = true;
    // The dialog result is not checked here; only the focus seen when the window first shows
    // matters.
    RunModalWithDriver(IDD_MAIN, MainDialogProc, CloseAtOnce, nullptr, &leftOpen);
    UnhookWindowsHookEx(g_focusAtShow.hook);
    EXPECT_FALSE(leftOpen);
    ASSERT_TRUE(g_focusAtShow.shown);
    EXPECT_FALSE(g_focusAtShow.onControl)
        << "control " << g_focusAtShow.focusId << " has the focus";
}

// One thing done to a running main window, and whether the window went away.
struct Action {
    // name labels the case in failure messages; closes says whether the window must end within
    // three seconds.
    const char* name;
    UINT message;
    WPARAM wParam;
    int targetId;  // 0: the dialog itself; else the control with that id
    bool closes;
};

// found tells whether the window appeared; gone whether the action ended it.
struct ActionRun {
    const Action* action;
    bool found;
    bool gone;
};

void ApplyAction(DWORD guiThread, void* context)
{
    ActionRun* run = static_cast<ActionRun*>(context);
    HWND hwnd = WaitForThreadDialog(guiThread, "Korvanta", 5000);
    run->found = hwnd != nullptr;
    if (hwnd == nullptr) {
        return;
    }
    // A target id of 0 sends to the dialog itself; otherwise the message goes to that control.
    HWND target = run->action->targetId == 0 ? hwnd : GetDlgItem(hwnd, run->action->targetId);
    PostMessageA(target, run->action->message, run->action->wParam, 0);
    if (run->action->message == WM_KEYDOWN) {
        // A key press is followed by its key-up so the keystroke is complete.
        PostMessageA(target, WM_KEYUP, run->action->wParam, 0xC0000001);
    }
    // A window that should close gets 3 seconds; one that should stay is watched for 400 ms, and
    // still being there then counts as staying.
    run->gone = WaitForWindowGone(hwnd, run->action->closes ? 3000 : 400);
    if (!run->gone) {
        // A window the action left open is closed here, so the modal run ends without help from
        // CloseLeftovers.
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
        WaitForWindowGone(hwnd, 3000);
    }
}

TEST(MainWindow, OnlyTheCloseBoxAndExitEndTheWindow)
{
    const Action actions[] = {
        {"Esc on the window", WM_KEYDOWN, VK_ESCAPE, 0, false},
        {"Esc on the Open button", WM_KEYDOWN, VK_ESCAPE, IDC_OPEN, false},
        {"Enter on the window", WM_KEYDOWN, VK_RETURN, 0, false},
        {"IDCANCEL", WM_COMMAND, IDCANCEL, 0, false},
        {"IDOK", WM_COMMAND, IDOK, 0, false},
        {"WM_CLOSE", WM_CLOSE, 0, 0, true},
        {"close box", WM_SYSCOMMAND, SC_CLOSE, 0, true},
        {"Exit clicked", BM_CLICK, 0, IDC_EXIT, true},
        {"Exit command", WM_COMMAND, IDC_EXIT, 0, true},
    };
    // Each action gets a fresh modal run, so nothing carries over between cases.
    for (const Action& action : actions) {
        // SCOPED_TRACE adds the action's name to every failure inside this iteration.
        SCOPED_TRACE(action.name);
        ActionRun run = {&action, false, false};
        bool leftOpen = true;
        INT_PTR result = RunModalWithDriver(IDD_MAIN, MainDialogProc, ApplyAction, &run, &leftOpen);
        EXPECT_TRUE(run.found);
        EXPECT_EQ(run.gone, action.closes);
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(leftOpen);
    }
}

}  // namespace
