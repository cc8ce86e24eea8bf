// normalize on a full disk, and what the hints cost in reads: the test is
// linked with --wrap=read,write,copy_file_range,fsync so that writes fail
// with ENOSPC after a chosen number of bytes and every byte read is counted.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "exit_codes.h"
#include "image_file.h"
#include "inspection.h"
#include "sample_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

long g_writeBudget = -1;  // bytes write() and the kernel's copy may still store; -1: no limit
bool g_fsyncFull = false;
std::atomic<long> g_bytesRead{0};  // by either thread of a split pass
long g_readFailsAt = -1;           // read() fails with EIO once this many bytes are read; -1: never
// The signal raised from inside write() or the kernel's copy once this many
// bytes are stored: a signal during a save at a known point; -1: never.
long g_signalAt = -1;
int g_signal = 0;
long g_bytesStored = 0;

void SignalWhenDue(ssize_t stored)
{
    g_bytesStored += stored > 0 ? stored : 0;
    if (g_signalAt >= 0 && g_bytesStored >= g_signalAt) {
        g_signalAt = -1;
        raise(g_signal);
    }
}

// Arms the full disk for one scope; disarms it however the scope ends.
struct FullDisk {
    FullDisk(long budget, bool fsync)
    {
        g_writeBudget = budget;
        g_fsyncFull = fsync;
    }
    ~FullDisk()
    {
        g_writeBudget = -1;
        g_fsyncFull = false;
    }
};

// How many of `length` bytes the disk still takes; 0 sets ENOSPC.
size_t Room(size_t length)
{
    if (g_writeBudget < 0) {
        return length;
    }
    if (g_writeBudget == 0) {
        errno = ENOSPC;
        return 0;
    }
    return length < static_cast<size_t>(g_writeBudget) ? length
                                                       : static_cast<size_t>(g_writeBudget);
}

}  // namespace

// The linker's --wrap binds exactly these names (__wrap_X, __real_X).
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t length);
ssize_t __real_pread64(int fd, void* buffer, size_t length, off_t offset);
ssize_t __real_write(int fd, const void* buffer, size_t length);
ssize_t __real_copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                               unsigned flags);
int __real_fsync(int fd);

ssize_t __wrap_read(int fd, void* buffer, size_t length)
{
    if (g_readFailsAt >= 0 && g_bytesRead >= g_readFailsAt) {
        errno = EIO;
        return -1;
    }
    const ssize_t n = __real_read(fd, buffer, length);
    g_bytesRead += n > 0 ? n : 0;
    return n;
}

ssize_t __wrap_pread64(int fd, void* buffer, size_t length, off_t offset)
{
    if (g_readFailsAt >= 0 && g_bytesRead >= g_readFailsAt) {
        errno = EIO;
        return -1;
    }
    const ssize_t n = __real_pread64(fd, buffer, length, offset);
    g_bytesRead += n > 0 ? n : 0;
    return n;
}

ssize_t __wrap_write(int fd, const void* buffer, size_t length)
{
    const size_t room = Room(length);
    if (room == 0 && length > 0) {
        return -1;
    }
    const ssize_t n = __real_write(fd, buffer, room);
    if (n > 0 && g_writeBudget > 0) {
        g_writeBudget -= n;
    }
    SignalWhenDue(n);
    return n;
}

ssize_t __wrap_copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                               unsigned flags)
{
    const size_t room = Room(length);
    if (room == 0 && length > 0) {
        return -1;
    }
    const ssize_t n = __real_copy_file_range(in, inOffset, out, outOffset, room, flags);
    if (n > 0) {
        g_bytesRead += n;
        if (g_writeBudget > 0) {
            g_writeBudget -= n;
        }
    }
    SignalWhenDue(n);
    return n;
}

int __wrap_fsync(int fd)
{
    if (g_fsyncFull) {
        errno = ENOSPC;
        return -1;
    }
    return __real_fsync(fd);
}
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

Bytes Swab(Bytes b)
{
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        std::swap(b[i], b[i + 1]);
    }
    return b;
}

Bytes Good()
{
    SampleOptions options = DefaultSampleOptions(BOARD_3329C);
    options.size = uint64_t{256} * 1024;  // several read pieces
    Bytes image;
    EXPECT_TRUE(BuildSampleImage(options, &image));
    return image;
}

int Cli(std::vector<std::string> args, std::string* out, std::string* err)
{
    args.insert(args.begin(), "korvanta-cli");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    return RunCli(static_cast<int>(args.size()), argv.data(), out, err);
}

class NormalizeFault : public TempFolderTest {};

