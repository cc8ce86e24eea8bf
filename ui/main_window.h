// The main window: a modal dialog from template IDD_MAIN with the banner, the
// date clock and the buttons that route to the firmware commands and the About box.
#pragma once

#include <windows.h>

constexpr UINT_PTR CLOCK_TIMER_ID = 1;
constexpr UINT CLOCK_PERIOD_MS = 1000;

// Starts the clock's timer; SetTimer unless a test puts another in.
typedef UINT_PTR(WINAPI* ClockTimerStarter)(HWND hwnd, UINT_PTR id, UINT periodMs, TIMERPROC proc);
extern ClockTimerStarter g_startClockTimer;

// Where the banner's top-left corner lands in the client area, in pixels.
constexpr int BANNER_X = 30;
constexpr int BANNER_Y = 10;

INT_PTR CALLBACK MainDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
