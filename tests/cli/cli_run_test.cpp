// korvanta-cli as main() runs it, in-process: what each command hands to
// standard output and error through the sink, and how it ends when standard
// output refuses the text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_run.h"
#include "sample_image.h"
#include "scan_command.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the console: keeps what it is given, or refuses stdout as a
// full disk or a closed pipe does.
struct Console {
    // When true, Write turns down every stdout write and keeps none of its text; stderr is still
    // kept.
    bool refuseOut;
    std::string out;
    std::string err;
    // Counts every stdout write attempt, refused ones included, so a test can tell how many writes
    // a command made.
    int outWrites;
};

// Console callback handed to CliSink with a Console as context. It returns false only for stdout
// while refuseOut is set; stderr writes are always appended and succeed.
bool Write(void* context, ConsoleStream stream, const char* text, size_t length)
{
    Console* console = static_cast<Console*>(context);
    if (stream == CONSOLE_OUT) {
        ++console->outWrites;
        if (console->refuseOut) {
            return false;
        }
    }
    (stream == CONSOLE_OUT ? console->out : console->err).append(text, length);
    return true;
}

// Each test gets a temporary folder from TempFolderTest; SetUp adds an images folder holding one
// sample image of each board model and an empty saved folder that extract and normalize write
// into.
class CliRun : public TempFolderTest {
  protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // create_directories returns false if the folder already exists, so this also checks that
        // the temporary folder starts empty.
        ASSERT_TRUE(fs::create_directories(folder_ / "images"));
        ASSERT_TRUE(fs::create_directories(folder_ / "saved"));
        MakeFile("images/b.bin", Sample(BOARD_3329B));
        MakeFile("images/c.bin", Sample(BOARD_3329C));
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void. A failed build is recorded and the bytes are returned anyway.
    static Bytes Sample(BoardModel model)
    {
        Bytes bytes;
        EXPECT_TRUE(BuildSampleImage(DefaultSampleOptions(model), &bytes));
        return bytes;
    }

    // Runs the command line as main() does, through a sink of its own.
    static int Run(std::vector<std::string> args, Console* console)
    {
        // The console is the context and Write is the callback; the three trailing flags stay
        // false.
        return RunWith(std::move(args), CliSink{console, Write, false, false, false});
    }

    // Puts the program name in front as argv[0] and builds a char* array that points into args'
    // own strings. args is a by-value parameter, so those strings live until RunCli returns.
    static int RunWith(std::vector<std::string> args, const CliSink& sink)
    {
        args.insert(args.begin(), "korvanta-cli");
        std::vector<char*> argv;
        // One extra slot for the null pointer that ends argv.
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        // argv[argc] is null, as it is in the array main() receives.
        argv.push_back(nullptr);
        return RunCli(static_cast<int>(args.size()), argv.data(), sink);
    }
};

