// The core's file layer with failures injected at the system calls: the test
// is linked with --wrap=read,copy_file_range,fsync,rename, so the core's calls come here and
// fail on demand, deterministically, at a chosen byte or step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "block_extract.h"
#include "block_stamp.h"
#include "board_catalogue.h"
#include "cli_run.h"
#include "image_comparison.h"
#include "image_file.h"
#include "inspection.h"
#include "sample_image.h"
#include "test_support.h"
#include "thread_start.h"
#include "word_search.h"

namespace fs = std::filesystem;

namespace {

long g_readBudget = -1;  // bytes read() may still deliver; -1: no failure
long g_bytesRead = 0;    // bytes read() delivered, failures injected or not
bool g_failFsync = false;
bool g_failRename = false;
// Run once, from inside read(), when g_bytesRead first reaches g_hookAt: a
// file changing under a reader at a chosen point.
std::function<void()> g_hook;
long g_hookAt = -1;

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

// The linker's --wrap binds exactly these names (__wrap_X, __real_X), so
// they cannot avoid the reserved spelling.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t length);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

ssize_t __wrap_read(int fd, void* buffer, size_t length)
{
    if (g_hook && g_hookAt >= 0 && g_bytesRead >= g_hookAt) {
        const std::function<void()> hook = g_hook;
        g_hook = nullptr;
        hook();
    }
    if (g_readBudget < 0) {
        const ssize_t n = __real_read(fd, buffer, length);
        g_bytesRead += n > 0 ? n : 0;
        return n;
    }
    if (g_readBudget == 0) {
        errno = EIO;
        return -1;
    }
    const size_t allowed =
        length < static_cast<size_t>(g_readBudget) ? length : static_cast<size_t>(g_readBudget);
    const ssize_t n = __real_read(fd, buffer, allowed);
    if (n > 0) {
        g_readBudget -= n;
        g_bytesRead += n;
    }
    return n;
}

// The kernel's copy reads the image too: the same budget holds for it. Apart
// from it, the kernel's copy alone can be made to fail after some bytes.
long g_kernelCopyLimit = -1;  // bytes the kernel may still copy; -1: no limit
int g_kernelCopyErrno = 0;
long g_kernelCopied = 0;

ssize_t __real_copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                               unsigned flags);

ssize_t __wrap_copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                               unsigned flags)
{
    if (g_hook && g_hookAt >= 0 && g_bytesRead >= g_hookAt) {
        const std::function<void()> hook = g_hook;
        g_hook = nullptr;
        hook();
    }
    if (g_readBudget == 0 || g_kernelCopyLimit == 0) {
        errno = g_readBudget == 0 ? EIO : g_kernelCopyErrno;
        return -1;
    }
    size_t allowed = g_readBudget < 0 || length < static_cast<size_t>(g_readBudget)
                         ? length
                         : static_cast<size_t>(g_readBudget);
    if (g_kernelCopyLimit > 0 && allowed > static_cast<size_t>(g_kernelCopyLimit)) {
        allowed = static_cast<size_t>(g_kernelCopyLimit);
    }
    const ssize_t n = __real_copy_file_range(in, inOffset, out, outOffset, allowed, flags);
    if (n > 0) {
        g_bytesRead += n;
        g_kernelCopied += n;
        if (g_kernelCopyLimit > 0) {
            g_kernelCopyLimit -= n;
        }
        if (g_readBudget > 0) {
            g_readBudget -= n;
        }
    }
    return n;
}

// The split pass reads each half by offset, on two threads: a read that
// starts inside a planted range fails with that range's code, whichever
// thread makes it. Set before the pass starts its thread, only read during it.
struct PreadFault {
    off_t from;
    off_t to;
    int error;  // 0: no fault
};
PreadFault g_preadFaults[2] = {};
std::atomic<long> g_preads{0};

ssize_t __real_pread64(int fd, void* buffer, size_t length, off_t offset);