// A disk that fills up at the first byte, in the middle, or at the flush:
// exit 3 with the system's reason, no OUT (or the earlier one as it was) and
// no temporary left beside it.
TEST_F(NormalizeFault, FullDiskLeavesNoOutAndNoTemporary)
{
    const Bytes good = Good();
    Bytes shifted(good.size() + 2, 0x12);  // two bytes in front
    std::copy(good.begin(), good.end(), shifted.begin() + 2);
    const std::string swapped = MakeFile("swapped.bin", Swab(good));
    const std::string inFront = MakeFile("shifted.bin", shifted);
    const std::string target = PathOf("out.bin");
    const Bytes earlier(333, 0xEE);
    const struct {
        const char* name;
        long budget;
        bool fsync;
    } disks[] = {
        {"FullAtOnce", 0, false},
        {"FullMidWay", 100000, false},
        {"FullAtTheFlush", -1, true},
    };
    for (const std::string& image : {swapped, inFront}) {
        for (const auto& d : disks) {
            for (const bool hadOut : {false, true}) {
                SCOPED_TRACE(image + " " + d.name + (hadOut ? " over an earlier OUT" : ""));
                std::vector<std::string> entries = {"shifted.bin", "swapped.bin"};
                if (hadOut) {
                    WriteFileBytes(target, earlier);
                    entries.insert(entries.begin(), "out.bin");
                } else {
                    fs::remove(target);
                }
                std::string out;
                std::string err;
                int code;
                {
                    FullDisk full(d.budget, d.fsync);
                    code = Cli({"normalize", image, target}, &out, &err);
                }
                EXPECT_EQ(code, CLI_EXIT_NOT_WRITTEN);
                EXPECT_EQ(out, "");
                EXPECT_EQ(err, "korvanta-cli: " + target +
                                   ": not written: the output file could not be written: " +
                                   std::strerror(ENOSPC) + "\n");
                EXPECT_EQ(FolderEntries(folder_), entries);
                if (hadOut) {
                    EXPECT_EQ(ReadFileBytes(target), earlier);
                }
            }
        }
    }
    // The same with room on the disk: written and accepted.
    std::string out;
    std::string err;
    EXPECT_EQ(Cli({"normalize", swapped, target}, &out, &err), CLI_EXIT_OK) << err;
    EXPECT_EQ(ReadFileBytes(target), good);
}

// SIGINT, SIGTERM and SIGHUP in the middle of a save, raised from inside the
// write or the kernel's copy: the process ends by that signal (the shell's
// 130, 143, 129), the temporary is gone and OUT is as it was. A SIGHUP that
// was ignored (nohup) stays ignored: the save completes.
TEST_F(NormalizeFault, ASignalDuringTheSaveRemovesTheTemporary)
{
    const Bytes good = Good();
    const std::string swapped = MakeFile("swapped.bin", Swab(good));
    const std::string image = MakeFile("good.bin", good);
    fs::create_directory(folder_ / "blocks");
    const std::string target = PathOf("out.bin");
    const Bytes earlier(333, 0xEE);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* folder;  // where the temporary would stand
    } saves[] = {
        {"NormalizeThroughTheBuffer", {"normalize", swapped, target, "--swap16"}, ""},
        {"NormalizeInTheKernel", {"normalize", image, target, "--skip", "4"}, ""},
        {"ExtractInTheKernel", {"extract", image, "--all", "-o", PathOf("blocks")}, "blocks"},
    };
    for (const auto& save : saves) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            for (const bool hadOut : {false, true}) {
                SCOPED_TRACE(std::string(save.name) + " " + strsignal(sig) +
                             (hadOut ? " over an earlier OUT" : ""));
                if (hadOut) {
                    WriteFileBytes(target, earlier);
                } else {
                    fs::remove(target);
                }
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    g_bytesStored = 0;
                    g_signal = sig;
                    g_signalAt = 100000;  // inside the first block or the image
                    std::string out;
                    std::string err;
                    Cli(save.args, &out, &err);
                    _exit(99);  // not reached: the signal ends the process
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFSIGNALED(status)) << status;
                EXPECT_EQ(WTERMSIG(status), sig);
                // Blocks saved before the signal stay; no temporary does.
                for (const std::string& entry : FolderEntries(folder_ / save.folder)) {
                    EXPECT_NE(entry[0], '.') << entry;
                }
                if (hadOut) {
                    EXPECT_EQ(ReadFileBytes(target), earlier);
                } else {
                    EXPECT_FALSE(fs::exists(target));
                }
            }
        }
    }
    // SIGHUP ignored before the save: it neither ends the save nor is let through.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        g_bytesStored = 0;
        g_signal = SIGHUP;
        g_signalAt = 100000;
        std::string out;
        std::string err;
        const int code = Cli({"normalize", swapped, target, "--swap16"}, &out, &err);
        _exit(code == CLI_EXIT_OK && signal(SIGHUP, SIG_DFL) == SIG_IGN ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFileBytes(target), good);
}