// Counts overlapping matches, because each search resumes one byte past the previous match: "aaa"
// holds "aa" twice.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Each command runs twice. A console that accepts output gives the usual code and some stdout. A
// refusing console gives 3 (2 for diff), at least one attempted stdout write, no kept stdout text,
// and exactly one STDOUT_WRITE_FAILED message.
TEST_F(CliRun, AStandardOutputThatRefusesFailsEveryCommandThatPrints)
{
    const std::string b = PathOf("images/b.bin");
    const std::string other = PathOf("images/c.bin");
    const std::string missing = PathOf("missing.bin");
    const struct {
        std::vector<std::string> args;
        int code;         // with a standard output that takes the text
        int refusedCode;  // with one that refuses it
    } cases[] = {
        {{"--version"}, 0, 3},
        {{"info", "--help"}, 0, 3},
        {{"info", b}, 0, 3},
        {{"info", "--json", b, other}, 0, 3},
        {{"info", missing}, 1, 3},
        {{"map", b}, 0, 3},
        {{"extract", b, "--all", "-o", PathOf("saved")}, 0, 3},
        {{"scan", PathOf("images")}, 0, 3},
        {{"scan", "--json", PathOf("images")}, 0, 3},
        // Written, but still rejected (a good image swapped); OUT is written either way.
        {{"normalize", "--swap16", b, PathOf("saved/swapped.bin")}, 1, 3},
        // diff keeps cmp's codes: trouble is 2, whatever the images were.
        {{"diff", b, b}, 0, 2},
        {{"diff", b, other}, 1, 2},
    };
    for (const auto& c : cases) {
        // The joined arguments label failures through SCOPED_TRACE.
        std::string line;
        for (const std::string& arg : c.args) {
            line += " " + arg;
        }
        SCOPED_TRACE(line);
        Console taken{false, "", "", 0};
        EXPECT_EQ(Run(c.args, &taken), c.code) << taken.err;
        // Every case prints something on stdout, even info on a missing image, which ends with 1.
        EXPECT_NE(taken.out, "");
        EXPECT_EQ(Count(taken.err, STDOUT_WRITE_FAILED), 0u) << taken.err;

        Console refused{true, "", "", 0};
        EXPECT_EQ(Run(c.args, &refused), c.refusedCode) << refused.err;
        EXPECT_GE(refused.outWrites, 1);
        EXPECT_EQ(refused.out, "");
        // Exactly one failure message: later writes do not repeat it.
        EXPECT_EQ(Count(refused.err, STDOUT_WRITE_FAILED), 1u) << refused.err;
    }
}

// Commands that fail before they print anything never touch the refusing stdout. They keep their
// own exit code and report only their own error on stderr.
TEST_F(CliRun, ACommandWithNothingForStandardOutputIsNotFailedByIt)
{
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"info", "--bogus"}, 2},
        {{"diff", PathOf("missing.bin"), PathOf("images/b.bin")}, 2},
        {{"normalize", PathOf("images/b.bin"), PathOf("out.bin")}, 1},
    };
    for (const auto& c : cases) {
        // Every case has at least two arguments, so c.args[1] exists.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Console refused{true, "", "", 0};
        EXPECT_EQ(Run(c.args, &refused), c.code) << refused.err;
        EXPECT_EQ(refused.outWrites, 0);
        EXPECT_NE(refused.err, "");
        EXPECT_EQ(Count(refused.err, STDOUT_WRITE_FAILED), 0u) << refused.err;
    }
}

// With 40 images and 1 or 4 jobs, scan stops at the first refused line: it makes a single stdout
// write attempt and ends with 3.
TEST_F(CliRun, ScanStopsAtTheFirstWriteStandardOutputRefuses)
{
    ASSERT_TRUE(fs::create_directories(folder_ / "many"));
    for (int n = 0; n < 40; ++n) {
        MakeFile("many/" + std::to_string(100 + n) + ".bin", Sample(BOARD_3329B));
    }
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        Console refused{true, "", "", 0};
        EXPECT_EQ(Run({"scan", "-j", jobs, PathOf("many")}, &refused), 3);
        EXPECT_EQ(refused.outWrites, 1) << "no line is written after a refused one";
        EXPECT_EQ(Count(refused.err, STDOUT_WRITE_FAILED), 1u) << refused.err;
    }
}

// A system out of threads after `allowed` of them, for `refused` starts.
int g_allowed = 0;
// Both counters are consumed by StartSome, so each case sets them again before it runs.
int g_refused = 0;

// Has the same shape as StartThread. The first g_allowed starts go through, and the next g_refused
// starts fail with an error text. After that, starts go through again. For example, with allowed 1
// and refused 1, the first start is real, the second fails and the third is real.
bool StartSome(std::thread* thread, std::function<void()> body, std::string* why)
{
    if (g_allowed == 0 && g_refused > 0) {
        --g_refused;
        *why = "Resource temporarily unavailable";
        return false;
    }
    // g_allowed drops only while it is positive; once it reaches zero it stays there.
    g_allowed -= g_allowed > 0 ? 1 : 0;
    return StartThread(thread, std::move(body), why);
}

