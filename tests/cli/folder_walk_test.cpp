// scan's walk and its argument reading, in-process: what a black-box run
// cannot time, such as a file removed between the walk and the read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_options.h"
#include "cli_run.h"
#include "console_output.h"
#include "folder_walk.h"
#include "inspection.h"

namespace {

// Each test gets a fresh folder under /tmp from mkdtemp, which TearDown deletes with rm -rf.
class FolderWalkTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path.
        char pattern[] = "/tmp/korvanta-walk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }

    void TearDown() override
    {
        // The path is wrapped in single quotes for the shell.
        const std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Creates any missing parent folders under root_, then writes the 12 bytes "not an image". A
    // mkdir on a folder that already exists simply fails and is ignored.
    std::string Put(const std::string& name)
    {
        std::string path = root_ + "/" + name;
        // The search starts after root_ and its slash, so root_ itself is never passed to mkdir.
        for (size_t slash = path.find('/', root_.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            mkdir(path.substr(0, slash).c_str(), 0755);
        }
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file) {
            std::fputs("not an image", file);
            std::fclose(file);
        }
        return path;
    }

    std::string root_;
};

// Collects the path of every entry WalkNext gives, until it returns false.
std::vector<std::string> Walked(const std::string& path)
{
    FolderWalk walk;
    WalkBegin(&walk, path.c_str());
    std::vector<std::string> paths;
    WalkEntry entry;
    while (WalkNext(&walk, &entry)) {
        paths.push_back(entry.path);
    }
    return paths;
}

// Byte order puts 'B' (0x42) before '_' (0x5F) before 'a' (0x61), "a" before "a-b" ('-' 0x2D)
// before "a.b" ('.' 0x2E), and the UTF-8 é (0xC3 first) last. Folder a is not an entry itself: its
// files appear where "a" sorts.
TEST_F(FolderWalkTest, EntriesComeInByteOrderOfNamesWithSubfoldersWhereTheirNamesSort)
{
    for (const char* name : {"b", "a-b", "a/y", "a/x/1", "B", "\xC3\xA9", "a.b", "_"}) {
        Put(name);
    }
    const std::string r = root_ + "/";
    const std::vector<std::string> expected = {r + "B",   r + "_",   r + "a/x/1", r + "a/y",
                                               r + "a-b", r + "a.b", r + "b",     r + "\xC3\xA9"};
    EXPECT_EQ(Walked(root_), expected);
    EXPECT_EQ(Walked(r), expected) << "a separator at the end is not doubled";
}

// b.bin is removed after the first WalkNext. It is still given as a WALK_FILE because it was
// already listed, and inspecting it reports IMAGE_NOT_OPENED.
TEST_F(FolderWalkTest, AFileRemovedAfterItsFolderWasListedIsStillGivenAndReadingItFails)
{
    const std::string first = Put("a.bin");
    const std::string second = Put("b.bin");
    FolderWalk walk;
    WalkBegin(&walk, root_.c_str());
    WalkEntry entry;
    ASSERT_TRUE(WalkNext(&walk, &entry));
    EXPECT_EQ(entry.path, first);
    ASSERT_EQ(unlink(second.c_str()), 0);
    ASSERT_TRUE(WalkNext(&walk, &entry));
    EXPECT_EQ(entry.kind, WALK_FILE);
    EXPECT_EQ(entry.path, second);
    ImageInspection inspection;
    InspectImage(entry.path.c_str(), &inspection);
    EXPECT_EQ(inspection.status, IMAGE_NOT_OPENED);
    EXPECT_FALSE(WalkNext(&walk, &entry));
}

// A folder and a missing path in one scan with 3 jobs. The output keeps operand order: the
// folder's file first (12 matches the bytes Put writes), then a not_opened line for the missing
// path. The error names that path, and the run ends with CLI_EXIT_NOT_READ.
TEST_F(FolderWalkTest, ScanWithoutASinkCollectsItsOutputAndNamesTheVanishedPath)
{
    Put("a.bin");
    const std::string missing = root_ + "/gone.bin";
    std::vector<std::string> args = {"korvanta-cli", "scan", "--all", root_, "-j", "3", missing};
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    std::string out;
    std::string err;
    const int code = RunCli(static_cast<int>(argv.size()), argv.data(), &out, &err);
    EXPECT_EQ(code, CLI_EXIT_NOT_READ);
    EXPECT_EQ(out, "no_bootloader\t12\t-\t-\t" + root_ + "/a.bin\n" + "not_opened\t-\t-\t-\t" +
                       missing + "\n");
    EXPECT_NE(err.find("korvanta-cli: " + missing + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("unreadable: 1\n"), std::string::npos) << err;
}

// Swaps a folder for a link to another, as an attacker racing the walk does.
struct Swap {
    // Swapped when the walk is about to open it.
    std::string folder;  // swapped when the walk is about to open it
    std::string target;  // what the link points to
    bool done;
};

// The beforeOpen hook: on the first call for the chosen folder, it moves the folder to ".moved"
// and puts a symlink at its name. done limits this to a single swap.
void SwapForLink(void* context, const std::string& path)
{
    Swap* swap = static_cast<Swap*>(context);
    if (path != swap->folder || swap->done) {
        return;
    }
    swap->done = true;
    ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(swap->target.c_str(), path.c_str()), 0);
}

// Links to a folder, absolute or relative, are given as WALK_FOLDER_LINK and not entered, so
// neither inside.bin nor secret.bin appears. A link to a file in the folder's place is given as
// WALK_FAILED.
TEST_F(FolderWalkTest, AFolderSwappedForALinkAfterTheListingIsALinkAndNotEntered)
{
    Put("tree/a/inside.bin");
    Put("tree/b.bin");
    const std::string secret = Put("outside/secret.bin");
    const std::string tree = root_ + "/tree";
    const struct {
        std::string target;
        WalkKind kind;  // what the swapped name is given as
    } cases[] = {
        {root_ + "/outside", WALK_FOLDER_LINK},
        {"../outside", WALK_FOLDER_LINK},
        {secret, WALK_FAILED},  // a link to a file where a folder was: not listed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Swap swap{tree + "/a", c.target, false};
        FolderWalk walk;
        walk.beforeOpen = SwapForLink;
        walk.hookContext = &swap;
        WalkBegin(&walk, tree.c_str());
        std::vector<std::pair<WalkKind, std::string>> entries;
        WalkEntry entry;
        while (WalkNext(&walk, &entry)) {
            entries.emplace_back(entry.kind, entry.path);
        }
        EXPECT_TRUE(swap.done);
        const std::vector<std::pair<WalkKind, std::string>> expected = {
            {c.kind, tree + "/a"}, {WALK_FILE, tree + "/b.bin"}};
        EXPECT_EQ(entries, expected);
        // Removes the link and moves the folder back, so each case starts from the same tree.
        ASSERT_EQ(unlink((tree + "/a").c_str()), 0);
        ASSERT_EQ(rename((tree + "/a.moved").c_str(), (tree + "/a").c_str()), 0);
    }
}

TEST_F(FolderWalkTest, TheCountHoldsOnlyTheFoldersItIsInWhateverTheTreesShape)
{
    // Deep: 120 folders one in another, a file in each.
    std::string deep = "deep";
    // 120 nested d folders under deep, with a file f in each.
    for (int level = 0; level < 120; ++level) {
        deep += "/d";
        Put(deep + "/f");
    }
    // Wide: 3000 files in one folder.
    for (int n = 0; n < 3000; ++n) {
        Put("wide/" + std::to_string(n));
    }
    // deep/link points to a folder and is not followed; deep/file-link points to a file and adds
    // the 121st file.
    ASSERT_EQ(symlink((root_ + "/wide").c_str(), (root_ + "/deep/link").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/wide/0").c_str(), (root_ + "/deep/file-link").c_str()), 0);
    const uint64_t size = 12;  // what Put writes
    const struct {
        std::string path;
        TreeCount count;
    } cases[] = {
        {root_ + "/deep", {121, 121 * size, 121}},  // the link to a file counts, not to a folder
        {root_ + "/wide", {3000, 3000 * size, 1}},
        {root_ + "/wide/7", {1, size, 0}},
    };
    for (const auto& c : cases) {
        for (const bool sizes : {false, true}) {
            SCOPED_TRACE(c.path + (sizes ? " with sizes" : ""));
            TreeCount count{};
            // stop stays false, so the count runs to the end.
            const std::atomic<bool> stop{false};
            CountTree(c.path.c_str(), sizes, &count, &stop);
            EXPECT_EQ(count.files, c.count.files);
            // Bytes are totalled only when sizes is true; otherwise they stay 0.
            EXPECT_EQ(count.bytes, sizes ? c.count.bytes : 0);
            EXPECT_EQ(count.deepest, c.count.deepest);
        }
    }
}

// Does nothing, so SIGUSR1 interrupts the blocked write without ending the process.
void Ignore(int /*number*/) {}

// What a thread waits in, as /proc says.
std::string WaitChannel(pid_t thread)
{
    // Reads the thread's wait channel from /proc; text stays empty if the file cannot be opened.
    std::FILE* file =
        std::fopen(("/proc/self/task/" + std::to_string(thread) + "/wchan").c_str(), "r");
    char text[64] = "";
    if (file) {
        std::fgets(text, sizeof text, file);
        std::fclose(file);
    }
    return text;
}

TEST(ConsoleWrite, ATextIsWrittenWholeThoughASignalCutsTheWriteShort)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A 4096-byte pipe, so the 20000 bytes fill it and the writer blocks.
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    struct sigaction action {};
    action.sa_handler = Ignore;
    action.sa_flags = SA_RESTART;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    // Keeps the real stdout so the writer thread can put it back after its write.
    const int saved = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
    const std::string text(20000, 'x');
    std::atomic<pid_t> writerId{0};
    bool written = false;
    std::thread writer([&] {
        writerId = static_cast<pid_t>(syscall(SYS_gettid));
        written = ConsoleWrite(CONSOLE_OUT, text.data(), text.size());
        // Restores stdout and closes the last write-end copy, so the reader's read then returns 0.
        dup2(saved, STDOUT_FILENO);
        close(ends[1]);
    });
    // Once the pipe is full and the writer waits, a signal: the write
    // returns what it wrote so far.
    while (writerId == 0 || WaitChannel(writerId).find("pipe_write") == std::string::npos) {
        std::this_thread::yield();
    }
    pthread_kill(writer.native_handle(), SIGUSR1);
    size_t got = 0;
    char buffer[8192];
    // Reads until end of file; draining the pipe lets the blocked writer go on.
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
        got += static_cast<size_t>(n);
    }
    writer.join();
    close(ends[0]);
    close(saved);
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(written);
    // All 20000 bytes arrive, so ConsoleWrite carried on after the write was cut short.
    EXPECT_EQ(got, text.size());
}

// Operands come back in argv order. Options and their values, attached or separate, are skipped.
// Everything after "--" is an operand, a lone "-" is an operand, and --json may come before the
// command.
TEST(ScanArguments, PathsComeBackInOrderAroundOptionsAndTheirValues)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {{"scan", "a", "-j", "2", "b", "--files-from", "list", "c"}, {"a", "b", "c"}},
        {{"--json", "scan", "-j4", "a", "--files-from=x", "--", "-j", "--all"},
         {"a", "-j", "--all"}},
        {{"scan", "-", "--jobs", "7", "--progress"}, {"-"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "korvanta-cli");
        std::vector<char*> argv;
        argv.reserve(args.size());
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        CliOptions options;
        char err[128];
        ASSERT_EQ(
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &options, err, sizeof err),
            PARSE_OK)
            << err;
        // pathCount equals the number of operands.
        EXPECT_EQ(options.pathCount, static_cast<int>(c.paths.size()));
        // A zero-initialized cursor starts at the first operand.
        OperandCursor cursor{};
        std::vector<std::string> paths;
        const char* path = nullptr;
        while (NextOperand(options, &cursor, &path)) {
            paths.push_back(path);
        }
        EXPECT_EQ(paths, c.paths) << args[1] << " " << args[2];
    }
}

}  // namespace
