// The firmware commands in the real window: the real open-file dialog, the
// block list, Save, the message boxes, and the files written, on images made
// here with the sample maker.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "block_extract.h"
#include "block_layout.h"
#include "firmware_commands.h"
#include "gui_support.h"
#include "main_window.h"
#include "resource.h"
#include "sample_image.h"
#include "window_state.h"

namespace {

// Returns an empty vector when the file cannot be opened, so a missing output file compares
// unequal to any non-empty expected content; it reads in 64 KiB chunks until fread returns 0.
std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    fclose(file);
    return bytes;
}

// True only if every byte was written and fclose succeeded; the fclose result counts because
// buffered data may only fail to reach the file at close.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// Any readable attributes count, so a directory of that name also counts as existing.
bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The block combo box's entries in list order, each read into a SELECTED_NAME_LEN buffer.
std::vector<std::string> ListEntries(HWND main)
{
    std::vector<std::string> names;
    HWND list = GetDlgItem(main, IDC_BLOCKS);
    LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char name[SELECTED_NAME_LEN] = "";
        SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
        names.push_back(name);
    }
    return names;
}

// Catalogue names in index order, skipping any index CatalogueEntryAt refuses, to compare against
// what the window listed.
std::vector<std::string> CatalogueNames(BoardModel model)
{
    std::vector<std::string> names;
    for (int i = 0; i < CatalogueSize(model); ++i) {
        CatalogueEntry entry;
        if (CatalogueEntryAt(model, i, &entry)) {
            names.push_back(entry.name);
        }
    }
    return names;
}

