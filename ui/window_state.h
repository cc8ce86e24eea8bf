// The window's state: set while the main dialog initialises and by the
// firmware commands, kept for the whole run; the main window, its commands and
// the About box share it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "board_catalogue.h"

constexpr int IMAGE_PATH_LEN = 260;     // a path with its terminating NUL
constexpr int SELECTED_NAME_LEN = 256;  // a list entry with its terminating NUL

// Handles of the running window.
extern HINSTANCE g_hInstance;
extern HWND g_hBlockList;   // the block list IDC_BLOCKS
extern HFONT g_hLabelFont;  // bold Arial of the version, date and address labels
extern HICON g_hAppIcon;

// The image and the block the user chose.
extern char g_imagePath[IMAGE_PATH_LEN];        // the image chosen last
extern BoardModel g_boardModel;                 // BOARD_NONE until an image is identified
extern int g_selectedIndex;                     // list position picked last
extern char g_selectedName[SELECTED_NAME_LEN];  // that entry's text
extern uint64_t g_foundOffset;                  // answer of the last search
