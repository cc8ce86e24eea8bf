// The real Korvanta.exe started as a process of its own: its window, the keys
// and buttons that do and do not end it, its exit code, and screenshots.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui_support.h"
#include "resource.h"
#include "sample_image.h"

namespace {

// Set by main from the last command-line argument, passed through WindowsPath. With no argument it
// stays empty, so Start's CreateProcessA fails and every test's ASSERT prints the empty path.
std::string g_programPath;

// A started program: the handles from CreateProcessA and its visible top-level dialog.
// FinishAndExitCode closes both handles, so each Program that Start filled must end there and is
// not reused.
struct Program {
    PROCESS_INFORMATION process;
    HWND window;
};

// In/out block handed to EnumWindows through lParam. found stays null until MatchProcessWindow
// sees a match.
struct WindowSearch {
    DWORD processId;
    const char* caption;
    HWND found;
};

// A window matches only if all four hold: the searched process owns it, it is visible, its class
// is the dialog class "#32770", and its caption equals the wanted one exactly. Returning FALSE
// stops EnumWindows at the first match. The 64-byte caption buffer truncates longer captions, so
// they can never equal a wanted caption of 64 or more characters.
BOOL CALLBACK MatchProcessWindow(HWND hwnd, LPARAM lParam)
{
    WindowSearch* search = FromMessageValue<WindowSearch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    char className[32] = "";
    char caption[64] = "";
    GetClassNameA(hwnd, className, sizeof className);
    GetWindowTextA(hwnd, caption, sizeof caption);
    if (owner == search->processId && IsWindowVisible(hwnd) && strcmp(className, "#32770") == 0 &&
        strcmp(caption, search->caption) == 0) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Runs a fresh search every 20 ms. The search comes before the deadline check, so even a zero
// timeout searches once. The unsigned GetTickCount difference stays right across the counter's
// wraparound. Returns null once more than timeoutMs has passed without a match.
HWND WaitForProcessWindow(DWORD processId, const char* caption, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        WindowSearch search = {processId, caption, nullptr};
        EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr || GetTickCount() - start > timeoutMs) {
            return search.found;
        }
        Sleep(20);
    }
}

// Quotes the path as the command line so argv[0] survives spaces. &commandLine[0] gives
// CreateProcessA a writable buffer. Returns true only if the process started and a visible dialog
// captioned "Korvanta" appeared within 15 s.
bool Start(Program* program)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    std::string commandLine = "\"" + g_programPath + "\"";
    if (!CreateProcessA(g_programPath.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &program->process)) {
        return false;
    }
    // The result is ignored. Waiting for the message loop only shortens the window search; the
    // search decides the outcome.
    WaitForInputIdle(program->process.hProcess, 10000);
    program->window = WaitForProcessWindow(program->process.dwProcessId, "Korvanta", 15000);
    return program->window != nullptr;
}

