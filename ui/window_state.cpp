/*
 * Defines the window's shared globals with their starting values: null handles, BOARD_NONE and
 * zeros until an image is chosen.
 */
#include "window_state.h"

HINSTANCE g_hInstance = nullptr;
HWND g_hBlockList = nullptr;
HFONT g_hLabelFont = nullptr;
HICON g_hAppIcon = nullptr;

char g_imagePath[IMAGE_PATH_LEN] = "";
BoardModel g_boardModel = BOARD_NONE;
int g_selectedIndex = 0;
char g_selectedName[SELECTED_NAME_LEN] = "";
uint64_t g_foundOffset = 0;