ssize_t __wrap_pread64(int fd, void* buffer, size_t length, off_t offset)
{
    ++g_preads;
    for (const PreadFault& fault : g_preadFaults) {
        if (fault.error != 0 && offset >= fault.from && offset < fault.to) {
            errno = fault.error;
            return -1;
        }
    }
    return __real_pread64(fd, buffer, length, offset);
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
// NOLINTEND(bugprone-reserved-identifier)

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
    for (long budget :
         {0L, 0x103L, 0x104L, static_cast<long>(IMAGE_IO_BUFFER), static_cast<long>(late_ + 4)}) {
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

// The copy runs in the kernel where it can; wherever the kernel's copy fails
// or is not there, the buffered copy takes over from where it stopped.
TEST_F(IoFault, TheKernelsCopyHandsOverToTheBufferedOne)
{
    const uint32_t extent = static_cast<uint32_t>(IMAGE_IO_BUFFER * 3 + 0x123);
    const Bytes image = TwoHeaders(IMAGE_IO_BUFFER * 4, extent);
    const std::string path = MakeFile("image.bin", image);
    const Bytes block(image.begin() + 0x100, image.begin() + 0x100 + extent);
    const struct {
        const char* name;
        long limit;
        int error;
        long kernelCopied;  // -1: the whole block
    } cases[] = {
        {"KernelCopiesAll", -1, 0, -1},
        {"KernelCannotCopy", 0, ENOSYS, 0},
        {"KernelCopyCrossesDevices", 0, EXDEV, 0},
        {"KernelFailsMidway", static_cast<long>(IMAGE_IO_BUFFER + 7), EIO,
         static_cast<long>(IMAGE_IO_BUFFER + 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_kernelCopyLimit = c.limit;
        g_kernelCopyErrno = c.error;
        g_kernelCopied = 0;
        const ExtractResult r =
            ExtractBlockInto(folder_.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
        g_kernelCopyLimit = -1;
        EXPECT_EQ(r.status, EXTRACT_WRITTEN) << ExtractStatusText(r.status);
        EXPECT_EQ(r.bytesWritten, extent);
        EXPECT_EQ(g_kernelCopied, c.kernelCopied < 0 ? static_cast<long>(extent) : c.kernelCopied);
        EXPECT_EQ(ReadFileBytes(folder_ / "logo.bin"), block);
        EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"image.bin", "logo.bin"}));
    }
}

// An image cut short while it is read, in the middle of a piece: the search
// still takes the bytes that piece brought before the new end (it finds the
// late header); the save, a copy that must be of one state of the file, fails.
TEST_F(IoFault, AnImageCutMidPieceGivesItsBytesUpToTheNewEnd)
{
    const uint32_t extent = static_cast<uint32_t>(IMAGE_IO_BUFFER * 2);
    const Bytes image = TwoHeaders(IMAGE_IO_BUFFER * 3, extent);
    const size_t newEnd = late_ + 0x200;
    const std::string path = PathOf("image.bin");
    const struct {
        const char* name;
        std::function<void()> readAndCheck;
    } cases[] = {
        {"Search",
         [&] {
             const WordSearchResult r = FindBlockWord(path.c_str(), LOGO_ID);
             EXPECT_FALSE(r.readError);
             EXPECT_TRUE(r.found);
             EXPECT_EQ(r.offset, late_);
             EXPECT_EQ(r.matches, 2u);
         }},
        {"BufferedSave",
         [&] {
             // A save takes no state the file never had: it is not written.
             g_kernelCopyLimit = 0;  // the kernel cannot copy: every byte goes through the buffer
             g_kernelCopyErrno = EXDEV;
             const ExtractResult r =
                 ExtractBlockInto(folder_.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
             g_kernelCopyLimit = -1;
             EXPECT_EQ(r.status, EXTRACT_IMAGE_READ_FAILED) << ExtractStatusText(r.status);
             EXPECT_STREQ(r.reason, CoreErrorText(IMAGE_CHANGED));
             EXPECT_EQ(r.bytesWritten, 0u);
             EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"image.bin"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, image);
        g_bytesRead = 0;
        // After the first whole piece, before the next read.
        g_hookAt = static_cast<long>(IMAGE_IO_BUFFER);
        g_hook = [&] { fs::resize_file(path, newEnd); };
        c.readAndCheck();
        g_hook = nullptr;
        g_hookAt = -1;
    }
}

// An image that changes while it is copied, at a known point (the hook runs
// inside the read or the kernel's copy after the first piece): cut short,
// grown, rewritten in place, replaced by another file of the same size and
// time. Each save fails and names the change; OUT keeps its earlier bytes and
// no temporary remains: extract through the buffer and in the kernel, and
// normalize through the buffer (--swap16) and in the kernel (--skip).
TEST_F(IoFault, AnImageThatChangesDuringTheCopyIsNotSaved)
{
    const Bytes earlier(77, 0xEE);
    const timespec past[2] = {{978307200, 0}, {978307200, 0}};  // 2001: any write changes it
    const auto age = [&](const std::string& file) {
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
    };
    const std::string path = PathOf("image.bin");
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"CutShort", [&] { fs::resize_file(path, fs::file_size(path) - 1000); }},
        {"Grown", [&] { fs::resize_file(path, fs::file_size(path) + 1000); }},
        {"RewrittenInPlace",
         [&] {
             FILE* f = std::fopen(path.c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             std::fseek(f, static_cast<long>(fs::file_size(path) / 2), SEEK_SET);
             std::fputs("changed", f);
             std::fclose(f);
         }},
        {"ReplacedByAnother",
         [&] {
             const std::string other = PathOf("other.tmp");
             WriteFileBytes(other, Filler(static_cast<size_t>(fs::file_size(path)), 99));
             age(other);
             fs::rename(other, path);
         }},
    };
    const struct {
        const char* name;
        size_t size;      // of the image
        bool kernelCopy;  // the kernel may copy
        bool normalize;   // through the CLI's normalize, else ExtractBlockInto
        long hookAt;      // bytes read before the change
    } saves[] = {
        {"ExtractBuffered", IMAGE_IO_BUFFER * 3, false, false, static_cast<long>(IMAGE_IO_BUFFER)},
        {"ExtractInKernel", (size_t{4} << 20) + IMAGE_IO_BUFFER * 2, true, false, 4L << 20},
        {"NormalizeSwap16", IMAGE_IO_BUFFER * 3, false, true, static_cast<long>(IMAGE_IO_BUFFER)},
        {"NormalizeSkipInKernel", (size_t{4} << 20) + IMAGE_IO_BUFFER * 2, true, true,
         (4L << 20) - 4},
    };
    for (const auto& save : saves) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(save.name) + " " + change.name);
            const std::string out = PathOf("logo.bin");
            WriteFileBytes(path, TwoHeaders(save.size, static_cast<uint32_t>(save.size - 0x100)));
            age(path);
            WriteFileBytes(out, earlier);
            g_kernelCopyLimit = save.kernelCopy ? -1 : 0;
            g_kernelCopyErrno = EXDEV;
            g_bytesRead = 0;
            g_hookAt = save.hookAt;
            g_hook = change.change;
            if (save.normalize) {
                std::vector<std::string> args = {"korvanta-cli", "normalize", path, out};
                if (save.kernelCopy) {
                    args.insert(args.end(), {"--skip", "4"});
                } else {
                    args.emplace_back("--swap16");
                }
                std::string stdOut;
                std::string stdErr;
                std::vector<char*> argv;
                argv.reserve(args.size());
                for (std::string& a : args) {
                    argv.push_back(&a[0]);
                }
                const int code =
                    RunCli(static_cast<int>(argv.size()), argv.data(), &stdOut, &stdErr);
                EXPECT_EQ(code, CLI_EXIT_NOT_WRITTEN);
                EXPECT_EQ(stdOut, "");
                std::string expected = "korvanta-cli: " + path;
                expected.append(": reading the image failed: ")
                    .append(CoreErrorText(IMAGE_CHANGED));
                expected.append("; ").append(out).append(" not written\n");
                EXPECT_EQ(stdErr, expected);
            } else {
                const ExtractResult r =
                    ExtractBlockInto(folder_.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
                EXPECT_EQ(r.status, EXTRACT_IMAGE_READ_FAILED) << ExtractStatusText(r.status);
                EXPECT_STREQ(r.reason, CoreErrorText(IMAGE_CHANGED));
            }
            EXPECT_EQ(g_hook, nullptr);  // the change was made
            g_hook = nullptr;
            g_hookAt = -1;
            g_kernelCopyLimit = -1;
            EXPECT_EQ(ReadFileBytes(out), earlier);
            EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"image.bin", "logo.bin"}));
        }
    }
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

    // korvanta-cli with `args` (the program's name first), the image's reads
    // failing after `readBudget` bytes.
    int RunCliFailingAfter(long readBudget, std::vector<std::string> args, std::string* stdOut,
                           std::string* stdErr)
    {
        std::vector<char*> argv;
        argv.reserve(args.size());
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        Inject inject(readBudget, false, false);
        return RunCli(static_cast<int>(argv.size()), argv.data(), stdOut, stdErr);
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
    for (long budget :
         {0L, 1L, static_cast<long>(IMAGE_IO_BUFFER) + 5, cleanBytes_ - 64, cleanBytes_ - 1}) {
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
        std::string stdOut;
        std::string stdErr;
        const int code = RunCliFailingAfter(IMAGE_IO_BUFFER + 5, c.args, &stdOut, &stdErr);
        EXPECT_EQ(code, CLI_EXIT_REJECTED);
        EXPECT_EQ(stdErr, "korvanta-cli: " + path_ +
                              ": reading the image failed: " + std::strerror(EIO) + "\n");
        if (c.args.back() == "--json") {
            EXPECT_NE(stdOut.find("\"status\": \"read_error\""), std::string::npos) << stdOut;
        }
        EXPECT_TRUE(FolderEntries(folder_ / "out").empty());
    }

    // The inspection reads cleanly, the copy of a block then fails: that block
    // is not written, and nothing is left half-written.
    std::string stdOut;
    std::string stdErr;
    const int code = RunCliFailingAfter(cleanBytes_ + 100,
                                        {"korvanta-cli", "extract", path_, "maincodeC", "-o", out},
                                        &stdOut, &stdErr);
    EXPECT_EQ(code, CLI_EXIT_NOT_WRITTEN);
    EXPECT_NE(stdErr.find("maincodeC.bin: not written: reading the image " + path_ +
                          " failed: " + std::string(std::strerror(EIO))),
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
    const ExtractResult ok =
        ExtractBlockInto(folder_.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
    EXPECT_EQ(ok.status, EXTRACT_WRITTEN);
    EXPECT_EQ(ReadFileBytes(folder_ / "logo.bin"),
              Bytes(image.begin() + 0x100, image.begin() + 0x100 + extent));
}

// Two images read side by side, then blocks read again where they differ.
class ComparisonFault : public IoFault {
  protected:
    void SetUp() override
    {
        IoFault::SetUp();
        SampleOptions options = DefaultSampleOptions(BOARD_3329C);
        options.size = IMAGE_IO_BUFFER * 2;
        ASSERT_TRUE(BuildSampleImage(options, &a_));
        SampleBlock blocks[SAMPLE_MAX_BLOCKS];
        ASSERT_EQ(PlanSampleImage(options, blocks), 8);
        logoAt_ = blocks[4].offset;
        b_ = a_;
        b_[logoAt_ + 0x100] ^= 0xFF;
        pathA_ = MakeFile("a.bin", a_);
        pathB_ = MakeFile("b.bin", b_);
        copy_ = MakeFile("copy.bin", a_);
        g_bytesRead = 0;
        static ImageComparison clean;
        CompareImages(pathA_.c_str(), pathB_.c_str(), &clean);
        ASSERT_TRUE(clean.compared);
        ASSERT_FALSE(clean.identical);
        cleanBytes_ = g_bytesRead;
        passBytes_ = static_cast<long>(2 * a_.size());
        ASSERT_GT(cleanBytes_, passBytes_ + long{2} * 64 * 9)
            << "blocks are read again after the pass";
    }

    int RunDiff(const std::string& a, const std::string& b, std::string* out, std::string* err)
    {
        std::vector<std::string> args = {"korvanta-cli", "diff", a, b, "--json"};
        std::vector<char*> argv;
        argv.reserve(args.size());
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        return RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
    }

    Bytes a_;
    Bytes b_;
    uint64_t logoAt_ = 0;
    std::string pathA_;
    std::string pathB_;
    std::string copy_;
    long cleanBytes_ = 0;
    long passBytes_ = 0;
};

TEST_F(ComparisonFault, ReadErrorAnywhereIsTroubleNeverAnAnswer)
{
    // In the pass, in the header reads after it, in the blocks read again.
    for (long budget : {0L, static_cast<long>(IMAGE_IO_BUFFER) + 5, passBytes_ - 1,
                        passBytes_ + 100, cleanBytes_ - 1}) {
        SCOPED_TRACE(budget);
        static ImageComparison r;
        std::string out;
        std::string err;
        int code;
        {
            Inject inject(budget, false, false);
            CompareImages(pathA_.c_str(), pathB_.c_str(), &r);
            g_readBudget = budget;
            code = RunDiff(pathA_, pathB_, &out, &err);
        }
        EXPECT_FALSE(r.compared);
        EXPECT_FALSE(r.identical);
        EXPECT_EQ(r.blockCount, 0);
        EXPECT_TRUE(r.a.status == IMAGE_READ_ERROR || r.b.status == IMAGE_READ_ERROR);
        for (const ImageInspection* side : {&r.a, &r.b}) {
            if (side->status == IMAGE_READ_ERROR) {
                EXPECT_STREQ(side->reason, std::strerror(EIO));
            } else {
                EXPECT_EQ(side->status, IMAGE_ACCEPTED);
            }
        }
        EXPECT_EQ(code, CLI_EXIT_TROUBLE);
        EXPECT_NE(out.find("\"identical\": null, \"blocks\": []"), std::string::npos) << out;
        EXPECT_NE(err.find("reading the image failed: " + std::string(std::strerror(EIO))),
                  std::string::npos)
            << err;
    }
}

TEST_F(ComparisonFault, AnImageThatChangesBetweenReadsIsTrouble)
{
    namespace chrono = std::chrono;
    const struct {
        const char* name;
        std::string a, b;
        long at;
        std::function<void()> change;
        bool bChanges;
    } cases[] = {
        // Cut after the pass: the block read again comes up short.
        {"CutBeforeTheBlockIsReadAgain", pathA_, pathB_, passBytes_ + 1,
         [&] { fs::resize_file(pathB_, logoAt_ + 0x80); }, true},
        // Equal copies need no second read; rewritten after the pass, with a
        // new time, the copy is no longer the file that was read.
        {"CopyRewrittenAfterThePass", pathA_, copy_, passBytes_ + 1,
         [&] {
             WriteFileBytes(copy_, b_);
             fs::last_write_time(copy_, fs::last_write_time(copy_) + chrono::seconds(2));
         },
         true},
        // Removed after opening: still read through its open handle, and answered.
        {"CopyRemovedAfterOpening", pathA_, copy_, 1, [&] { fs::remove(copy_); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(copy_, a_);
        WriteFileBytes(pathB_, b_);
        static ImageComparison r;
        {
            g_bytesRead = 0;
            g_hookAt = c.at;
            g_hook = c.change;
            CompareImages(c.a.c_str(), c.b.c_str(), &r);
            g_hook = nullptr;
            g_hookAt = -1;
        }
        if (c.bChanges) {
            EXPECT_FALSE(r.compared);
            EXPECT_FALSE(r.identical);
            EXPECT_EQ(r.a.status, IMAGE_ACCEPTED);
            EXPECT_EQ(r.b.status, IMAGE_READ_ERROR);
            EXPECT_STREQ(r.b.reason, "The file changed while it was read");
        } else {
            EXPECT_TRUE(r.compared);
            EXPECT_TRUE(r.identical);
        }
    }
}

TEST_F(InspectionFault, HashingThatFailsOrFindsTheImageChangedIsAReadError)
{
    std::vector<std::string> args = {"korvanta-cli", "info", path_, "--hash", "--json"};
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    std::string cleanOut;
    std::string cleanErr;
    g_bytesRead = 0;
    ASSERT_EQ(RunCli(static_cast<int>(argv.size()), argv.data(), &cleanOut, &cleanErr),
              CLI_EXIT_OK);
    const long hashingBytes = g_bytesRead;
    ASSERT_GT(hashingBytes, cleanBytes_ + static_cast<long>(IMAGE_IO_BUFFER))
        << "the blocks are read again";
    const struct {
        const char* name;
        long budget;
        std::function<void()> change;
        std::string reason;
    } cases[] = {
        {"ReadFailsInTheFirstBlock", cleanBytes_ + 10, nullptr, std::strerror(EIO)},
        {"ReadFailsInTheLastBlock", hashingBytes - 10, nullptr, std::strerror(EIO)},
        {"CutWhileHashing", -1, [&] { fs::resize_file(path_, image_.size() / 2); },
         "The file changed while it was read"},
        // The same bytes written again: what was hashed may not be what is there.
        {"WrittenWhileHashing", -1,
         [&] {
             WriteFileBytes(path_, image_);
             fs::last_write_time(path_, fs::last_write_time(path_) + std::chrono::seconds(2));
         },
         "The file changed while it was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path_, image_);
        std::string out;
        std::string err;
        int code;
        {
            Inject inject(c.budget, false, false);
            g_bytesRead = 0;
            g_hookAt = cleanBytes_ + 10;
            g_hook = c.change;
            code = RunCli(static_cast<int>(argv.size()), argv.data(), &out, &err);
            g_hook = nullptr;
            g_hookAt = -1;
        }
        EXPECT_EQ(code, CLI_EXIT_REJECTED);
        EXPECT_EQ(
            out,
            "{\"image\": \"" + path_ + "\", \"size\": " + std::to_string(image_.size()) +
                ", \"status\": \"read_error\", \"board\": null, \"blocks\": [], \"hints\": []}\n");
        EXPECT_EQ(err, "korvanta-cli: " + path_ + ": reading the image failed: " + c.reason + "\n");
    }
}

// A large image's pass is split between two threads, each reading its half
// by offset: a read failing in either half, or in both, makes the inspection
// a read error with the system's reason (the first half's when both fail),
// never an answer from the half that was read.
class SplitPassFault : public IoFault {
  protected:
    void SetUp() override
    {
        IoFault::SetUp();
        SampleOptions options = DefaultSampleOptions(BOARD_3329C);
        options.size = PASS_SPLIT_MIN_BYTES + 4 * IMAGE_IO_BUFFER;
        ASSERT_TRUE(BuildSampleImage(options, &image_));
        path_ = MakeFile("large.bin", image_);
        split_ = static_cast<off_t>(PassSplitPoint(image_.size()));
    }
    void TearDown() override
    {
        for (PreadFault& fault : g_preadFaults) {
            fault = PreadFault{};
        }
        IoFault::TearDown();
    }

    Bytes image_;
    std::string path_;
    off_t split_ = 0;
};

TEST_F(SplitPassFault, AFailedReadInEitherHalfIsAReadErrorWithItsReason)
{
    if (UsableProcessors() < 2) {
        GTEST_SKIP() << "one processor: the pass is not split";
    }
    ImageInspection clean;
    g_preads = 0;
    InspectImage(path_.c_str(), &clean);
    ASSERT_EQ(clean.status, IMAGE_ACCEPTED);
    ASSERT_GT(g_preads.load(), 0) << "the pass was not split";

    const off_t size = static_cast<off_t>(image_.size());
    const off_t buf = static_cast<off_t>(IMAGE_IO_BUFFER);
    const struct {
        const char* name;
        PreadFault faults[2];
        int reason;
    } cases[] = {
        {"second half, its first piece", {{split_, split_ + 1, EBADMSG}, {}}, EBADMSG},
        {"second half, its last piece", {{size - buf, size, EIO}, {}}, EIO},
        {"first half, its last piece", {{split_ - buf, split_, ENXIO}, {}}, ENXIO},
        {"both halves: the first's reason", {{0, 1, EIO}, {split_, size, EBADMSG}}, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_preadFaults[0] = c.faults[0];
        g_preadFaults[1] = c.faults[1];
        ImageInspection r;
        InspectImage(path_.c_str(), &r);
        EXPECT_EQ(r.status, IMAGE_READ_ERROR);
        EXPECT_STREQ(r.reason, std::strerror(c.reason));
        EXPECT_EQ(r.board, nullptr);
        EXPECT_EQ(r.blockCount, 0);

        ImageFile file;
        ASSERT_TRUE(ImageOpen(path_.c_str(), &file));
        const BlockId ids[] = {BOOTLOADER_ID, MAINCODE_ID};
        WordSearchResult results[2];
        EXPECT_EQ(ScanImageWords(&file, ids, 2, results), IO_ERROR);
        EXPECT_EQ(file.error, c.reason);
        ImageClose(&file);
        for (const WordSearchResult& result : results) {
            EXPECT_TRUE(result.readError);
            EXPECT_FALSE(result.found);
            EXPECT_EQ(result.matches, 0u);
        }
    }
    for (PreadFault& fault : g_preadFaults) {
        fault = PreadFault{};
    }
    ImageInspection again;
    InspectImage(path_.c_str(), &again);
    EXPECT_EQ(again.status, IMAGE_ACCEPTED);
}

// The caller that asks for one thread gets the pass it always had: the
// planted faults of the split pass never meet it.
TEST_F(SplitPassFault, OneThreadAskedForReadsInOrder)
{
    g_preads = 0;
    g_preadFaults[0] = PreadFault{0, static_cast<off_t>(image_.size()), EIO};
    ImageInspection r;
    InspectImage(path_.c_str(), &r, HINTS_WANTED, PASS_ONE_THREAD);
    EXPECT_EQ(r.status, IMAGE_ACCEPTED);
    EXPECT_EQ(g_preads.load(), 0);
}

}  // namespace