// Images of eight read pieces: accepted, rejected for want of a bootloader
// word (the hints gathered in the inspection's own read), and rejected with
// the word at its first byte (an unknown variant: the hints read again from
// the piece that holds the word, here the first); and one rejected for want
// of the word, large enough for the pass to split between two threads.
struct ReadCase {
    const char* name;
    Bytes image;
    InspectionStatus status;
    int hints;
    bool readAgain;
};

std::vector<ReadCase> ReadCases()
{
    SampleOptions options = DefaultSampleOptions(BOARD_3329C);
    options.size = uint64_t{8} * IMAGE_IO_BUFFER;
    Bytes good;
    EXPECT_TRUE(BuildSampleImage(options, &good));
    options.variantByte = 'b';
    Bytes oddVariant;
    EXPECT_TRUE(BuildSampleImage(options, &oddVariant));
    options.variantByte = DefaultSampleOptions(BOARD_3329C).variantByte;
    options.size = PASS_SPLIT_MIN_BYTES + 2 * IMAGE_IO_BUFFER;
    Bytes large;
    EXPECT_TRUE(BuildSampleImage(options, &large));
    Bytes random(good.size());
    uint32_t x = 2463534242u;
    for (uint8_t& byte : random) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x);
    }
    return {
        {"Accepted", good, IMAGE_ACCEPTED, 0, false},
        {"Swapped", Swab(good), IMAGE_NO_BOOTLOADER, 1, false},
        {"Random", random, IMAGE_NO_BOOTLOADER, 0, false},
        {"UnknownVariant", oddVariant, IMAGE_UNRECOGNISED_VARIANT, 1, true},
        // Its pass split between two threads, each gathering the hints of its half.
        {"SwappedLarge", Swab(large), IMAGE_NO_BOOTLOADER, 1, false},
    };
}

// An image is read once, its headers aside, unless it is rejected after its
// bootloader word showed: then the hints read the rest again, from the
// piece that holds the word.
TEST_F(NormalizeFault, ARejectedImageIsReadAgainOnlyAfterItsBootloaderWord)
{
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFile("image.bin", c.image);
        ImageInspection inspection;
        g_bytesRead = 0;
        InspectImage(path.c_str(), &inspection);
        EXPECT_EQ(inspection.status, c.status) << InspectionStatusText(inspection.status);
        EXPECT_EQ(inspection.hints.count, c.hints);
        const long size = static_cast<long>(c.image.size());
        const long headers = static_cast<long>(CATALOGUE_MAX) * static_cast<long>(BLOCK_HEADER_LEN);
        const long again = c.readAgain ? size : 0;
        EXPECT_GE(g_bytesRead, size + again);
        EXPECT_LE(g_bytesRead, size + again + 2 * headers);
        // Without the hints, never more than once.
        g_bytesRead = 0;
        InspectImage(path.c_str(), &inspection, HINTS_NOT_WANTED);
        EXPECT_LE(g_bytesRead, size + headers);
    }
}

// A read fails while the hints are gathered (in the inspection's read) or in
// their own read of the rest: the inspection is a read error with the
// system's reason, and no hint is told from part of an image.
TEST_F(NormalizeFault, AFailedReadForTheHintsIsAReadError)
{
    for (const ReadCase& c : ReadCases()) {
        if (c.hints == 0) {
            continue;
        }
        const long size = static_cast<long>(c.image.size());
        const std::string path = MakeFile("image.bin", c.image);
        for (const long failsAt : {size / 2, size + size / 2}) {
            if (failsAt > size && !c.readAgain) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + ", failing at " + std::to_string(failsAt));
            ImageInspection inspection;
            g_bytesRead = 0;
            g_readFailsAt = failsAt;
            InspectImage(path.c_str(), &inspection);
            g_readFailsAt = -1;
            EXPECT_EQ(inspection.status, IMAGE_READ_ERROR);
            EXPECT_STREQ(inspection.reason, std::strerror(EIO));
            EXPECT_EQ(inspection.hints.count, 0);
        }
        // Without the failure the same image has its hint.
        ImageInspection inspection;
        InspectImage(path.c_str(), &inspection);
        EXPECT_EQ(inspection.status, c.status);
        EXPECT_EQ(inspection.hints.count, c.hints);
    }
}

}  // namespace