// Waits for the process to end; its exit code, or -1 if it is still running
// (it is then ended so no window outlives the test).
long FinishAndExitCode(Program* program, DWORD timeoutMs)
{
    long code = -1;
    if (WaitForSingleObject(program->process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(program->process.hProcess, &exitCode);
        code = static_cast<long>(exitCode);
    } else {
        // A process still running is ended with code 99. The 5 s wait lets it go before its
        // handles are closed.
        TerminateProcess(program->process.hProcess, 99);
        WaitForSingleObject(program->process.hProcess, 5000);
    }
    // Both handles are closed on either path, so the Program cannot be waited on again.
    CloseHandle(program->process.hThread);
    CloseHandle(program->process.hProcess);
    return code;
}

bool StillRunningAfter(Program* program, DWORD ms)
{
    // Fails both when the process exited within ms and when it still runs with its main window
    // hidden.
    return WaitForSingleObject(program->process.hProcess, ms) == WAIT_TIMEOUT &&
           IsWindowVisible(program->window);
}

// One way of closing the program. targetId 0 sends the message to the main window; any other id
// sends it to the child control with that id.
struct Closer {
    const char* name;
    UINT message;
    WPARAM wParam;
    int targetId;
};

TEST(Program, EscKeepsItOpenAndTheCloseWaysEndItWithExitCodeZero)
{
    const Closer closers[] = {
        {"close box", WM_SYSCOMMAND, SC_CLOSE, 0},
        {"WM_CLOSE", WM_CLOSE, 0, 0},
        {"Exit clicked", BM_CLICK, 0, IDC_EXIT},
    };
    // Each closer gets a fresh process, so one way's success cannot hide another's failure.
    for (const Closer& closer : closers) {
        SCOPED_TRACE(closer.name);
        Program program = {};
        ASSERT_TRUE(Start(&program)) << g_programPath;
        // The template gives the clock the text "KORVANTA"; a running program must have replaced
        // it with today's date.
        std::string clock = ControlText(program.window, IDC_CLOCK);
        EXPECT_NE(clock, "KORVANTA");
        EXPECT_EQ(clock, TodayAsClockText());

        PostMessageA(program.window, WM_KEYDOWN, VK_ESCAPE, 0);
        // lParam marks a key release with repeat count 1, so the pair looks like a real press of
        // Esc.
        PostMessageA(program.window, WM_KEYUP, VK_ESCAPE, 0xC0000001);
        EXPECT_TRUE(StillRunningAfter(&program, 500)) << "Esc";

        // BM_CLICK goes to the Exit button itself, so the button sends its own notification to the
        // window.
        HWND target =
            closer.targetId == 0 ? program.window : GetDlgItem(program.window, closer.targetId);
        PostMessageA(target, closer.message, closer.wParam, 0);
        // Every way must end the process with exit code 0 within 10 s; -1 here means it was still
        // running.
        EXPECT_EQ(FinishAndExitCode(&program, 10000), 0);
    }
}

TEST(Program, ShowsTheMainWindowAndTheAboutBox)
{
    Program program = {};
    ASSERT_TRUE(Start(&program)) << g_programPath;
    // Gives the window time to paint before the screenshot.
    Sleep(300);
    // Screenshot results only count when the screenshot directory is set; otherwise they are
    // ignored.
    bool harness = getenv("KORVANTA_SCREENSHOT_DIR") != nullptr;
    bool mainShot = SaveScreenshot("main-window");

    // Posted with no control handle in lParam, as if the command came from a menu or accelerator.
    PostMessageA(program.window, WM_COMMAND, IDC_ABOUT, 0);
    HWND about = WaitForProcessWindow(program.process.dwProcessId, "About", 5000);
    EXPECT_NE(about, nullptr);
    // The main window is disabled while the About box is up, which shows the box is modal.
    EXPECT_FALSE(IsWindowEnabled(program.window));
    Sleep(300);
    bool aboutShot = SaveScreenshot("about-box");
    if (harness) {
        EXPECT_TRUE(mainShot);
        EXPECT_TRUE(aboutShot);
    }
    // The box is dismissed only if it was found. Afterwards the main window must be enabled again.
    if (about != nullptr) {
        PostMessageA(about, WM_COMMAND, IDOK, 0);
        WaitForWindowGone(about, 5000);
    }
    EXPECT_TRUE(IsWindowEnabled(program.window));
    PostMessageA(program.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(FinishAndExitCode(&program, 10000), 0);
}

// The glyph of the rightmost caption button as read from the screen: one row
// of '#' (darker than mid-grey) and '.' per pixel row, cut to the glyph. Only
// pixels inside the button's face count: the face-coloured area around the
// middle of the button, which its edges enclose.
std::vector<std::string> CloseBoxGlyph(HWND window)
{
    RECT frame;
    GetWindowRect(window, &frame);
    // The button is taken as the caption-high, SM_CXSIZE-wide cell at the top-right, inset by the
    // dialog frame. For example, right 500, border 3 and width 18 give left 479.
    const int border = GetSystemMetrics(SM_CXDLGFRAME);
    const int width = GetSystemMetrics(SM_CXSIZE);
    const int height = GetSystemMetrics(SM_CYCAPTION);
    const int left = frame.right - border - width;
    const int top = frame.top + border;
    const size_t rows = static_cast<size_t>(height);
    const size_t columns = static_cast<size_t>(width);
    // Every pixel is copied first, so the screen DC is released before any analysis. The pixel
    // lambda indexes rows by y and columns by x.
    std::vector<std::vector<COLORREF>> pixels(rows, std::vector<COLORREF>(columns));
    auto pixel = [&pixels](LONG x, LONG y) -> COLORREF& {
        return pixels[static_cast<size_t>(y)][static_cast<size_t>(x)];
    };
    HDC screen = GetDC(nullptr);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixel(x, y) = GetPixel(screen, left + x, top + y);
        }
    }
    ReleaseDC(nullptr, screen);

    // From the middle row's first face pixel left of the centre, fill the face.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    std::vector<std::vector<bool>> inFace(rows, std::vector<bool>(columns, false));
    auto inFaceAt = [&inFace](LONG x, LONG y) -> std::vector<bool>::reference {
        return inFace[static_cast<size_t>(y)][static_cast<size_t>(x)];
    };
    std::vector<POINT> todo;
    for (int x = width / 2; x >= 0; --x) {
        if (pixel(x, height / 2) == face) {
            todo.push_back({x, height / 2});
            break;
        }
    }
    // Starts inverted (left = width, right = 0), so the first filled pixel sets all four edges.
    RECT inside = {width, height, 0, 0};
    // Iterative four-way flood fill with an explicit stack. Points are bounds-checked when popped,
    // not when pushed, and inFace stops each pixel from being filled twice.
    while (!todo.empty()) {
        POINT p = todo.back();
        todo.pop_back();
        if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height || inFaceAt(p.x, p.y) ||
            pixel(p.x, p.y) != face) {
            continue;
        }
        inFaceAt(p.x, p.y) = true;
        // inside grows to the bounding box of the filled face. The glyph pixels, which are not
        // face-coloured, lie within it.
        inside = {std::min(inside.left, p.x), std::min(inside.top, p.y),
                  std::max(inside.right, p.x + 1), std::max(inside.bottom, p.y + 1)};
        todo.insert(todo.end(), {{p.x + 1, p.y}, {p.x - 1, p.y}, {p.x, p.y + 1}, {p.x, p.y - 1}});
    }

    std::vector<std::string> glyph;
    for (int y = inside.top; y < inside.bottom; ++y) {
        std::string row;
        for (int x = inside.left; x < inside.right; ++x) {
            COLORREF c = pixel(x, y);
            // Integer luminance with weights 3:6:1. White gives 255 and becomes '.'; pure red
            // (255,0,0) gives 76 and becomes '#'.
            row += (GetRValue(c) * 3 + GetGValue(c) * 6 + GetBValue(c)) / 10 < 128 ? '#' : '.';
        }
        // Leading rows without '#' are skipped; the loop below drops trailing ones.
        if (!glyph.empty() || row.find('#') != std::string::npos) {
            glyph.push_back(row);
        }
    }
    while (!glyph.empty() && glyph.back().find('#') == std::string::npos) {
        glyph.pop_back();
    }
    // Trims every row to the leftmost and rightmost '#' in any row. For example, "..#.." and
    // ".#.#." give first 1 and last 3, then "." "#." becomes ".#." and "#.#".
    size_t first = std::string::npos;
    size_t last = 0;
    for (const std::string& row : glyph) {
        if (row.find('#') != std::string::npos) {
            first = std::min(first, row.find('#'));
            last = std::max(last, row.rfind('#'));
        }
    }
    for (std::string& row : glyph) {
        row = row.substr(first, last - first + 1);
    }
    return glyph;
}

