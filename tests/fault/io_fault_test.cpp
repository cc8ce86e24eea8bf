// The core's file layer with failures injected at the system calls: the test
// is linked with --wrap=read,fsync,rename, so the core's calls come here and
// fail on demand, deterministically, at a chosen byte or step.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "block_extract.h"
#include "block_stamp.h"
#include "board_catalogue.h"
#include "cli_run.h"
#include "image_file.h"
#include "image_inspection.h"
#include "sample_image.h"
#include "test_support.h"
#include "word_search.h"

namespace fs = std::filesystem;

namespace {

long g_readBudget = -1;  // bytes read() may still deliver; -1: no failure
long g_bytesRead = 0;    // bytes read() delivered, failures injected or not
bool g_failFsync = false;
bool g_failRename = false;

// Arms the failures for one scope; disarms them however the scope ends.
struct Inject {
    Inject(long readBudget, bool fsync, bool rename)
    {
        g_readBudget = readBudget;
        g_failFsync = fsync;
        g_failRename = rename;
    }
    ~Inject()
    {
        g_readBudget = -1;
        g_failFsync = false;
        g_failRename = false;
    }
};

}  // namespace

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t length);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

ssize_t __wrap_read(int fd, void* buffer, size_t length)
{
    if (g_readBudget < 0) {
        const ssize_t n = __real_read(fd, buffer, length);
        g_bytesRead += n > 0 ? n : 0;
        return n;
    }
    if (g_readBudget == 0) {
        errno = EIO;
        return -1;
    }
    const size_t allowed = length < static_cast<size_t>(g_readBudget) ? length
                                                                       : static_cast<size_t>(g_readBudget);
    const ssize_t n = __real_read(fd, buffer, allowed);
    if (n > 0) {
        g_readBudget -= n;
        g_bytesRead += n;
    }
    return n;
}

int __wrap_fsync(int fd)
{
    if (g_failFsync) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to)
{
    if (g_failRename) {
        errno = EXDEV;
        return -1;
    }
    return __real_rename(from, to);
}
}

namespace {

constexpr uint32_t LOGO_ID = 0x02FD0100u;

class IoFault : public TempFolderTest {
protected:
    // Two copies of a header: at 0x100 and past the first read buffer.
    Bytes TwoHeaders(size_t size, uint32_t extent)
    {
        Bytes image = Filler(size, 21);
        const Bytes header = BlockHeader(LOGO_ID, extent, 0, "V1", "D1");
        std::copy(header.begin(), header.end(), image.begin() + 0x100);
        std::copy(header.begin(), header.end(), image.begin() + static_cast<std::ptrdiff_t>(late_));
        return image;
    }
    const size_t late_ = IMAGE_IO_BUFFER + 0x400;
};

TEST_F(IoFault, ReadErrorLeavesTheSearchWithoutAnAnswer)
{
    const std::string path = MakeFile("image.bin", TwoHeaders(IMAGE_IO_BUFFER * 2, 0x80));
    ASSERT_EQ(FindBlockWord(path.c_str(), LOGO_ID).offset, late_);

    // Whether the failure comes before, between or after the matches, the
    // search reports the failure and finds nothing, never a partial answer.
    for (long budget : {0L, 0x103L, 0x104L, static_cast<long>(IMAGE_IO_BUFFER),
                        static_cast<long>(late_ + 4)}) {
        SCOPED_TRACE(budget);
        WordSearchResult r;
        {
            Inject inject(budget, false, false);
            r = FindBlockWord(path.c_str(), LOGO_ID);
        }
        EXPECT_TRUE(r.opened);
        EXPECT_TRUE(r.readError);
        EXPECT_EQ(r.size, IMAGE_IO_BUFFER * 2);
        EXPECT_FALSE(r.found);
        EXPECT_EQ(r.offset, 0u);
        EXPECT_EQ(r.matches, 0u);
    }
    const WordSearchResult whole = FindBlockWord(path.c_str(), LOGO_ID);
    EXPECT_FALSE(whole.readError);
    EXPECT_EQ(whole.matches, 2u);
}

TEST_F(IoFault, ReadErrorInAHeaderIsReportedAsOne)
{
    const std::string path = MakeFile("image.bin", TwoHeaders(IMAGE_IO_BUFFER * 2, 0x80));
    Inject inject(10, false, false);  // the header read fails after 10 bytes
    EXPECT_EQ(ReadBlockExtent(path.c_str(), 0x100).status, EXTENT_READ_ERROR);
    g_readBudget = 10;
    EXPECT_EQ(IdentifyBoard(path.c_str(), 0x100), IDENTIFY_READ_ERROR);
    g_readBudget = 40;
    const BlockStamp s = ReadBlockStamp(path.c_str(), 0x100);
    EXPECT_TRUE(s.opened);
    EXPECT_TRUE(s.readError);
    EXPECT_STREQ(s.version, "");  // nothing half-read is shown
    EXPECT_STREQ(s.date, "");
}

// A whole image, and the bytes a clean inspection of it reads.
class InspectionFault : public IoFault {
protected:
    void SetUp() override
    {
        IoFault::SetUp();
        SampleOptions options = DefaultSampleOptions(BOARD_3329C);
        options.size = IMAGE_IO_BUFFER * 2;
        ASSERT_TRUE(BuildSampleImage(options, &image_));
        path_ = MakeFile("image.bin", image_);
        g_bytesRead = 0;
        ImageInspection clean;
        InspectImage(path_.c_str(), &clean);
        ASSERT_EQ(clean.status, IMAGE_ACCEPTED);
        cleanBytes_ = g_bytesRead;
    }

