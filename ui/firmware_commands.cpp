#include "firmware_commands.h"

#include <cstddef>

#include "block_extract.h"
#include "block_layout.h"
#include "block_stamp.h"
#include "inspection.h"
#include "resource.h"
#include "ui_text.h"
#include "window_state.h"
#include "word_search.h"

const char IMAGE_FILTER[] = "BinFile(*.bin)\0*.bin\0";
const char UNKNOWN_BOARD_TEXT[] = "Unknown board";

ImageChooser g_chooseImage = GetOpenFileNameA;

constexpr DWORD CHOOSER_FLAGS = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
static_assert(CHOOSER_FLAGS == 0x00081004, "the open-file dialog's flags");
#ifndef _WIN64
// The size macro casts, so it is no constant expression; the same sum is.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == 76,
              "the record of the 32-bit program");
#endif

void ResetFileInfo(HWND hwnd)
{
    SendMessageA(g_hBlockList, CB_RESETCONTENT, 0, 0);
    SetDlgItemTextA(hwnd, IDC_VERSION, "");
    SetDlgItemTextA(hwnd, IDC_DATE, "");
    SetDlgItemTextA(hwnd, IDC_CPU, "");
    EnableWindow(GetDlgItem(hwnd, IDC_SAVE), FALSE);
}

bool BrowseForImage(HWND hwnd, const char* filter)
{
    // On a path that does not fit, the dialog stores the size it needed in the
    // buffer's first bytes: that must not reach g_imagePath.
    char chosen[IMAGE_PATH_LEN];
    lstrcpynA(chosen, g_imagePath, IMAGE_PATH_LEN);

    OPENFILENAMEA request;
    ZeroMemory(&request, sizeof request);
    request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    request.hwndOwner = hwnd;
    request.lpstrFilter = filter;
    request.lpstrFile = chosen;
    request.nMaxFile = IMAGE_PATH_LEN;
    request.Flags = CHOOSER_FLAGS;
    if (!g_chooseImage(&request)) {
        return false;
    }
    chosen[IMAGE_PATH_LEN - 1] = '\0';
    lstrcpyA(g_imagePath, chosen);
    return true;
}

namespace {

// The size label: filled once the image is open, empty when it could not be.
void ShowSize(HWND hwnd, bool opened, uint64_t size)
{
    if (opened) {
        char text[SIZE_TEXT_LEN];
        FormatSizeText(size, text);
        SetDlgItemTextA(hwnd, IDC_SIZE, text);
    }
}

// One search of the image, with the size label refreshed as it goes: emptied
// first, then filled once the image is open. Returns 1 when found, else 0.
// A search that cannot read the image finds nothing.
int SearchImage(HWND hwnd, BlockId wanted)
{
    SetDlgItemTextA(hwnd, IDC_SIZE, "");
    WordSearchResult result = FindBlockWord(g_imagePath, wanted);
    g_foundOffset = result.found ? result.offset : 0;
    ShowSize(hwnd, result.opened, result.size);
    return result.found ? 1 : 0;
}

}  // namespace

void OpenImageCommand(HWND hwnd)
{
    if (!BrowseForImage(hwnd, IMAGE_FILTER)) {
        return;
    }
    SetDlgItemTextA(hwnd, IDC_PATH, g_imagePath);
    SetDlgItemTextA(hwnd, IDC_SIZE, "");
    ImageInspection inspection;
    InspectImage(g_imagePath, &inspection);
    ShowSize(hwnd, inspection.opened, inspection.size);

    switch (inspection.status) {
    case IMAGE_ACCEPTED:
    case IMAGE_UNRECOGNISED_VARIANT:
        break;
    case IMAGE_NO_MAINCODE:
        // Silent: the previous image's list and labels stay.
        return;
    default:
        // Not opened, no bootloader word, or unreadable.
        MessageBoxA(hwnd, "Error File", "Error", MB_OK | MB_ICONERROR);
        return;
    }
    ResetFileInfo(hwnd);
    if (inspection.status == IMAGE_ACCEPTED) {
        g_boardModel = inspection.board->model;
        for (int i = 0; i < inspection.blockCount; ++i) {
            SendMessageA(g_hBlockList, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(inspection.blocks[i].name));
        }
        SetDlgItemTextA(hwnd, IDC_CPU, inspection.board->text);
    } else {
        // The model keeps its value but the list stays empty, so nothing can be
        // picked or saved; the label says why.
        SetDlgItemTextA(hwnd, IDC_CPU, UNKNOWN_BOARD_TEXT);
    }
}

void BlockListCommand(HWND hwnd, UINT notification)
{
    if (notification != CBN_SELCHANGE) {
        return;
    }
    LRESULT index = SendMessageA(g_hBlockList, CB_GETCURSEL, 0, 0);
    LRESULT length = index == CB_ERR ? CB_ERR
                                     : SendMessageA(g_hBlockList, CB_GETLBTEXTLEN,
                                                    static_cast<WPARAM>(index), 0);
    if (index == CB_ERR || length == CB_ERR || length >= SELECTED_NAME_LEN) {
        return;
    }
    g_selectedIndex = static_cast<int>(index);
    SendMessageA(g_hBlockList, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(g_selectedName));
    EnableWindow(GetDlgItem(hwnd, IDC_SAVE), TRUE);

    CatalogueEntry entry;
    if (!CatalogueEntryAt(g_boardModel, g_selectedIndex, &entry)) {
        return;
    }
    if (SearchImage(hwnd, entry.id) == 1) {
        BlockStamp stamp = ReadBlockStamp(g_imagePath, g_foundOffset);
        if (stamp.opened && !stamp.readError) {
            SetDlgItemTextA(hwnd, IDC_VERSION, stamp.version);
            SetDlgItemTextA(hwnd, IDC_DATE, stamp.date);
        }
    }
}

namespace {

// The message after a save: the file's name when it was written; a warning
// when it was cut at the image end; otherwise an error naming file and reason.
void ReportSave(HWND hwnd, const ExtractResult& result)
{
    char text[REPORTED_NAME_LEN + 160];
    switch (result.status) {
    case EXTRACT_WRITTEN:
        MessageBoxA(hwnd, result.reportedName, "File Name", MB_OK | MB_ICONINFORMATION);
        break;
    case EXTRACT_CUT_AT_END: {
        char written[SIZE_TEXT_LEN];
        char extent[SIZE_TEXT_LEN];
        FormatSizeText(result.bytesWritten, written);
        FormatSizeText(result.extent, extent);
        wsprintfA(text, "%s\n\nThe block was cut at the image end: %s of %s written.",
                  result.reportedName, written, extent);
        MessageBoxA(hwnd, text, "File Name", MB_OK | MB_ICONWARNING);
        break;
    }
    default:
        wsprintfA(text, "%s was not saved: %s.", result.outputPath,
                  ExtractStatusText(result.status));
        MessageBoxA(hwnd, text, "Error", MB_OK | MB_ICONERROR);
        break;
    }
}

}  // namespace

void SaveBlockCommand(HWND hwnd)
{
    if (!IsBoardModel(g_boardModel)) {
        return;
    }
    const char* extension = ExtensionForBlock(g_selectedName);
    CatalogueEntry entry;
    if (!CatalogueEntryAt(g_boardModel, g_selectedIndex, &entry)) {
        return;
    }
    if (SearchImage(hwnd, entry.id) != 1) {
        return;
    }
    ReportSave(hwnd, ExtractBlock(g_imagePath, g_selectedName, extension, g_foundOffset));
}