// Writes the bundled DVR CI sample image to `path`.
bool WriteSample(const std::string& path, SampleBlock* blocks)
{
    SampleOptions options = DefaultSampleOptions(BOARD_3329B_DVR_CI);
    std::vector<uint8_t> image;
    // Fails if planning yields no blocks or the build fails. On success blocks holds the plan, so
    // the caller can check names, versions and dates.
    if (PlanSampleImage(options, blocks) == 0 || !BuildSampleImage(options, &image)) {
        return false;
    }
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = fwrite(image.data(), 1, image.size(), file) == image.size();
    // fclose is checked too, because buffered write errors may surface only there.
    return fclose(file) == 0 && written;
}

// What a visitor sees: the real program with a sample image opened through
// its open-file dialog and a block picked. Also the README's picture.
TEST(Program, OpensASampleAndShowsAPickedBlock)
{
    // The result is ignored, so a folder already there is fine.
    CreateDirectoryA("C:\\firmware", nullptr);
    const std::string image = "C:\\firmware\\ali3329b-dvr-ci.bin";
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    ASSERT_TRUE(WriteSample(image, blocks));
    // The ASSERT below ties index 4 to the block named "logo", so a change in the plan fails here
    // instead of comparing the wrong block.
    const int logo = 4;
    ASSERT_STREQ(blocks[logo].name, "logo");

    Program program = {};
    ASSERT_TRUE(Start(&program)) << g_programPath;
    PostMessageA(program.window, WM_COMMAND, IDC_OPEN, 0);
    HWND fileDialog = WaitForProcessWindow(program.process.dwProcessId, "Open", 10000);
    EXPECT_NE(fileDialog, nullptr);
    if (fileDialog != nullptr) {
        SetDlgItemTextA(fileDialog, 0x47C, image.c_str());  // cmb13, the file name
        PostMessageA(fileDialog, WM_COMMAND, IDOK, 0);
        WaitForWindowGone(fileDialog, 10000);
    }
    // The CPU field showing the board's name is the sign the file was loaded.
    EXPECT_TRUE(WaitForControlText(program.window, IDC_CPU, "ALI-3329B DVR CI", 10000));
    HWND list = GetDlgItem(program.window, IDC_BLOCKS);
    // CB_SETCURSEL changes the selection without notifying the parent, so the selection-change
    // notification is posted by hand with the list's handle.
    SendMessageA(list, CB_SETCURSEL, logo, 0);
    PostMessageA(program.window, WM_COMMAND, MAKEWPARAM(IDC_BLOCKS, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    EXPECT_TRUE(WaitForControlText(program.window, IDC_VERSION, blocks[logo].version, 10000));
    EXPECT_EQ(ControlText(program.window, IDC_DATE), blocks[logo].date);
    EXPECT_EQ(ControlText(program.window, IDC_PATH), image);
    // The sample image is 4194304 bytes, 4 MiB.
    EXPECT_EQ(ControlText(program.window, IDC_SIZE), "4194304 Byte");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(program.window, IDC_SAVE)));
    Sleep(300);
    bool shot = SaveScreenshot("sample-open");
    if (getenv("KORVANTA_SCREENSHOT_DIR") != nullptr) {
        EXPECT_TRUE(shot);
    }
    PostMessageA(program.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(FinishAndExitCode(&program, 10000), 0);
    DeleteFileA(image.c_str());
    RemoveDirectoryA("C:\\firmware");
}

// The face Wine picks for a font the window asks for.
std::string ResolvedFace(const char* name, BYTE charset)
{
    HDC dc = CreateCompatibleDC(nullptr);
    // A negative height asks for a character height of 11 pixels, not a cell height.
    HFONT font =
        CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, name);
    // Selecting the font into a memory DC makes GetTextFaceA report the face the font mapper
    // chose. The previous object is restored before the font is deleted.
    HGDIOBJ previous = SelectObject(dc, font);
    char face[LF_FACESIZE] = "";
    GetTextFaceA(dc, sizeof face, face);
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteDC(dc);
    return face;
}