// -1 when the name is not in the model's catalogue; the tests assert on the index or pass it
// straight to Pick.
int CatalogueIndex(BoardModel model, const char* name)
{
    for (int i = 0; i < CatalogueSize(model); ++i) {
        CatalogueEntry entry;
        if (CatalogueEntryAt(model, i, &entry) && strcmp(entry.name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// The test's own folder for images and saved blocks, the current directory
// while it runs (the open-file dialog moves it to the image's folder anyway).
std::string MakeTestFolder()
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // The serial gives each test in the same process its own folder; with process id 1234, the
    // second test gets "<temp>korvanta-gui-1234-2", GetTempPathA's result already ending in a
    // backslash.
    static int serial = 0;
    char folder[MAX_PATH];
    wsprintfA(folder, "%skorvanta-gui-%lu-%d", temp, GetCurrentProcessId(), ++serial);
    CreateDirectoryA(folder, nullptr);
    // Made current so that saved blocks, which the window writes under a bare file name, land in
    // this folder.
    SetCurrentDirectoryA(folder);
    return folder;
}

void RemoveTestFolder(const std::string& folder)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // Moves out of the folder first, since Windows does not remove a directory that is some
    // process's current directory.
    SetCurrentDirectoryA(temp);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string path = folder + "\\" + found.cFileName;
            // Only one level is cleared; a subfolder is removed only if it is empty, like the one
            // the unwritable-save test creates.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveDirectoryA(path.c_str());
            } else {
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

// Each test gets a fresh main dialog on its own thread and a fresh folder, with the window's
// globals reset first so no image, board or picked block carries over from an earlier test.
class FirmwareCommands : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_imagePath[0] = '\0';
        g_boardModel = BOARD_NONE;
        g_selectedIndex = 0;
        g_selectedName[0] = '\0';
        g_foundOffset = 0;
        // Tests that swap in FakeChooser rely on SetUp and TearDown both putting the real chooser
        // back.
        g_chooseImage = GetOpenFileNameA;
        // The folder is created and made current before the dialog starts.
        folder = MakeTestFolder();
        ASSERT_TRUE(StartMainDialog(&dialog));
        main = dialog.main;
    }

    void TearDown() override
    {
        StopMainDialog(&dialog);
        // The main dialog is expected to have ended with result 0.
        EXPECT_EQ(dialog.result, 0);
        g_chooseImage = GetOpenFileNameA;
        RemoveTestFolder(folder);
    }

    // A sample image written into the test folder; its bytes are kept in `bytes`.
    std::string MakeImage(const char* name, const SampleOptions& options,
                          std::vector<uint8_t>* bytes = nullptr)
    {
        std::vector<uint8_t> image;
        // EXPECT rather than ASSERT, since this helper returns a path; the path is returned even
        // when building or writing failed.
        EXPECT_TRUE(BuildSampleImage(options, &image));
        std::string path = folder + "\\" + name;
        EXPECT_TRUE(WriteFileBytes(path, image));
        if (bytes != nullptr) {
            *bytes = image;
        }
        return path;
    }

    // Opens `path` through the real open-file dialog.
    void OpenThroughDialog(const std::string& path)
    {
        HWND fileDialog = OpenTheFileDialog(&dialog);
        ASSERT_NE(fileDialog, nullptr);
        ASSERT_TRUE(FinishFileDialog(&dialog, fileDialog, path.c_str()));
    }

    // CB_SETCURSEL does not send CBN_SELCHANGE, so the notification is sent here by hand, as the
    // control would after a user pick; being sent, the labels are updated by the time Pick
    // returns.
    void Pick(int index)
    {
        HWND list = GetDlgItem(main, IDC_BLOCKS);
        SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageA(main, WM_COMMAND, MAKEWPARAM(IDC_BLOCKS, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
    }

    // Posted rather than sent: Save shows a message box, and its modal loop would keep a sent
    // click from returning.
    void PressSave()
    {
        ASSERT_TRUE(IsWindowEnabled(GetDlgItem(main, IDC_SAVE)));
        PostMessageA(GetDlgItem(main, IDC_SAVE), BM_CLICK, 0, 0);
    }

    // True when no box with this caption shows up for a while.
    bool NoBox(const char* caption)
    {
        // Syncing first lets messages already posted to the window be handled, so a box they open
        // cannot be missed by both checks that follow.
        SyncWithDialog(&dialog);
        return WaitForThreadDialog(dialog.threadId, caption, 500) == nullptr &&
               FindAnyThreadDialog(dialog.threadId, caption) == nullptr;
    }

    // Sends a command and waits for it; a command that got stuck in a modal
    // window it should not have opened fails here instead of hanging.
    void Command(int id)
    {
        // SendMessageTimeoutA returns 0 when the window did not answer within 20 s.
        DWORD_PTR answer = 0;
        ASSERT_NE(SendMessageTimeoutA(main, WM_COMMAND, static_cast<WPARAM>(id), 0, SMTO_NORMAL,
                                      20000, &answer),
                  0)
            << "command " << id << " did not return";
    }

    std::string Text(int id)
    {
        return ControlText(main, id);
    }

    bool SaveEnabled()
    {
        return IsWindowEnabled(GetDlgItem(main, IDC_SAVE)) != FALSE;
    }

    // The size label's text, spelled out here rather than by the window's code.
    std::string SizeText(uint64_t size)
    {
        return std::to_string(size) + " Byte";
    }

    // The running main dialog; main is its window handle, copied from dialog.main in SetUp.
    DialogThread dialog = {};
    HWND main = nullptr;
    std::string folder;
};

// A board model, the CPU label text expected for it, and the name expected second in its block
// list.
struct VariantCase {
    BoardModel model;
    const char* text;
    const char* mainCodeName;
};

TEST_F(FirmwareCommands, OpeningAnImageOfEachVariantListsItsCatalogue)
{
    const VariantCase cases[] = {
        {BOARD_3329B, "ALI-3329B", "maincode"},
        {BOARD_3329B_DVR_CI, "ALI-3329B DVR CI", "maincodeB"},
        {BOARD_3329C, "ALI-3329C", "maincodeC"},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> bytes;
        // A file name per variant, so each case opens a different path.
        std::string path = MakeImage((std::string("variant-") + c.mainCodeName + ".bin").c_str(),
                                     DefaultSampleOptions(c.model), &bytes);
        OpenThroughDialog(path);
        EXPECT_TRUE(NoBox("Error"));
        EXPECT_EQ(Text(IDC_PATH), path);
        EXPECT_EQ(std::string(g_imagePath), path);
        EXPECT_EQ(Text(IDC_CPU), c.text);
        EXPECT_EQ(Text(IDC_SIZE), SizeText(bytes.size()));
        EXPECT_EQ(g_boardModel, c.model);
        std::vector<std::string> listed = ListEntries(main);
        EXPECT_EQ(listed, CatalogueNames(c.model));
        ASSERT_GE(listed.size(), 2u);
        EXPECT_EQ(listed[1], c.mainCodeName);
        EXPECT_FALSE(SaveEnabled());
        // No block is picked yet, so the stamp labels stay empty.
        EXPECT_EQ(Text(IDC_VERSION), "");
        EXPECT_EQ(Text(IDC_DATE), "");

        // Picking a block shows its stamp and enables Save.
        SampleBlock blocks[SAMPLE_MAX_BLOCKS];
        // PlanSampleImage reports how many blocks the image was built from; it must match the list
        // length so blocks[i] describes list entry i.
        ASSERT_EQ(PlanSampleImage(DefaultSampleOptions(c.model), blocks),
                  static_cast<int>(listed.size()));
        Pick(1);
        EXPECT_EQ(Text(IDC_VERSION), blocks[1].version);
        EXPECT_EQ(Text(IDC_DATE), blocks[1].date);
        EXPECT_TRUE(SaveEnabled());
    }
}

TEST_F(FirmwareCommands, CancellingTheDialogChangesNothing)
{
    HWND fileDialog = OpenTheFileDialog(&dialog);
    ASSERT_NE(fileDialog, nullptr);
    // Gives the dialog time to paint before the screenshot.
    Sleep(300);
    SaveScreenshot("open-dialog");
    // A null path cancels the dialog.
    ASSERT_TRUE(FinishFileDialog(&dialog, fileDialog, nullptr));
    EXPECT_EQ(Text(IDC_PATH), "");
    EXPECT_EQ(std::string(g_imagePath), "");
    EXPECT_TRUE(NoBox("Error"));

    std::string path = MakeImage("first.bin", DefaultSampleOptions(BOARD_3329C));
    OpenThroughDialog(path);
    // Index 4 is within the 3329C catalogue, which is checked below to list 8 entries.
    Pick(4);
    std::string version = Text(IDC_VERSION);
    ASSERT_NE(version, "");

    // A second cancel, now with an image open and a block picked, must keep all of it.
    fileDialog = OpenTheFileDialog(&dialog);
    ASSERT_NE(fileDialog, nullptr);
    ASSERT_TRUE(FinishFileDialog(&dialog, fileDialog, nullptr));
    EXPECT_EQ(Text(IDC_PATH), path);
    EXPECT_EQ(std::string(g_imagePath), path);
    EXPECT_EQ(Text(IDC_CPU), "ALI-3329C");
    EXPECT_EQ(Text(IDC_VERSION), version);
    EXPECT_EQ(ListEntries(main).size(), 8u);
    EXPECT_TRUE(SaveEnabled());
}

TEST_F(FirmwareCommands, AFileWithoutTheBootloaderWordIsAnErrorAndKeepsThePreviousImage)
{
    std::string good = MakeImage("good.bin", DefaultSampleOptions(BOARD_3329B_DVR_CI));
    OpenThroughDialog(good);
    ASSERT_EQ(Text(IDC_CPU), "ALI-3329B DVR CI");

    SampleOptions options = DefaultSampleOptions(BOARD_3329C);
    // Appends catalogue index 0 to the blocks left out of the image.
    options.omit[options.omitCount++] = 0;  // the bootloader
    std::vector<uint8_t> bytes;
    std::string bad = MakeImage("no-bootloader.bin", options, &bytes);
    HWND fileDialog = OpenTheFileDialog(&dialog);
    ASSERT_NE(fileDialog, nullptr);
    // The path is typed and OK posted by hand here, so that the error box which follows can be
    // read and dismissed below.
    SetDlgItemTextA(fileDialog, 0x47C, bad.c_str());
    PostMessageA(fileDialog, WM_COMMAND, IDOK, 0);

    std::string message;
    BoxIcon icon = BOX_ICON_NONE;
    ASSERT_TRUE(ReadAndDismissBox(&dialog, "Error", &message, 10000, &icon));
    EXPECT_EQ(message, "Error File");
    EXPECT_EQ(icon, BOX_ICON_ERROR);
    // Path and size follow the rejected file, while the CPU text, block list and board model stay
    // those of the image opened before.
    EXPECT_EQ(Text(IDC_PATH), bad);
    EXPECT_EQ(Text(IDC_SIZE), SizeText(bytes.size()));
    EXPECT_EQ(Text(IDC_CPU), "ALI-3329B DVR CI");
    EXPECT_EQ(ListEntries(main), CatalogueNames(BOARD_3329B_DVR_CI));
    EXPECT_EQ(g_boardModel, BOARD_3329B_DVR_CI);
}

TEST_F(FirmwareCommands, AFileWithoutMainCodeChangesOnlyPathAndSize)
{
    std::string good = MakeImage("good.bin", DefaultSampleOptions(BOARD_3329B));
    OpenThroughDialog(good);
    Pick(0);
    std::string version = Text(IDC_VERSION);
    std::string date = Text(IDC_DATE);

    SampleOptions options = DefaultSampleOptions(BOARD_3329C);
    // Appends catalogue index 1 to the blocks left out; for the 3329C catalogue that entry is its
    // main code.
    options.omit[options.omitCount++] = 1;  // the main code
    std::vector<uint8_t> bytes;
    std::string other = MakeImage("no-maincode.bin", options, &bytes);
    OpenThroughDialog(other);
    EXPECT_TRUE(NoBox("Error"));
    EXPECT_EQ(Text(IDC_PATH), other);
    EXPECT_EQ(Text(IDC_SIZE), SizeText(bytes.size()));
    // With no main code, no error box shows, yet the CPU text, list, picked block's stamp and Save
    // stay those of the earlier 3329B image.
    EXPECT_EQ(Text(IDC_CPU), "ALI-3329B");
    EXPECT_EQ(ListEntries(main), CatalogueNames(BOARD_3329B));
    EXPECT_EQ(Text(IDC_VERSION), version);
    EXPECT_EQ(Text(IDC_DATE), date);
    EXPECT_TRUE(SaveEnabled());
}

TEST_F(FirmwareCommands, AnUnknownVariantByteSaysSoAndListsNothing)
{
    SampleOptions options = DefaultSampleOptions(BOARD_3329C);
    // A variant byte the window does not recognise.
    options.variantByte = 'b';
    std::string unknown = MakeImage("lower-b.bin", options);
    OpenThroughDialog(unknown);
    EXPECT_TRUE(NoBox("Error"));
    EXPECT_EQ(Text(IDC_CPU), UNKNOWN_BOARD_TEXT);
    EXPECT_TRUE(ListEntries(main).empty());
    EXPECT_FALSE(SaveEnabled());
    EXPECT_EQ(g_boardModel, BOARD_NONE);

    // After a recognised image with a block picked, nothing of it survives:
    // Save would otherwise cut the new file with the old catalogue.
    OpenThroughDialog(MakeImage("good.bin", DefaultSampleOptions(BOARD_3329B_DVR_CI)));
    Pick(CatalogueIndex(BOARD_3329B_DVR_CI, "logo"));
    ASSERT_TRUE(SaveEnabled());
    ASSERT_NE(Text(IDC_VERSION), "");
    ASSERT_NE(Text(IDC_DATE), "");
    OpenThroughDialog(unknown);
    EXPECT_TRUE(NoBox("Error"));
    EXPECT_EQ(Text(IDC_PATH), unknown);
    // After the known image with a block picked, opening the unknown one clears the list, the
    // stamp labels and Save.
    EXPECT_EQ(Text(IDC_CPU), UNKNOWN_BOARD_TEXT);
    EXPECT_TRUE(ListEntries(main).empty());
    EXPECT_FALSE(SaveEnabled());
    EXPECT_EQ(Text(IDC_VERSION), "");
    EXPECT_EQ(Text(IDC_DATE), "");
}

// Only CBN_SELCHANGE is a pick; the list's other notifications change nothing.
TEST_F(FirmwareCommands, TheBlockListReactsOnlyToAChangedSelection)
{
    OpenThroughDialog(MakeImage("image.bin", DefaultSampleOptions(BOARD_3329C)));
    const int logo = CatalogueIndex(BOARD_3329C, "logo");
    const int userdb = CatalogueIndex(BOARD_3329C, "userdb");
    // Every combo-box notification code other than CBN_SELCHANGE.
    const int others[] = {CBN_DROPDOWN,   CBN_CLOSEUP,      CBN_SETFOCUS, CBN_KILLFOCUS,
                          CBN_SELENDOK,   CBN_SELENDCANCEL, CBN_DBLCLK,   CBN_EDITCHANGE,
                          CBN_EDITUPDATE, CBN_ERRSPACE};
    HWND list = GetDlgItem(main, IDC_BLOCKS);
    auto notifyAll = [&](int selection) {
        for (int code : others) {
            // The selection is set again before each notification, so every code is sent with the
            // new entry selected.
            SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
            SendMessageA(main, WM_COMMAND, MAKEWPARAM(IDC_BLOCKS, static_cast<WORD>(code)),
                         reinterpret_cast<LPARAM>(list));
        }
    };

    // None of the other codes counts as a pick: Save stays disabled and the stamp stays empty.
    notifyAll(logo);
    EXPECT_FALSE(SaveEnabled());
    EXPECT_EQ(Text(IDC_VERSION), "");
    EXPECT_EQ(Text(IDC_DATE), "");

    Pick(logo);
    const std::string version = Text(IDC_VERSION);
    const std::string date = Text(IDC_DATE);
    ASSERT_TRUE(SaveEnabled());
    ASSERT_NE(version, "");

    // Another entry selected without a CBN_SELCHANGE: the picked block stays,
    // and so does what Save writes.
    notifyAll(userdb);
    EXPECT_EQ(Text(IDC_VERSION), version);
    EXPECT_EQ(Text(IDC_DATE), date);
    PressSave();
    std::string message;
    // The saved file is named after logo, the block picked through CBN_SELCHANGE, not after
    // userdb, the entry left selected.
    ASSERT_TRUE(ReadAndDismissBox(&dialog, "File Name", &message, 10000));
    EXPECT_EQ(message, "logo.bin");
}

TEST_F(FirmwareCommands, SavingWritesTheBlockAndReportsItsName)
{
    std::vector<uint8_t> bytes;
    SampleOptions options = DefaultSampleOptions(BOARD_3329B_DVR_CI);
    std::string path = MakeImage("image.bin", options, &bytes);
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    // The sample image is built from 8 blocks, one per entry of this catalogue.
    ASSERT_EQ(PlanSampleImage(options, blocks), 8);
    OpenThroughDialog(path);

    struct SaveCase {
        const char* block;
        const char* file;
    };
    const SaveCase cases[] = {
        {"bootloader", "bootloader.abs"},
        {"logo_radio", "logo_radio.bin"},
        {"logo_radio", "logo_radio.bin"},  // twice in a row: same name, same bytes
        {"maincodeB", "maincodeB.bin"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.block);
        int index = CatalogueIndex(BOARD_3329B_DVR_CI, c.block);
        ASSERT_GE(index, 0);
        Pick(index);
        PressSave();
        // Only the first save is photographed, once its box has appeared and had time to paint.
        if (&c == &cases[0]) {
            WaitForThreadDialog(dialog.threadId, "File Name", 10000);
            Sleep(300);
            SaveScreenshot("saved-block");
        }
        std::string message;
        BoxIcon icon = BOX_ICON_NONE;
        ASSERT_TRUE(ReadAndDismissBox(&dialog, "File Name", &message, 10000, &icon));
        EXPECT_EQ(message, c.file);
        EXPECT_EQ(icon, BOX_ICON_INFORMATION);
        // The expected file is the image's bytes from the block's offset for its planned extent.
        const SampleBlock& block = blocks[index];
        const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(block.offset);
        std::vector<uint8_t> expected(start, start + static_cast<std::ptrdiff_t>(block.extent));
        // The output is read from the test folder, the image's own folder.
        EXPECT_EQ(ReadFileBytes(folder + "\\" + c.file), expected);
    }
    EXPECT_EQ(ReadFileBytes(path), bytes) << "the image is untouched";
}

TEST_F(FirmwareCommands, PickingABlockTheImageLacksKeepsTheLabelsAndSavesNothing)
{
    SampleOptions options = DefaultSampleOptions(BOARD_3329C);
    // The logo block is left out of the image while still listed in the catalogue.
    int logo = CatalogueIndex(BOARD_3329C, "logo");
    options.omit[options.omitCount++] = logo;
    OpenThroughDialog(MakeImage("no-logo.bin", options));
    // CAS_data is picked first, so the stamp labels hold values that must survive the logo pick.
    Pick(CatalogueIndex(BOARD_3329C, "CAS_data"));
    std::string version = Text(IDC_VERSION);
    std::string date = Text(IDC_DATE);
    ASSERT_NE(version, "");

    Pick(logo);
    // Picking the missing block still enables Save and records its name, but leaves the stamp
    // labels as they were.
    EXPECT_TRUE(SaveEnabled());
    EXPECT_EQ(Text(IDC_VERSION), version);
    EXPECT_EQ(Text(IDC_DATE), date);
    EXPECT_EQ(std::string(g_selectedName), "logo");

    PressSave();
    // Saving the missing block opens no box at all and writes no file.
    EXPECT_TRUE(NoBox("File Name"));
    EXPECT_TRUE(NoBox("Error"));
    EXPECT_FALSE(FileExists(folder + "\\logo.bin"));
}

TEST_F(FirmwareCommands, TheDialogStartsAtThePreviousFile)
{
    std::string first = MakeImage("previous.bin", DefaultSampleOptions(BOARD_3329B));
    OpenThroughDialog(first);
    ASSERT_EQ(Text(IDC_CPU), "ALI-3329B");

    // The file-name field holds the previous file's name.
    HWND fileDialog = OpenTheFileDialog(&dialog);
    ASSERT_NE(fileDialog, nullptr);
    char field[MAX_PATH] = "";
    GetDlgItemTextA(fileDialog, 0x47C, field, sizeof field);
    // The field is read through the same control id the tests type paths into.
    EXPECT_NE(std::string(field).find("previous.bin"), std::string::npos) << field;
    ASSERT_TRUE(FinishFileDialog(&dialog, fileDialog, nullptr));

    // With the current directory elsewhere, pressing Open at once still opens
    // the previous file: the dialog started in its folder, at its name.
    SetCurrentDirectoryA("C:\\");
    fileDialog = OpenTheFileDialog(&dialog);
    ASSERT_NE(fileDialog, nullptr);
    PostMessageA(fileDialog, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitForWindowGone(fileDialog, 10000));
    SyncWithDialog(&dialog);
    EXPECT_TRUE(NoBox("Error"));
    EXPECT_EQ(std::string(g_imagePath), first);
    EXPECT_EQ(Text(IDC_PATH), first);
}

TEST_F(FirmwareCommands, SavingABlockNamedLikeTheImageLeavesTheImageIntact)
{
    std::vector<uint8_t> bytes;
    // The image is itself named userdb.bin in the test folder, so saving the userdb block would
    // write over it.
    std::string path = MakeImage("userdb.bin", DefaultSampleOptions(BOARD_3329B), &bytes);
    OpenThroughDialog(path);
    Pick(CatalogueIndex(BOARD_3329B, "userdb"));
    PressSave();
    std::string message;
    BoxIcon icon = BOX_ICON_NONE;
    ASSERT_TRUE(ReadAndDismissBox(&dialog, "Error", &message, 10000, &icon));
    EXPECT_EQ(icon, BOX_ICON_ERROR);
    // The error names the refused file and carries the extract status text for a refused same-file
    // save.
    EXPECT_NE(message.find("userdb.bin"), std::string::npos) << message;
    EXPECT_NE(message.find(ExtractStatusText(EXTRACT_REFUSED_SAME_FILE)), std::string::npos)
        << message;
    EXPECT_TRUE(NoBox("File Name"));
    // The image keeps every byte.
    EXPECT_EQ(ReadFileBytes(path), bytes);
}

TEST_F(FirmwareCommands, ASaveThatCannotBeWrittenNamesTheFileAndTheReason)
{
    std::string path = MakeImage("image.bin", DefaultSampleOptions(BOARD_3329C));
    OpenThroughDialog(path);
    // A folder where the output file would go.
    ASSERT_TRUE(CreateDirectoryA((folder + "\\defaultdb.bin").c_str(), nullptr));
    Pick(CatalogueIndex(BOARD_3329C, "defaultdb"));
    PressSave();
    std::string message;
    BoxIcon icon = BOX_ICON_NONE;
    ASSERT_TRUE(ReadAndDismissBox(&dialog, "Error", &message, 10000, &icon));
    EXPECT_EQ(icon, BOX_ICON_ERROR);
    // The error names the file and carries the extract status text for an output that was not
    // written.
    EXPECT_NE(message.find("defaultdb.bin"), std::string::npos) << message;
    EXPECT_NE(message.find(ExtractStatusText(EXTRACT_OUTPUT_NOT_WRITTEN)), std::string::npos)
        << message;
    EXPECT_TRUE(NoBox("File Name"));
}

// A block that ends exactly at the image's end is whole; one byte more is cut.
// Either way the file holds the bytes from the header to the end.
TEST_F(FirmwareCommands, ASaveReachingTheImageEndIsWholeOrCutAndSaysWhich)
{
    SampleOptions options = DefaultSampleOptions(BOARD_3329C);
    int userdb = CatalogueIndex(BOARD_3329C, "userdb");
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    ASSERT_EQ(PlanSampleImage(options, blocks), 8);
    // The bytes from userdb's offset to the image end; if userdb began at 0x300000 of a
    // 0x400000-byte image, that would be 0x100000.
    const uint32_t toTheEnd = static_cast<uint32_t>(options.size - blocks[userdb].offset);
    struct EndCase {
        const char* name;
        uint32_t extent;
        bool cut;
    };
    const EndCase cases[] = {
        {"ends exactly at the end", toTheEnd, false},
        {"one byte past the end", toTheEnd + 1, true},
        {"far past the end", 0x00800000, true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so only userdb's declared extent is overridden.
        options.extentCount = 0;
        options.extents[options.extentCount++] = {userdb, c.extent};
        std::vector<uint8_t> bytes;
        // Same file name in every case: the image is rewritten and opened again.
        std::string path = MakeImage("image.bin", options, &bytes);
        OpenThroughDialog(path);
        Pick(userdb);
        PressSave();
        std::string message;
        BoxIcon icon = BOX_ICON_NONE;
        ASSERT_TRUE(ReadAndDismissBox(&dialog, "File Name", &message, 10000, &icon));
        // In every case the file holds the bytes from userdb's offset to the end, which is exactly
        // the extent when it ends at the image end.
        std::vector<uint8_t> expected(
            bytes.begin() + static_cast<std::ptrdiff_t>(blocks[userdb].offset), bytes.end());
        EXPECT_EQ(ReadFileBytes(folder + "\\userdb.bin"), expected);
        if (c.cut) {
            EXPECT_EQ(icon, BOX_ICON_WARNING);
            // rfind from position 0 returning 0 means the message starts with the file name.
            EXPECT_EQ(message.rfind("userdb.bin", 0), 0u) << message;
            EXPECT_NE(message.find("cut at the image end"), std::string::npos) << message;
            // A cut save's message states both the bytes written and the extent the block
            // declared.
            EXPECT_NE(message.find(SizeText(expected.size())), std::string::npos) << message;
            EXPECT_NE(message.find(SizeText(c.extent)), std::string::npos) << message;
        } else {
            EXPECT_EQ(icon, BOX_ICON_INFORMATION);
            EXPECT_EQ(message, "userdb.bin");
        }
    }
}

// --- The chooser replaced, for what the real dialog cannot show -------------

struct ChooserCall {
    // How many times the window called the chooser, and a copy of the record from the last call;
    // its pointers still point into the window's memory and are only compared with null here.
    int calls;
    OPENFILENAMEA request;
    // The record's filter, flattened into one string with each separator written as '|'.
    std::string filter;
    // What the file buffer held when the chooser was called, so the name the dialog would start
    // at.
    std::string startName;
    std::string answer;  // copied into the buffer when `choose` is set
    bool choose;
    bool deleteOnceChosen;  // the chosen file vanishes before the window reads it
    bool tooLong;           // answers as the platform does for a path past the buffer
};
// A global because the chooser is a plain function pointer with no context; each test resets it
// with ChooserCall().
ChooserCall g_call;

BOOL WINAPI FakeChooser(OPENFILENAMEA* request)
{
    ++g_call.calls;
    g_call.request = *request;
    const char* filter = request->lpstrFilter;
    g_call.filter.clear();
    // The filter is a list of strings, each ending in a NUL, closed by an extra NUL;
    // "BinFile(*.bin)", NUL, "*.bin", NUL, NUL becomes "BinFile(*.bin)|*.bin".
    while (filter != nullptr && (filter[0] != '\0' || filter[1] != '\0')) {
        g_call.filter += *filter == '\0' ? '|' : *filter;
        ++filter;
    }
    // Read before the buffer is overwritten below.
    g_call.startName = request->lpstrFile;
    if (g_call.tooLong) {
        // The size needed, in the buffer's first two bytes.
        WORD needed = 300;
        // GetOpenFileNameA answers a buffer too small for the chosen path this way: the size
        // needed in the buffer's first two bytes, and FALSE.
        memcpy(request->lpstrFile, &needed, sizeof needed);
        return FALSE;
    }
    if (g_call.choose) {
        // lstrcpynA stops at nMaxFile characters, the terminating NUL included.
        lstrcpynA(request->lpstrFile, g_call.answer.c_str(), static_cast<int>(request->nMaxFile));
        if (g_call.deleteOnceChosen) {
            DeleteFileA(g_call.answer.c_str());
        }
        return TRUE;
    }
    // FALSE with the buffer untouched, as for a cancelled dialog.
    return FALSE;
}

TEST_F(FirmwareCommands, TheChooserGetsTheExpectedOpenFileRecord)
{
    std::string first = MakeImage("first.bin", DefaultSampleOptions(BOARD_3329B));
    std::string second = MakeImage("second.bin", DefaultSampleOptions(BOARD_3329C));
    g_chooseImage = FakeChooser;
    g_call = ChooserCall();
    g_call.choose = true;
    g_call.answer = first;
    Command(IDC_OPEN);
    // The first open starts with an empty file name.
    EXPECT_EQ(g_call.startName, "");
    g_call.answer = second;
    Command(IDC_OPEN);
    ASSERT_EQ(g_call.calls, 2);

    const OPENFILENAMEA& r = g_call.request;
    EXPECT_EQ(r.lStructSize, static_cast<DWORD>(OPENFILENAME_SIZE_VERSION_400A));
#ifndef _WIN64
    // On 32-bit builds the pre-5.0 record size works out to 76 bytes.
    EXPECT_EQ(r.lStructSize, 76u);
#endif
    EXPECT_EQ(r.hwndOwner, main);
    EXPECT_EQ(g_call.filter, "BinFile(*.bin)|*.bin");
    EXPECT_EQ(r.nMaxFile, 260u);
    EXPECT_EQ(r.Flags, 0x00081004u);
    EXPECT_EQ(r.nFilterIndex, 0u);
    EXPECT_EQ(r.lpstrInitialDir, nullptr);
    EXPECT_EQ(r.lpstrTitle, nullptr);
    EXPECT_EQ(r.lpstrDefExt, nullptr);
    EXPECT_EQ(r.lpstrCustomFilter, nullptr);
    EXPECT_EQ(r.lpstrFileTitle, nullptr);
    EXPECT_EQ(g_call.startName, first) << "starts at the previous file";
    EXPECT_EQ(std::string(g_imagePath), second);
    EXPECT_EQ(Text(IDC_CPU), "ALI-3329C");
}

TEST_F(FirmwareCommands, APathTooLongForTheBufferLeavesThePreviousImage)
{
    std::string path = MakeImage("kept.bin", DefaultSampleOptions(BOARD_3329B_DVR_CI));
    g_chooseImage = FakeChooser;
    g_call = ChooserCall();
    g_call.choose = true;
    g_call.answer = path;
    Command(IDC_OPEN);
    ASSERT_EQ(Text(IDC_CPU), "ALI-3329B DVR CI");

    // The second call answers as for a path too long for the buffer.
    g_call.choose = false;
    g_call.tooLong = true;
    Command(IDC_OPEN);
    EXPECT_EQ(std::string(g_imagePath), path);
    EXPECT_EQ(Text(IDC_PATH), path);
    // The path, the list and the picked state stay those of the image opened first.
    EXPECT_EQ(ListEntries(main), CatalogueNames(BOARD_3329B_DVR_CI));

    // Later picks still work on the kept image.
    Pick(CatalogueIndex(BOARD_3329B_DVR_CI, "logo"));
    EXPECT_NE(Text(IDC_VERSION), "");
}

// The size label is emptied as every search starts and filled once the image
// is open, so an image that cannot be opened leaves it empty.
TEST_F(FirmwareCommands, TheSizeLabelShowsTheImageJustSearched)
{
    std::vector<uint8_t> large;
    std::vector<uint8_t> small;
    std::string fourMiB = MakeImage("large.bin", DefaultSampleOptions(BOARD_3329C), &large);
    SampleOptions smaller = DefaultSampleOptions(BOARD_3329B);
    // A 2 MiB image, smaller than the default 3329C image.
    smaller.size = uint64_t{2} * 1024 * 1024;
    std::string twoMiB = MakeImage("small.bin", smaller, &small);
    ASSERT_GT(large.size(), small.size());
    // Not created here: the loop writes it just before the step that chooses it.
    std::string vanishing = folder + "\\vanishing.bin";
    std::string locked = MakeImage("locked.bin", DefaultSampleOptions(BOARD_3329C));

    struct SizeStep {
        const char* name;
        std::string path;
        bool deleteOnceChosen;  // there when chosen, gone when searched
        bool holdUnshared;      // held open by the test with no sharing allowed
        std::string size;
    };
    const SizeStep steps[] = {
        {"a 4 MiB image", fourMiB, false, false, SizeText(large.size())},
        {"a smaller image replaces the size", twoMiB, false, false, SizeText(small.size())},
        {"an image deleted once chosen", vanishing, true, false, ""},
        {"the 4 MiB image again", fourMiB, false, false, SizeText(large.size())},
        {"an image held open with no sharing", locked, false, true, ""},
    };
    g_chooseImage = FakeChooser;
    g_call = ChooserCall();
    g_call.choose = true;
    for (const SizeStep& step : steps) {
        SCOPED_TRACE(step.name);
        g_call.answer = step.path;
        g_call.deleteOnceChosen = step.deleteOnceChosen;
        if (step.deleteOnceChosen) {
            // Written fresh so that the chooser has a file to delete once it is chosen.
            ASSERT_TRUE(WriteFileBytes(step.path, small));
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        if (step.holdUnshared) {
            // Share mode 0 keeps any other open of the file from succeeding while this handle is
            // held.
            held = CreateFileA(step.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        // An empty expected size marks a step whose open must fail.
        bool fails = step.size.empty();
        if (fails) {
            // Posted, since the error box's modal loop would keep a sent command from returning
            // and Command would time out.
            PostMessageA(main, WM_COMMAND, IDC_OPEN, 0);
            std::string message;
            BoxIcon icon = BOX_ICON_NONE;
            EXPECT_TRUE(ReadAndDismissBox(&dialog, "Error", &message, 10000, &icon));
            EXPECT_EQ(message, "Error File");
            EXPECT_EQ(icon, BOX_ICON_ERROR);
        } else {
            Command(IDC_OPEN);
            EXPECT_TRUE(NoBox("Error"));
        }
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        // Even a failed open shows the chosen path, while the size label stays empty.
        EXPECT_EQ(Text(IDC_PATH), step.path);
        EXPECT_EQ(Text(IDC_SIZE), step.size);
    }
}

TEST_F(FirmwareCommands, AnImageOfMoreThanTwoGibibytesShowsItsSize)
{
    // Sparse: a header at the start, the rest a hole, 2 GiB + 8 bytes long.
    std::string path = folder + "\\big.bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    // 0x80000008 is 2147483656 bytes, past the largest signed 32-bit value, so the label must show
    // the full 64-bit size.
    end.QuadPart = 0x80000008LL;
    BOOL sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    ASSERT_TRUE(sized);

    g_chooseImage = FakeChooser;
    g_call = ChooserCall();
    g_call.choose = true;
    g_call.answer = path;
    // Posted, because this open ends in an error box.
    PostMessageA(main, WM_COMMAND, IDC_OPEN, 0);
    std::string message;
    BoxIcon icon = BOX_ICON_NONE;
    // The error box gets a longer wait here than in the other tests.
    ASSERT_TRUE(ReadAndDismissBox(&dialog, "Error", &message, 60000, &icon));
    EXPECT_EQ(message, "Error File");
    EXPECT_EQ(icon, BOX_ICON_ERROR);
    // The error box shows, and yet the size label holds the full size.
    EXPECT_EQ(Text(IDC_SIZE), "2147483656 Byte");
}

}  // namespace
