// Handles of the running window, set while the main dialog initialises and
// kept for the whole run; the main window, its commands and the About box
// share them.
#pragma once

#include <windows.h>

extern HINSTANCE g_hInstance;
extern HWND g_hBlockList;   // the block list IDC_BLOCKS
extern HFONT g_hLabelFont;  // bold Arial of the version, date and address labels
extern HICON g_hAppIcon;
