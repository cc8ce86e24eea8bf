// The commands of the main window that work on a firmware image: open an
// image, pick a block in the list, save the picked block.
#pragma once

#include <windows.h>
#include <commdlg.h>

// "BinFile(*.bin)" / "*.bin", double-NUL-terminated.
extern const char IMAGE_FILTER[];

// Shown in the CPU label when the main-code block's variant byte is none of
// the known ones.
extern const char UNKNOWN_BOARD_TEXT[];

// The file chooser; GetOpenFileNameA unless a test puts another in.
typedef BOOL(WINAPI* ImageChooser)(OPENFILENAMEA* request);
extern ImageChooser g_chooseImage;

// Empties the block list, the version, date and CPU labels, disables Save.
void ResetFileInfo(HWND hwnd);

// Runs the open-file dialog starting at g_imagePath. The dialog writes into a
// scratch buffer; g_imagePath changes only when the user chose a file, so a
// cancel or a path too long for the buffer leaves it as it was.
bool BrowseForImage(HWND hwnd, const char* filter);

// IDC_OPEN: choose an image; the core inspects it (accepted? which board?)
// and the window lists the board's blocks.
void OpenImageCommand(HWND hwnd);

// IDC_BLOCKS: acts on CBN_SELCHANGE only; shows the picked block's stamp.
void BlockListCommand(HWND hwnd, UINT notification);

// IDC_SAVE: writes the picked block, header included, to a file of its own in
// the current directory and says which (or why not) in a message box.
void SaveBlockCommand(HWND hwnd);
