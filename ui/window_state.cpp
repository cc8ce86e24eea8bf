#include "window_state.h"

HINSTANCE g_hInstance = NULL;
HWND g_hBlockList = NULL;
HFONT g_hLabelFont = NULL;
HICON g_hAppIcon = NULL;
