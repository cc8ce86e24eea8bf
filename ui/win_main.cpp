// Entry point of Korvanta.exe: the main dialog's modal loop is the program's
// only message loop.
#include <windows.h>

#include "image_file.h"
#include "main_window.h"
#include "resource.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR cmdLine, int showCmd)
{
    (void)hPrevInstance;
    (void)cmdLine;
    (void)showCmd;
    // The window's paths come from the ANSI open dialog; the core's default is UTF-8.
    SetPathEncoding(PATH_ENCODING_ANSI);
    DialogBoxParamA(hInstance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
    return 0;
}
