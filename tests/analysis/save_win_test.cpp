// The save routine's Windows side: the console-control handler a save
// installs, called in-process as the system would call it; the device names
// written straight into.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "image_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class SaveWin : public TempFolderTest {};

// Ctrl-C, Ctrl-Break and the console closing during a save: the handler
// removes the temporary and passes the event on (returns FALSE), so that the
// system's handler ends the process. After the save it does nothing.
TEST_F(SaveWin, TheConsoleControlHandlerRemovesTheTemporary)
{
    const Bytes earlier(40, 0xEE);
    const std::string target = MakeFile("out.bin", earlier);
    for (const DWORD event :
         {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_CLOSE_EVENT}}) {
        SCOPED_TRACE(event);
        OutputFile out;
        ASSERT_TRUE(OutputBegin(target.c_str(), OutputSource{nullptr, nullptr, true}, &out));
        ASSERT_TRUE(OutputWrite(&out, "partial", 7));
        EXPECT_EQ(FolderEntries(folder_).size(), 2u);  // the temporary stands beside OUT
        EXPECT_EQ(OutputConsoleControl(event), 0);
        // The handle goes as the process's end would close it; OutputAbandon
        // is kept from deleting the temporary itself.
        // The file layer keeps the HANDLE as an integer; it was a pointer before.
        CloseHandle(reinterpret_cast<HANDLE>(out.handle));  // NOLINT(performance-no-int-to-ptr)
        out.handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
        out.tempPath[0] = '\0';
        OutputAbandon(&out);
        EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(ReadFileBytes(target), earlier);
    }
    // Disarmed after a commit: the handler touches nothing.
    OutputFile out;
    ASSERT_TRUE(OutputBegin(target.c_str(), OutputSource{nullptr, nullptr, true}, &out));
    ASSERT_TRUE(OutputWrite(&out, "whole", 5));
    ASSERT_TRUE(OutputCommit(&out));
    EXPECT_EQ(OutputConsoleControl(CTRL_C_EVENT), 0);
    EXPECT_EQ(ReadFileBytes(target), (Bytes{'w', 'h', 'o', 'l', 'e'}));
}

// NUL (any case, any extension) and a \\.\ path are devices:
// written straight into, no temporary beside them, nothing created.
TEST_F(SaveWin, DeviceNamesAreWrittenStraightInto)
{
    fs::current_path(folder_);
    for (const char* name : {"NUL", "nul.svg", "\\\\.\\NUL"}) {
        SCOPED_TRACE(name);
        OutputFile out;
        ASSERT_TRUE(OutputBegin(name, OutputSource{nullptr, nullptr, true}, &out)) << out.error;
        EXPECT_TRUE(out.direct);
        EXPECT_EQ(OutputWrittenPath(out), nullptr);
        EXPECT_TRUE(OutputWrite(&out, "bytes", 5));
        EXPECT_TRUE(OutputCommit(&out));
        EXPECT_TRUE(FolderEntries(folder_).empty());
    }
    // A folder at OUT's name is refused, untouched.
    fs::create_directory(folder_ / "folder");
    OutputFile out;
    EXPECT_FALSE(OutputBegin(PathOf("folder").c_str(), OutputSource{nullptr, nullptr, true}, &out));
    EXPECT_EQ(out.error, OUTPUT_FOLDER);
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"folder"});
}

}  // namespace