    Bytes image_;
    std::string path_;
    long cleanBytes_ = 0;
};

TEST_F(InspectionFault, ReadErrorAnywhereIsItsOwnOutcomeWithTheSystemsReason)
{
    ASSERT_GT(cleanBytes_, static_cast<long>(IMAGE_IO_BUFFER));
    // In the first buffer, the second, the last bytes of the pass or the
    // header reads after it.
    for (long budget : {0L, 1L, static_cast<long>(IMAGE_IO_BUFFER) + 5, cleanBytes_ - 64,
                        cleanBytes_ - 1}) {
        SCOPED_TRACE(budget);
        ImageInspection r;
        {
            Inject inject(budget, false, false);
            InspectImage(path_.c_str(), &r);
        }
        EXPECT_EQ(r.status, IMAGE_READ_ERROR);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(r.size, image_.size());
        EXPECT_STREQ(r.reason, std::strerror(EIO));
        EXPECT_EQ(r.board, nullptr);
        EXPECT_EQ(r.blockCount, 0);
    }
    ImageInspection whole;
    {
        Inject inject(cleanBytes_, false, false);
        InspectImage(path_.c_str(), &whole);
    }
    EXPECT_EQ(whole.status, IMAGE_ACCEPTED);
    EXPECT_STREQ(whole.reason, "");
}

TEST_F(InspectionFault, TheCliSaysReadErrorAndWritesNothing)
{
    fs::create_directory(folder_ / "out");
    const std::string out = PathOf("out");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } commands[] = {
        {"InfoJson", {"korvanta-cli", "info", path_, "--json"}},
        {"InfoText", {"korvanta-cli", "info", path_}},
        {"ExtractAll", {"korvanta-cli", "extract", path_, "--all", "-o", out}},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        std::string stdOut;
        std::string stdErr;
        int code;
        {
            Inject inject(IMAGE_IO_BUFFER + 5, false, false);
            code = RunCli(static_cast<int>(argv.size()), argv.data(), &stdOut, &stdErr);
        }
        EXPECT_EQ(code, CLI_EXIT_REJECTED);
        EXPECT_EQ(stdErr, "korvanta-cli: " + path_ + ": reading the image failed: " +
                              std::strerror(EIO) + "\n");
        if (c.args.back() == "--json") {
            EXPECT_NE(stdOut.find("\"status\": \"read_error\""), std::string::npos) << stdOut;
        }
        EXPECT_TRUE(FolderEntries(folder_ / "out").empty());
    }

    // The inspection reads cleanly, the copy of a block then fails: that block
    // is not written, and nothing is left half-written.
    std::vector<std::string> args = {"korvanta-cli", "extract", path_, "maincodeC", "-o", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    std::string stdOut;
    std::string stdErr;
    int code;
    {
        Inject inject(cleanBytes_ + 100, false, false);
        code = RunCli(static_cast<int>(argv.size()), argv.data(), &stdOut, &stdErr);
    }
    EXPECT_EQ(code, CLI_EXIT_NOT_WRITTEN);
    EXPECT_NE(stdErr.find("maincodeC.bin: not written: reading the image failed: " +
                          std::string(std::strerror(EIO))),
              std::string::npos)
        << stdErr;
    EXPECT_TRUE(FolderEntries(folder_ / "out").empty());
}

// Each failure of the save's steps: the copy's reads, the flush, the rename.
TEST_F(IoFault, FailedSaveStepsLeaveTheEarlierFileAndNoTemporary)
{
    const uint32_t extent = static_cast<uint32_t>(IMAGE_IO_BUFFER + 0x1000);
    const Bytes image = TwoHeaders(IMAGE_IO_BUFFER * 2, extent);
    const std::string path = MakeFile("image.bin", image);
    const Bytes earlier(777, 0xEE);

    const struct {
        const char* name;
        long readBudget;
        bool fsync;
        bool rename;
        ExtractStatus status;
    } cases[] = {
        {"ReadFailsInTheFirstBuffer", 64 + 100, false, false, EXTRACT_IMAGE_READ_FAILED},
        {"ReadFailsInTheSecondBuffer", 64 + static_cast<long>(IMAGE_IO_BUFFER) + 1, false, false,
         EXTRACT_IMAGE_READ_FAILED},
        {"FlushFails", -1, true, false, EXTRACT_OUTPUT_NOT_WRITTEN},
        {"RenameFails", -1, false, true, EXTRACT_OUTPUT_NOT_WRITTEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(folder_ / "logo.bin", earlier);
        ExtractResult r;
        {
            Inject inject(c.readBudget, c.fsync, c.rename);
            r = ExtractBlockInto(folder_.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
        }
        EXPECT_EQ(r.status, c.status) << ExtractStatusText(r.status);
        EXPECT_EQ(r.bytesWritten, 0u);
        EXPECT_STREQ(r.reportedName, "logo.bin");
        EXPECT_EQ(ReadFileBytes(folder_ / "logo.bin"), earlier);
        EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"image.bin", "logo.bin"}));
        EXPECT_EQ(ReadFileBytes(path), image);
    }
    // Nothing injected: the same save succeeds.
    const ExtractResult ok = ExtractBlockInto(folder_.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
    EXPECT_EQ(ok.status, EXTRACT_WRITTEN);
    EXPECT_EQ(ReadFileBytes(folder_ / "logo.bin"),
              Bytes(image.begin() + 0x100, image.begin() + 0x100 + extent));
}

}  // namespace