// The test prefix has the fonts the window is drawn with, or ones with their
// metrics: Marlett for the caption buttons, the dialogs' "MS Sans Serif" and
// "MS Shell Dlg", and Arial for the version and date labels.
TEST(Program, ThePrefixHasTheWindowsFonts)
{
    struct FontCase {
        const char* asked;
        BYTE charset;
        const char* resolved;
        const char* alsoFine;
    };
    const FontCase cases[] = {
        {"Marlett", SYMBOL_CHARSET, "Marlett", nullptr},
        {"MS Sans Serif", ANSI_CHARSET, "MS Sans Serif", nullptr},
        {"MS Shell Dlg", ANSI_CHARSET, "MS Shell Dlg", nullptr},
        {"Arial", ANSI_CHARSET, "Arial", "Liberation Sans"},
    };
    for (const FontCase& c : cases) {
        std::string face = ResolvedFace(c.asked, c.charset);
        // alsoFine names a metric-compatible substitute that is also accepted; a null alsoFine
        // allows only the exact name.
        EXPECT_TRUE(face == c.resolved || (c.alsoFine != nullptr && face == c.alsoFine))
            << c.asked << " resolves to " << face;
    }
}

// The close box draws Marlett's cross. Without that font the caption buttons
// show the letter "r" instead, which is no mirror image of itself.
TEST(Program, TheCloseBoxShowsACross)
{
    Program program = {};
    ASSERT_TRUE(Start(&program)) << g_programPath;
    // Read until the caption is painted: two reads alike with something drawn.
    std::vector<std::string> glyph;
    std::vector<std::string> before;
    // Reads every 50 ms for up to 10 s and stops at the first two equal, non-empty reads. On
    // timeout the last read is used.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(50)) {
        glyph = CloseBoxGlyph(program.window);
        if (!glyph.empty() && glyph == before) {
            break;
        }
        before = glyph;
    }
    // The program is closed before the glyph is judged, so a failing ASSERT below cannot leave it
    // running.
    PostMessageA(program.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(FinishAndExitCode(&program, 10000), 0);

    std::string drawn;
    for (const std::string& row : glyph) {
        drawn += row + "\n";
    }
    // The glyph must be at least 5 rows tall and 5 columns wide, so a blank or tiny read fails.
    ASSERT_GE(glyph.size(), 5u) << drawn;
    EXPECT_GE(glyph[0].size(), 5u) << drawn;
    std::vector<std::string> mirrored = glyph;
    for (std::string& row : mirrored) {
        std::reverse(row.begin(), row.end());
    }
    // A cross is symmetric left-right and top-bottom; the letter shown without the font is not.
    EXPECT_EQ(mirrored, glyph) << "left and right differ:\n" << drawn;
    EXPECT_EQ(std::vector<std::string>(glyph.rbegin(), glyph.rend()), glyph)
        << "top and bottom differ:\n"
        << drawn;
}

}  // namespace

// Usage: korvanta_process_tests [gtest options] PATH_TO_Korvanta.exe
int main(int argc, char** argv)
{
    // InitGoogleTest removes gtest's own flags from argv, so the last remaining argument is the
    // program's path.
    testing::InitGoogleTest(&argc, argv);
    if (argc >= 2) {
        g_programPath = WindowsPath(argv[argc - 1]);
    }
    return RUN_ALL_TESTS();
}