TEST_F(CliRun, ScanGoesOnWithTheWorkersThatStartedAndSaysSoOnce)
{
    ASSERT_TRUE(fs::create_directories(folder_ / "many"));
    // 30 files: every third one (n % 3 == 0) is a 100-byte .txt that is not an image. The other 20
    // are .bin images whose board model alternates with n's parity.
    for (int n = 0; n < 30; ++n) {
        MakeFile("many/" + std::to_string(100 + n) + (n % 3 ? ".bin" : ".txt"),
                 n % 3 ? Sample(n % 2 ? BOARD_3329B : BOARD_3329C) : Bytes(100, 7));
    }
    std::vector<std::string> args = {"korvanta-cli", "scan", "--all", "-j", "8", PathOf("many")};
    std::vector<char*> argv;
    // No trailing null here: ParseCommandLine is given the count directly.
    argv.reserve(args.size());
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    CliOptions options;
    char message[128];
    ASSERT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &options, message,
                               sizeof message),
              PARSE_OK);
    std::string fullOut;
    std::string fullErr;
    CollectedOutput full{&fullOut, &fullErr};
    // A baseline run with real threads; its stdout and stderr are what the reduced runs are
    // compared against.
    ASSERT_EQ(RunScanCommandWith(options, CollectingSink(&full), StartThread), 0);
    // Keeps stderr only up to the first " in ", so later runs are compared on the text before that
    // point.
    const std::string summary = fullErr.substr(0, fullErr.find(" in "));
    const struct {
        int allowed;  // threads the system gives: the workers first, then the source's
        int refused;  // starts refused after those
        int code;
        const char* said;
    } cases[] = {
        {1, 1, 0,
         "korvanta-cli: scan: 1 of 8 threads started (Resource temporarily unavailable): "
         "going on with them\n"},
        {3, 1, 0,
         "korvanta-cli: scan: 3 of 8 threads started (Resource temporarily unavailable): "
         "going on with them\n"},
        {0, 1, 3,
         "korvanta-cli: scan: 0 of 8 threads started (Resource temporarily unavailable)\n"},
        {2, 2, 3, "korvanta-cli: scan: no thread for the walk: Resource temporarily unavailable\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowed);
        // With allowed 2 and refused 2, two workers start, the third start fails, and then the
        // walk's own thread is refused too, which gives the "no thread for the walk" line and code
        // 3.
        g_allowed = c.allowed;
        g_refused = c.refused;
        std::string out;
        std::string err;
        CollectedOutput collected{&out, &err};
        EXPECT_EQ(RunScanCommandWith(options, CollectingSink(&collected), StartSome), c.code);
        EXPECT_EQ(Count(err, c.said), 1u) << err;
        // The "threads started" notice appears at most once per run.
        EXPECT_LE(Count(err, "threads started"), 1u) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        if (c.code == 0) {
            // When scan goes on with fewer workers, its stdout matches the full run exactly and
            // the summary still appears on stderr.
            EXPECT_EQ(out, fullOut);
            EXPECT_NE(err.find(summary), std::string::npos) << err;
        } else {
            // A scan that could not start prints nothing on stdout.
            EXPECT_EQ(out, "");
        }
    }
}

// A console that, at its first write to stdout, makes the file `late`: a
// command that opened its next image before it wrote the report of the
// one before finds it missing.
struct LateConsole {
    // The wrapped console that actually keeps the text.
    Console console;
    // Path of the file to create at the first stdout write.
    std::string late;
    // Contents written into that file.
    Bytes bytes;
};

// Creates the late file just before the first stdout text is kept, then passes the write on to
// Write.
bool WriteThenMake(void* context, ConsoleStream stream, const char* text, size_t length)
{
    auto* late = static_cast<LateConsole*>(context);
    // Write increments outWrites only after this check, so the file is made once, at the first
    // stdout write.
    if (stream == CONSOLE_OUT && late->console.outWrites == 0) {
        std::FILE* file = std::fopen(late->late.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            EXPECT_EQ(std::fwrite(late->bytes.data(), 1, late->bytes.size(), file),
                      late->bytes.size());
            std::fclose(file);
        }
    }
    return Write(&late->console, stream, text, length);
}

// For plain, --json and --hash output, info on b.bin and then the late file must succeed with no
// stderr and exactly two writes. The late file exists only from the first write on.
TEST_F(CliRun, InfoWritesEachReportBeforeItOpensTheNextImage)
{
    const std::vector<std::vector<std::string>> options = {{}, {"--json"}, {"--hash"}};
    int n = 0;
    for (const std::vector<std::string>& given : options) {
        // n++ gives each mode its own late file; a file left over from an earlier mode would
        // already exist.
        const std::string late = PathOf("late" + std::to_string(n++) + ".bin");
        SCOPED_TRACE(late);
        LateConsole console{{false, "", "", 0}, late, Sample(BOARD_3329C)};
        std::vector<std::string> args = {"info"};
        args.insert(args.end(), given.begin(), given.end());
        args.push_back(PathOf("images/b.bin"));
        args.push_back(late);
        EXPECT_EQ(RunWith(args, CliSink{&console, WriteThenMake, false, false, false}), 0)
            << console.console.err;
        EXPECT_EQ(console.console.err, "");
        EXPECT_EQ(console.console.outWrites, 2) << "one write per report";
        // n has already been incremented, so n - 1 names this mode's file.
        EXPECT_NE(console.console.out.find("late" + std::to_string(n - 1) + ".bin"),
                  std::string::npos);
    }
}

// A console that counts, at each write to stdout, the files in `folder`.
struct CountingConsole {
    Console console;
    fs::path folder;
    std::vector<size_t> filesAtWrite;
};

// Records how many entries the folder holds at each stdout write, then passes the write on to
// Write.
bool WriteAndCount(void* context, ConsoleStream stream, const char* text, size_t length)
{
    auto* counting = static_cast<CountingConsole*>(context);
    if (stream == CONSOLE_OUT) {
        const auto files =
            std::distance(fs::directory_iterator(counting->folder), fs::directory_iterator());
        counting->filesAtWrite.push_back(static_cast<size_t>(files));
    }
    return Write(&counting->console, stream, text, length);
}

// extract says each file written before it writes the next.
TEST_F(CliRun, ExtractWritesEachLineBeforeItSavesTheNextBlock)
{
    // The saved folder is empty at this point, as SetUp leaves it.
    CountingConsole counting{{false, "", "", 0}, folder_ / "saved", {}};
    const std::vector<std::string> args = {"extract", PathOf("images/b.bin"), "--all", "-o",
                                           PathOf("saved")};
    ASSERT_EQ(RunWith(args, CliSink{&counting, WriteAndCount, false, false, false}), 0)
        << counting.console.err;
    const size_t saved = static_cast<size_t>(
        std::distance(fs::directory_iterator(folder_ / "saved"), fs::directory_iterator()));
    ASSERT_GT(saved, 1u);
    // One stdout write per line: the number of writes equals the number of newlines.
    ASSERT_EQ(counting.filesAtWrite.size(), static_cast<size_t>(Count(counting.console.out, "\n")));
    for (size_t i = 0; i < counting.filesAtWrite.size(); ++i) {
        // At write i, at most i + 1 files exist. For example, the third line (i = 2) sees at most
        // 3, so no block is saved ahead of the line for the one before it.
        EXPECT_LE(counting.filesAtWrite[i], i + 1) << "line " << i;
    }
    // The last write already sees every saved file.
    EXPECT_EQ(counting.filesAtWrite.back(), saved);
}

// The operands are read back from argv: more than any array would hold.
TEST_F(CliRun, InfoTakesAnyNumberOfImagesAndReportsEveryOne)
{
    SampleOptions small = DefaultSampleOptions(BOARD_3329B);
    // A 64 KiB image keeps 5000 reads of it quick.
    small.size = uint64_t{64} * 1024;
    Bytes bytes;
    ASSERT_TRUE(BuildSampleImage(small, &bytes));
    const std::string image = MakeFile("small.bin", bytes);
    // 5000 copies of one path on a single command line.
    constexpr int IMAGES = 4097 + 903;
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), IMAGES, image);
    Console console{false, "", "", 0};
    EXPECT_EQ(Run(args, &console), 0) << console.err.substr(0, 400);
    // One stdout write per image.
    EXPECT_EQ(console.outWrites, IMAGES);
    EXPECT_EQ(Count(console.out, "\n"), static_cast<size_t>(IMAGES));
    EXPECT_EQ(Count(console.out, "\"status\": \"ok\""), static_cast<size_t>(IMAGES));
    EXPECT_EQ(console.err, "");
}

// Every line a failing command writes on stderr comes from ErrorLine: the
// program's name first, the name escaped, no control byte but the newline
// that ends it ("Try ..." follows a usage error).
TEST_F(CliRun, EveryCommandsFailureIsALineWithTheNameEscaped)
{
    const std::string b = PathOf("images/b.bin");
    // The name holds a newline, ESC, "[31m" and DEL; escaped shows each control byte as \x and two
    // uppercase hex digits, with printable bytes kept.
    const std::string bad = "bad\n\x1b[31m\x7f";
    const std::string missing = PathOf(bad + ".bin");
    const std::string escaped = "bad\\x0A\\x1B[31m\\x7F";
    // A file that must exist: Windows takes no control character in a name
    // but DEL.
    const std::string made = "made\x7f";
    const std::string madeEscaped = "made\\x7F";
    // A regular file, so nothing can be created under a path inside it.
    MakeFile("a-file", Bytes(10, 1));
    // A --files-from list whose own name contains DEL.
    MakeFile(made + "-list", Bytes{'x', 0, 'y', '\n'});
    const std::vector<std::vector<std::string>> cases = {
        {"info", missing},
        {"info", "--hash", missing},
        {"info", "--json", b, missing},
        {"diff", b, missing},
        {"diff", missing, b},
        {"map", missing},
        {"map", b, "--svg", PathOf("no-folder/" + bad + ".svg")},
        {"extract", missing, "--all"},
        {"extract", b, "--all", "-o", PathOf("a-file/" + bad)},
        {"extract", b, "no-such-block" + bad},
        {"normalize", missing, PathOf("out.bin")},
        {"normalize", MakeFile(made + "-good.bin", Sample(BOARD_3329B)), PathOf("good.out")},
        {"normalize", "--swap16", b, PathOf("no-folder/" + bad + ".out")},
        {"scan", "-q", missing},  // -q: no summary
        {"scan", "-q", "--files-from", PathOf(made + "-list")},
        {"info", "--bogus" + bad},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Console console{false, "", "", 0};
        // Every case fails.
        EXPECT_NE(Run(args, &console), 0);
        ASSERT_NE(console.err, "");
        // Either the bad name's escaped form or the made name's escaped form must appear.
        EXPECT_TRUE(console.err.find(escaped) != std::string::npos ||
                    console.err.find(madeEscaped) != std::string::npos)
            << console.err;
        EXPECT_EQ(console.err.back(), '\n');
        size_t start = 0;
        // Splits stderr at newlines; because it ends with '\n', every find inside the loop
        // succeeds.
        while (start < console.err.size()) {
            const size_t end = console.err.find('\n', start);
            const std::string line = console.err.substr(start, end - start);
            start = end + 1;
            if (line.rfind("Try 'korvanta-cli ", 0) == 0) {
                continue;  // after a usage error
            }
            EXPECT_EQ(line.rfind("korvanta-cli: ", 0), 0u) << line;
            for (const char c : line) {
                // No byte below 0x20 and no DEL in any line; the line's own newline is already cut
                // off.
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
            }
        }
    }
}

}  // namespace
