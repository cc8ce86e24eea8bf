// The parser, the JSON writer and the report formats of korvanta-cli, tested
// in-process on plain data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "block_hashes.h"
#include "cli_options.h"
#include "diff_report.h"
#include "image_report.h"
#include "json_writer.h"
#include "report_text.h"

namespace {

// One parse case. args leaves out the program name. The expected fields are also checked after an
// error, since the options keep whatever was parsed before the error. errPart is a substring the
// message must contain.
struct ParseCase {
    std::vector<const char*> args;  // without argv[0]
    ParseStatus status;
    CliCommand command;
    const char* image;
    std::vector<std::string> blocks;
    bool json, all, help, version;
    const char* outputDir;
    const char* errPart;  // for PARSE_USAGE_ERROR
};

// Builds argv as main receives it: the program name first, then a trailing null that argc does not
// count.
ParseStatus Parse(const std::vector<const char*>& args, CliOptions* options, char* err,
                  size_t errLen)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("korvanta-cli"));
    for (const char* a : args) {
        argv.push_back(const_cast<char*>(a));
    }
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), options, err, errLen);
}

// The images NextImage reads back from argv after the parse (argv still there).
std::vector<std::string> ImagesReadBack(const std::vector<const char*>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("korvanta-cli"));
    for (const char* a : args) {
        argv.push_back(const_cast<char*>(a));
    }
    argv.push_back(nullptr);
    CliOptions options;
    char err[128];
    ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), &options, err, sizeof err);
    std::vector<std::string> images;
    OperandCursor cursor{};
    const char* image = nullptr;
    while (NextImage(options, &cursor, &image)) {
        images.emplace_back(image);
    }
    return images;
}

// "--" ends option parsing, so "--json" after it is an image. "-" is an ordinary image. Options
// may come before the command. The value of --output is the next argument even when it looks like
// an option, such as "-o".
TEST(ParseCommandLine, Table)
{
    // clang-format off
    const ParseCase cases[] = {
        {{"info", "a.bin"}, PARSE_OK, CLI_INFO, "a.bin", {}, false, false, false, false, nullptr, ""},
        {{"info", "a.bin", "--json"}, PARSE_OK, CLI_INFO, "a.bin", {}, true, false, false, false, nullptr, ""},
        {{"--json", "info", "a.bin"}, PARSE_OK, CLI_INFO, "a.bin", {}, true, false, false, false, nullptr, ""},
        {{"info", "--", "--json"}, PARSE_OK, CLI_INFO, "--json", {}, false, false, false, false, nullptr, ""},
        {{"info", "-"}, PARSE_OK, CLI_INFO, "-", {}, false, false, false, false, nullptr, ""},
        {{"extract", "a.bin", "logo", "userdb"}, PARSE_OK, CLI_EXTRACT, "a.bin", {"logo", "userdb"},
         false, false, false, false, nullptr, ""},
        {{"extract", "a.bin", "logo", "-o", "out"}, PARSE_OK, CLI_EXTRACT, "a.bin", {"logo"},
         false, false, false, false, "out", ""},
        {{"-o", "out", "extract", "a.bin", "logo"}, PARSE_OK, CLI_EXTRACT, "a.bin", {"logo"},
         false, false, false, false, "out", ""},
        {{"extract", "--output=o d", "a.bin", "logo"}, PARSE_OK, CLI_EXTRACT, "a.bin", {"logo"},
         false, false, false, false, "o d", ""},
        {{"extract", "a.bin", "--output", "-o", "logo"}, PARSE_OK, CLI_EXTRACT, "a.bin", {"logo"},
         false, false, false, false, "-o", ""},
        {{"extract", "a.bin", "--all"}, PARSE_OK, CLI_EXTRACT, "a.bin", {}, false, true, false, false,
         nullptr, ""},
        {{"extract", "a.bin", "--", "--all"}, PARSE_OK, CLI_EXTRACT, "a.bin", {"--all"}, false,
         false, false, false, nullptr, ""},
        {{"--help"}, PARSE_OK, CLI_NO_COMMAND, nullptr, {}, false, false, true, false, nullptr, ""},
        {{"-h"}, PARSE_OK, CLI_NO_COMMAND, nullptr, {}, false, false, true, false, nullptr, ""},
        {{"extract", "--help"}, PARSE_OK, CLI_EXTRACT, nullptr, {}, false, false, true, false, nullptr, ""},
        {{"--version"}, PARSE_OK, CLI_NO_COMMAND, nullptr, {}, false, false, false, true, nullptr, ""},

        {{}, PARSE_USAGE_ERROR, CLI_NO_COMMAND, nullptr, {}, false, false, false, false, nullptr, "no command"},
        {{"show", "a.bin"}, PARSE_USAGE_ERROR, CLI_NO_COMMAND, nullptr, {}, false, false, false, false,
         nullptr, "'show' is not a command"},
        {{"info"}, PARSE_USAGE_ERROR, CLI_INFO, nullptr, {}, false, false, false, false, nullptr, "needs an IMAGE"},
        {{"info", ""}, PARSE_USAGE_ERROR, CLI_INFO, "", {}, false, false, false, false, nullptr, "empty"},
        {{"diff", "a"}, PARSE_USAGE_ERROR, CLI_DIFF, "a", {}, false, false, false, false, nullptr,
         "two images"},
        {{"diff", "a", "b", "c"}, PARSE_USAGE_ERROR, CLI_DIFF, "a", {}, false, false, false, false,
         nullptr, "takes two images, got another operand 'c'"},
        {{"diff", "a", "b", "--all"}, PARSE_USAGE_ERROR, CLI_DIFF, "a", {}, false, true, false, false,
         nullptr, "--all belongs to extract and scan, not diff"},
        {{"diff", "a", "", "--json"}, PARSE_USAGE_ERROR, CLI_DIFF, "a", {}, true, false, false, false,
         nullptr, "empty"},
        {{"info", "a", "", "c"}, PARSE_USAGE_ERROR, CLI_INFO, "a", {}, false, false, false, false,
         nullptr, "empty"},
        {{"info", "a", "--jsn"}, PARSE_USAGE_ERROR, CLI_INFO, "a", {}, false, false, false, false, nullptr,
         "unknown option '--jsn'; did you mean '--json'?"},
        {{"info", "a", "--all"}, PARSE_USAGE_ERROR, CLI_INFO, "a", {}, false, true, false, false, nullptr, "--all"},
        {{"info", "a", "-o", "d"}, PARSE_USAGE_ERROR, CLI_INFO, "a", {}, false, false, false, false, "d", "-o"},
        {{"extract", "a"}, PARSE_USAGE_ERROR, CLI_EXTRACT, "a", {}, false, false, false, false, nullptr,
         "block names or --all"},
        {{"extract", "a", "logo", "--all"}, PARSE_USAGE_ERROR, CLI_EXTRACT, "a", {"logo"}, false, true,
         false, false, nullptr, "not both"},
        {{"extract", "a", "logo", "-o"}, PARSE_USAGE_ERROR, CLI_EXTRACT, "a", {"logo"}, false, false,
         false, false, nullptr, "needs a folder"},
        {{"extract", "a", "logo", "--output="}, PARSE_USAGE_ERROR, CLI_EXTRACT, "a", {"logo"}, false,
         false, false, false, nullptr, "empty"},
        {{"extract", "a", "logo", "-o", "x", "-o", "y"}, PARSE_USAGE_ERROR, CLI_EXTRACT, "a", {"logo"},
         false, false, false, false, "x", "twice"},
        {{"extract", "a", "logo", "--json"}, PARSE_USAGE_ERROR, CLI_EXTRACT, "a", {"logo"}, true, false,
         false, false, nullptr, "--json"},
        {{"extract", "a", "logo", "--hash"}, PARSE_USAGE_ERROR, CLI_EXTRACT, "a", {"logo"}, false,
         false, false, false, nullptr, "--hash belongs to info"},
        {{"extract", "a", ""}, PARSE_USAGE_ERROR, CLI_EXTRACT, "a", {""}, false, false, false, false,
         nullptr, "empty"},
    };
    // clang-format on
    for (const ParseCase& c : cases) {
        std::string shown;
        for (const char* a : c.args) {
            shown.append(" [").append(a).append("]");
        }
        SCOPED_TRACE(shown);
        CliOptions options;
        char err[128];
        // The error buffer is filled with 'x' first, so a successful parse must write an empty
        // string into it, not leave it untouched.
        std::memset(err, 'x', sizeof err);
        ASSERT_EQ(Parse(c.args, &options, err, sizeof err), c.status);
        if (c.status == PARSE_OK) {
            EXPECT_STREQ(err, "");
        } else {
            // Errors are matched by substring, so the rest of a message may change without
            // breaking this table.
            EXPECT_NE(std::strstr(err, c.errPart), nullptr) << err;
        }
        EXPECT_EQ(options.command, c.command);
        if (c.image) {
            EXPECT_STREQ(options.image, c.image);
        } else {
            EXPECT_EQ(options.image, nullptr);
        }
        ASSERT_EQ(options.blockCount, static_cast<int>(c.blocks.size()));
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            EXPECT_EQ(options.blocks[b], c.blocks[b]);
        }
        EXPECT_EQ(options.json, c.json);
        EXPECT_EQ(options.all, c.all);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
        if (c.outputDir) {
            EXPECT_STREQ(options.outputDir, c.outputDir);
        } else {
            EXPECT_EQ(options.outputDir, nullptr);
        }
    }
}

// The operands that are images, and --hash, for every command that takes them.
TEST(ParseCommandLine, ImagesAndHash)
{
    // Only the first operand of extract is an image; the rest are block names. diff takes exactly
    // two images, and after "--" even "-b" is one.
    const struct {
        std::vector<const char*> args;
        ParseStatus status;
        CliCommand command;
        std::vector<std::string> images;
        bool json, hash;
        const char* errPart;
        // clang-format off
    } cases[] = {
        {{"info", "a"}, PARSE_OK, CLI_INFO, {"a"}, false, false, ""},
        {{"info", "a", "b", "c"}, PARSE_OK, CLI_INFO, {"a", "b", "c"}, false, false, ""},
        {{"info", "--hash", "a", "--json", "b"}, PARSE_OK, CLI_INFO, {"a", "b"}, true, true, ""},
        {{"--hash", "info", "--", "-a", "--json"}, PARSE_OK, CLI_INFO, {"-a", "--json"}, false, true, ""},
        {{"diff", "a", "b"}, PARSE_OK, CLI_DIFF, {"a", "b"}, false, false, ""},
        {{"--json", "diff", "a", "a"}, PARSE_OK, CLI_DIFF, {"a", "a"}, true, false, ""},
        {{"diff", "a", "--", "-b"}, PARSE_OK, CLI_DIFF, {"a", "-b"}, false, false, ""},
        {{"extract", "a", "logo"}, PARSE_OK, CLI_EXTRACT, {"a"}, false, false, ""},
        {{"diff", "a", "b", "--hash"}, PARSE_USAGE_ERROR, CLI_DIFF, {"a", "b"}, false, true,
         "--hash belongs to info and scan, not diff"},
        {{"diff", "a", "b", "-o", "d"}, PARSE_USAGE_ERROR, CLI_DIFF, {"a", "b"}, false, false,
         "-o belongs to extract, not diff"},
        {{"diff"}, PARSE_USAGE_ERROR, CLI_DIFF, {}, false, false, "diff needs two images"},
        {{"diff", "--help"}, PARSE_OK, CLI_DIFF, {}, false, false, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string shown;
        for (const char* a : c.args) {
            shown.append(" [").append(a).append("]");
        }
        SCOPED_TRACE(shown);
        CliOptions options;
        char err[128];
        ASSERT_EQ(Parse(c.args, &options, err, sizeof err), c.status) << err;
        if (c.status != PARSE_OK) {
            EXPECT_NE(std::strstr(err, c.errPart), nullptr) << err;
        }
        EXPECT_EQ(options.command, c.command);
        ASSERT_EQ(options.imageCount, static_cast<int>(c.images.size()));
        EXPECT_EQ(ImagesReadBack(c.args), c.images);
        if (!c.images.empty()) {
            EXPECT_EQ(options.image, c.images[0]);
        }
        EXPECT_EQ(options.json, c.json);
        EXPECT_EQ(options.hash, c.hash);
    }
}

// info takes any number of images: they stay in argv, read back in order.
TEST(ParseCommandLine, ImagesHaveNoCapAndComeBackInOrder)
{
    std::vector<std::string> names;
    // The image list is not copied into a fixed array: 5000 names must all come back, in order.
    names.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        names.push_back("img" + std::to_string(i) + ".bin");
    }
    std::vector<const char*> args = {"info", "--json"};
    args.reserve(names.size() + 3);
    for (const std::string& name : names) {
        args.push_back(name.c_str());
        // args starts with two entries, so --hash goes in after img2997.bin. It sets the flag and
        // is not counted as an image.
        if (args.size() == 3000) {
            args.push_back("--hash");  // options between operands are not images
        }
    }
    CliOptions options;
    char err[128];
    ASSERT_EQ(Parse(args, &options, err, sizeof err), PARSE_OK) << err;
    EXPECT_EQ(options.imageCount, 5000);
    EXPECT_TRUE(options.hash);
    EXPECT_EQ(ImagesReadBack(args), names);
}

TEST(ParseCommandLine, TooManyBlocksIsAnErrorNotAnOverflow)
{
    std::vector<std::string> names;
    std::vector<const char*> args = {"extract", "a.bin"};
    // Builds CLI_MAX_BLOCKS + 1 names, all before their pointers are taken, so the c_str pointers
    // stay valid.
    for (int i = 0; i <= CLI_MAX_BLOCKS; ++i) {
        names.push_back("b" + std::to_string(i));
    }
    for (const std::string& n : names) {
        args.push_back(n.c_str());
    }
    CliOptions options;
    char err[128];
    EXPECT_EQ(Parse(args, &options, err, sizeof err), PARSE_USAGE_ERROR);
    EXPECT_NE(std::strstr(err, "more than"), nullptr) << err;
    // Dropping one name leaves exactly CLI_MAX_BLOCKS, which must parse.
    args.pop_back();
    EXPECT_EQ(Parse(args, &options, err, sizeof err), PARSE_OK) << err;
    EXPECT_EQ(options.blockCount, CLI_MAX_BLOCKS);
}

// Whole messages of the option table: which option is named when several do
// not belong, by which name, and which options take "=VALUE".
TEST(ParseCommandLine, OptionMessagesWhole)
{
    // In every case below with several misplaced options, the message names the one given last.
    // --output=d is reported as "-o". The forms -o=d, --json=1 and --svgx=p are unknown options,
    // not values.
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"info", "a", "--all", "--svg", "p"}, "--svg belongs to map, not info"},
        {{"info", "a", "--hash", "-o", "d", "--all"},
         "--all belongs to extract and scan, not info"},
        {{"map", "a", "--hash", "--output=d"}, "-o belongs to extract, not map"},
        {{"diff", "a", "b", "--hash"}, "--hash belongs to info and scan, not diff"},
        {{"extract", "a", "x", "--hash", "--json"},
         "--json belongs to info, diff, map, scan and normalize, not extract"},
        {{"extract", "a", "x", "--hash"}, "--hash belongs to info and scan, not extract"},
        {{"extract", "a", "x", "--svg=p"}, "--svg belongs to map, not extract"},
        {{"extract", "a", "x", "--output"}, "--output needs a folder name"},
        {{"extract", "a", "x", "-o"}, "-o needs a folder name"},
        {{"map", "a", "--svg"}, "--svg needs a file name"},
        {{"map", "a", "--svg=p", "--svg", "q"}, "the picture's file is given twice"},
        {{"map", "a", "--svg="}, "the picture's file name is empty"},
        {{"extract", "a", "x", "-o", "d", "--output=e"}, "the output folder is given twice"},
        {{"extract", "a", "x", "-o=d"}, "unknown option '-o=d'"},
        {{"info", "a", "--json=1"}, "unknown option '--json=1'"},
        {{"info", "a", "--svgx=p"}, "unknown option '--svgx=p'"},
        {{"info", "a", "-x"}, "unknown option '-x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CliOptions options;
        char err[128];
        ASSERT_EQ(Parse(c.args, &options, err, sizeof err), PARSE_USAGE_ERROR);
        EXPECT_STREQ(err, c.message);
    }
}

// A mistyped command or long option names the nearest one, two edits away at
// most; a short option or a word farther off gets no suggestion.
TEST(ParseCommandLine, MistakesNameTheNearest)
{
    // Suggestions ignore an "=VALUE" part, so --file-from=l gets '--files-from'. A transposition
    // such as "scna" still finds 'scan'. "help" checks its operand as a command, and a second
    // operand is an error.
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"scna", "a"}, "'scna' is not a command; did you mean 'scan'?"},
        {{"inf", "a"}, "'inf' is not a command; did you mean 'info'?"},
        {{"extrakt", "a"}, "'extrakt' is not a command; did you mean 'extract'?"},
        {{"normalise", "a", "b"}, "'normalise' is not a command; did you mean 'normalize'?"},
        {{"dif", "a", "b"}, "'dif' is not a command; did you mean 'diff'?"},
        {{"hlep"}, "'hlep' is not a command; did you mean 'help'?"},
        {{"frobnicate"}, "'frobnicate' is not a command"},
        {{"Mapping"}, "'Mapping' is not a command"},
        {{"help", "scna"}, "'scna' is not a command; did you mean 'scan'?"},
        {{"help", "info", "map"}, "help takes one command, got another operand 'map'"},
        {{"info", "a", "--josn"}, "unknown option '--josn'; did you mean '--json'?"},
        {{"info", "a", "--hsah"}, "unknown option '--hsah'; did you mean '--hash'?"},
        {{"scan", "a", "--progres"}, "unknown option '--progres'; did you mean '--progress'?"},
        {{"scan", "a", "--no-progres"},
         "unknown option '--no-progres'; did you mean '--no-progress'?"},
        {{"scan", "a", "--file-from=l"},
         "unknown option '--file-from=l'; did you mean '--files-from'?"},
        {{"normalize", "a", "b", "--swap61"},
         "unknown option '--swap61'; did you mean '--swap16'?"},
        {{"extract", "a", "x", "--outptu", "d"},
         "unknown option '--outptu'; did you mean '--output'?"},
        {{"--verison"}, "unknown option '--verison'; did you mean '--version'?"},
        {{"info", "a", "--quite"}, "unknown option '--quite'; did you mean '--quiet'?"},
        // Only the command's own options are suggested: --svg is map's.
        {{"info", "a", "--svgg"}, "unknown option '--svgg'"},
        {{"info", "a", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"info", "a", "-J"}, "unknown option '-J'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CliOptions options;
        char err[128];
        ASSERT_EQ(Parse(c.args, &options, err, sizeof err), PARSE_USAGE_ERROR);
        EXPECT_STREQ(err, c.message);
    }
}

// `help [COMMAND]` is --help; -V is --version; -q and --quiet on every command.
TEST(ParseCommandLine, HelpWordShortVersionAndQuiet)
{
    // "help" alone and "help help" leave no command. "help scan" sets the command and the help
    // flag together.
    const struct {
        std::vector<const char*> args;
        CliCommand command;
        bool help;
        bool version;
        bool quiet;
    } cases[] = {
        {{"help"}, CLI_NO_COMMAND, true, false, false},
        {{"help", "scan"}, CLI_SCAN, true, false, false},
        {{"help", "help"}, CLI_NO_COMMAND, true, false, false},
        {{"help", "normalize"}, CLI_NORMALIZE, true, false, false},
        {{"-V"}, CLI_NO_COMMAND, false, true, false},
        {{"info", "a", "-q"}, CLI_INFO, false, false, true},
        {{"--quiet", "map", "a"}, CLI_MAP, false, false, true},
        {{"scan", "a", "-q"}, CLI_SCAN, false, false, true},
        {{"diff", "a", "b", "--quiet"}, CLI_DIFF, false, false, true},
        {{"extract", "a", "--all", "-q"}, CLI_EXTRACT, false, false, true},
        {{"normalize", "a", "b", "-q"}, CLI_NORMALIZE, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        CliOptions options;
        char err[128];
        ASSERT_EQ(Parse(c.args, &options, err, sizeof err), PARSE_OK) << err;
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
        EXPECT_EQ(options.quiet, c.quiet);
    }
}

// The six-byte buffer gets five characters and a terminator. A null buffer of length 0 is allowed.
// A null options pointer is reported as a usage error.
TEST(ParseCommandLine, ErrorBufferIsBoundedAndOptional)
{
    CliOptions options;
    char tiny[6];
    std::memset(tiny, 'x', sizeof tiny);
    EXPECT_EQ(Parse({"frobnicate"}, &options, tiny, sizeof tiny), PARSE_USAGE_ERROR);
    // The message is longer than the buffer, so its length is exactly the buffer size minus one.
    EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1);
    EXPECT_EQ(Parse({"frobnicate"}, &options, nullptr, 0), PARSE_USAGE_ERROR);
    EXPECT_EQ(Parse({"info", "a"}, nullptr, tiny, sizeof tiny), PARSE_USAGE_ERROR);
}

TEST(JsonWriter, StringEscapingTable)
{
    struct Case {
        std::string bytes;
        const char* json;
    };
    // clang-format off
    const Case cases[] = {
        {"", "\"\""},
        {"V2.13.07", "\"V2.13.07\""},
        {" ~", "\" ~\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"/", "\"/\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\x01\x1F", "\"\\u0001\\u001F\""},
        {"\n\t\r", "\"\\u000A\\u0009\\u000D\""},
        {"\x7F", "\"\\u007F\""},
        {"\x80\xE9\xFF", "\"\\u0080\\u00E9\\u00FF\""},
        {std::string("x\0y", 3), "\"x\\u0000y\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The "[" in front shows that the call appends to what is already there.
        std::string out = "[";
        AppendJsonString(&out, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(out, std::string("[") + c.json) << "bytes: " << c.bytes;
    }
}

TEST(JsonWriter, TextNumbersAndLiterals)
{
    std::string out;
    // A null text is written as the literal null, not as an empty string.
    AppendJsonText(&out, "q\"");
    out.push_back(',');
    AppendJsonText(&out, nullptr);
    out.push_back(',');
    AppendJsonUnsigned(&out, 0);
    out.push_back(',');
    AppendJsonUnsigned(&out, 4194304);
    out.push_back(',');
    // The largest 64-bit value is written in full, as 20 digits.
    AppendJsonUnsigned(&out, UINT64_MAX);
    out.push_back(',');
    AppendJsonBool(&out, true);
    out.push_back(',');
    AppendJsonBool(&out, false);
    EXPECT_EQ(out, "\"q\\\"\",null,0,4194304,18446744073709551615,true,false");
}

// Each case writes through JsonWriter; `complete` is whether every call
// came in its place and every object and array is closed.
TEST(JsonWriter, PlacesKeysCommasAndNesting)
{
    // One writer case: a label, a captureless lambda that drives the writer, the expected text
    // (null when it is not checked), and whether the writer reports its output complete.
    struct Case {
        const char* what;
        void (*write)(JsonWriter* json);
        const char* json;
        bool complete;
    };
    // clang-format off
    const Case cases[] = {
        {"empty object", [](JsonWriter* j) { JsonBeginObject(j); JsonEndObject(j); }, "{}", true},
        {"empty array", [](JsonWriter* j) { JsonBeginArray(j); JsonEndArray(j); }, "[]", true},
        {"members", [](JsonWriter* j) {
             JsonBeginObject(j);
             JsonKey(j, "a"); JsonUnsigned(j, 1);
             JsonKey(j, "b"); JsonText(j, "x");
             JsonKey(j, "c"); JsonBool(j, true);
             JsonKey(j, "d"); JsonNull(j);
             JsonKey(j, "e"); JsonText(j, nullptr);
             JsonEndObject(j);
         }, "{\"a\": 1, \"b\": \"x\", \"c\": true, \"d\": null, \"e\": null}", true},
        {"elements", [](JsonWriter* j) {
             JsonBeginArray(j);
             JsonUnsigned(j, 0); JsonText(j, "s"); JsonBool(j, false); JsonNull(j);
             JsonEndArray(j);
         }, "[0, \"s\", false, null]", true},
        {"nesting: first members after an open brace have no comma", [](JsonWriter* j) {
             JsonBeginObject(j);
             JsonKey(j, "o"); JsonBeginObject(j); JsonKey(j, "m"); JsonUnsigned(j, 1); JsonEndObject(j);
             JsonKey(j, "l"); JsonBeginArray(j);
             JsonUnsigned(j, 1);
             JsonBeginObject(j); JsonKey(j, "k"); JsonBool(j, false); JsonEndObject(j);
             JsonBeginArray(j); JsonEndArray(j);
             JsonEndArray(j);
             JsonKey(j, "e"); JsonBeginArray(j); JsonEndArray(j);
             JsonEndObject(j);
         }, "{\"o\": {\"m\": 1}, \"l\": [1, {\"k\": false}, []], \"e\": []}", true},
        {"objects in an array", [](JsonWriter* j) {
             JsonBeginArray(j);
             JsonBeginObject(j); JsonKey(j, "a"); JsonUnsigned(j, 1); JsonEndObject(j);
             JsonBeginObject(j); JsonKey(j, "b"); JsonUnsigned(j, 2); JsonEndObject(j);
             JsonEndArray(j);
         }, "[{\"a\": 1}, {\"b\": 2}]", true},
        {"keys and values escaped", [](JsonWriter* j) {
             JsonBeginObject(j); JsonKey(j, "k\"\x01"); JsonText(j, "\\\xE9"); JsonEndObject(j);
         }, "{\"k\\\"\\u0001\": \"\\\\\\u00E9\"}", true},
        {"or null", [](JsonWriter* j) {
             JsonBeginArray(j);
             // The first argument of the OrNull forms decides between the value and null; the
             // value is ignored when it is false.
             JsonUnsignedOrNull(j, true, 7); JsonUnsignedOrNull(j, false, 7);
             JsonBoolOrNull(j, true, false); JsonBoolOrNull(j, false, true);
             JsonEndArray(j);
         }, "[7, null, false, null]", true},
        {"a member without its key", [](JsonWriter* j) {
             // A value written straight into an object has no key, so the writer must report the
             // output incomplete.
             JsonBeginObject(j); JsonUnsigned(j, 1); JsonEndObject(j);
         }, nullptr, false},
        {"a key in an array", [](JsonWriter* j) {
             JsonBeginArray(j); JsonKey(j, "k"); JsonUnsigned(j, 1); JsonEndArray(j);
         }, nullptr, false},
        {"a key without its value", [](JsonWriter* j) {
             JsonBeginObject(j); JsonKey(j, "k"); JsonEndObject(j);
         }, nullptr, false},
        {"an end without its begin", [](JsonWriter* j) { JsonEndArray(j); }, "", false},
        {"an array closed as an object", [](JsonWriter* j) {
             JsonBeginArray(j); JsonEndObject(j);
         }, nullptr, false},
        {"left open", [](JsonWriter* j) { JsonBeginObject(j); }, "{", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "x";  // the writer appends
        JsonWriter json = JsonWriterOn(&out);
        c.write(&json);
        if (c.json) {
            EXPECT_EQ(out, std::string("x") + c.json);
        }
        // A writer counts as complete only when every call came in its place and every object and
        // array is closed.
        EXPECT_EQ(JsonWriterComplete(json), c.complete);
    }
}

// A folder separator on Windows, where no name holds it; elsewhere a byte of the name.
#ifdef _WIN32
const char* const BACKSLASH_IN_NAME = "a\\b";
#else
const char* const BACKSLASH_IN_NAME = "a\\x5Cb";
#endif

// A name as text (Printable), in the SVG (PrintableReplacing), and a stamp
// (PrintableBytes); each invalid byte is dealt with alone.
TEST(ReportText, NamesAndStampsTable)
{
    // Printable keeps valid UTF-8 but writes control characters, C1 controls (encoded as \xC2\x80
    // to \xC2\x9F) and invalid bytes as \xXX, while U+00A0 stays as it is. PrintableReplacing
    // writes one U+FFFD for each invalid byte. PrintableBytes writes every byte from 0x80 up, and
    // the backslash, as \xXX.
    struct Case {
        const char* bytes;
        const char* printable;
        const char* replacing;
        const char* stamp;
    };
    // clang-format off
    const Case cases[] = {
        {"plain.bin", "plain.bin", "plain.bin", "plain.bin"},
        {"\xD0\xBF\xD1\x80.bin", "\xD0\xBF\xD1\x80.bin", "\xD0\xBF\xD1\x80.bin", "\\xD0\\xBF\\xD1\\x80.bin"},
        {"\xE5\x9B\xBA \xF0\x9F\x93\xA1", "\xE5\x9B\xBA \xF0\x9F\x93\xA1", "\xE5\x9B\xBA \xF0\x9F\x93\xA1",
         "\\xE5\\x9B\\xBA \\xF0\\x9F\\x93\\xA1"},
        {"a\x01" "b\x1F\x7F", "a\\x01b\\x1F\\x7F", "a\\x01b\\x1F\\x7F", "a\\x01b\\x1F\\x7F"},
        {"c1\xC2\x80\xC2\x9F|\xC2\xA0", "c1\\xC2\\x80\\xC2\\x9F|\xC2\xA0", "c1\\xC2\\x80\\xC2\\x9F|\xC2\xA0",
         "c1\\xC2\\x80\\xC2\\x9F|\\xC2\\xA0"},
        {"a\\b", BACKSLASH_IN_NAME, BACKSLASH_IN_NAME, "a\\x5Cb"},
        {"bad\xFF", "bad\\xFF", "bad\xEF\xBF\xBD", "bad\\xFF"},
        {"cut\xD0", "cut\\xD0", "cut\xEF\xBF\xBD", "cut\\xD0"},
        {"\xE2\x82" "A", "\\xE2\\x82A", "\xEF\xBF\xBD\xEF\xBF\xBD" "A", "\\xE2\\x82A"},
        {"\x80\xBF", "\\x80\\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\\x80\\xBF"},
        {"\xC0\xAF", "\\xC0\\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\\xC0\\xAF"},          // overlong '/'
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xE0\\x80\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xED\\xA0\\x80"},  // surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\\xF4\\x8F\\xBF\\xBF"},  // U+10FFFF
        {"\xF5\x80", "\\xF5\\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", "\\xF5\\x80"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(Printable(c.bytes), c.printable) << c.bytes;
        EXPECT_EQ(PrintableReplacing(c.bytes), c.replacing) << c.bytes;
        EXPECT_EQ(PrintableBytes(c.bytes), c.stamp) << c.bytes;
    }
}

// A name in JSON: its own characters, U+FFFD for each invalid byte, and the
// path's members with "_hex" only then.
// Every line for stderr: the program, the name escaped as a table escapes
// it (nothing that could end the line or move the cursor), what, the reason.
TEST(ReportText, ErrorLineTable)
{
    // A null name drops the "name: " part, and an empty reason drops ": reason". An empty name
    // keeps its colon. Newline, carriage return, ESC and DEL are escaped, and so is an invalid
    // byte, while valid UTF-8 stays.
    const struct {
        const char* name;
        const char* what;
        const char* reason;
        const char* line;
    } cases[] = {
        {nullptr, "no command given", "", "korvanta-cli: no command given\n"},
        {"a.bin", "not opened", "No such file or directory",
         "korvanta-cli: a.bin: not opened: No such file or directory\n"},
        {"a.bin", "rejected", "", "korvanta-cli: a.bin: rejected\n"},
        {"line\nbreak\r\x1b[2J\x7f.bin", "not opened", "gone",
         "korvanta-cli: line\\x0Abreak\\x0D\\x1B[2J\\x7F.bin: not opened: gone\n"},
        {"caf\xc3\xa9 \xff.bin", "picture not written", "it is the image itself",
         "korvanta-cli: caf\xc3\xa9 \\xFF.bin: picture not written: it is the image itself\n"},
        {"-", "standard input is a terminal", "",
         "korvanta-cli: -: standard input is a terminal\n"},
        {"", "x", "", "korvanta-cli: : x\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorLine(c.name, c.what, c.reason), c.line);
    }
    EXPECT_EQ(ErrorLine("a", "b"), "korvanta-cli: a: b\n");
    // With no command the hint points at the general help; with one it points at that command's
    // help.
    EXPECT_EQ(TryHelpLine(""), "Try 'korvanta-cli --help'.\n");
    EXPECT_EQ(TryHelpLine("extract"), "Try 'korvanta-cli extract --help'.\n");
}

TEST(JsonWriter, NamesTable)
{
    struct Case {
        std::string bytes;
        const char* json;
        bool replaced;
    };
    // clang-format off
    const Case cases[] = {
        {"", "\"\"", false},
        {"a\"b\\c/", "\"a\\\"b\\\\c/\"", false},
        {"\xD0\xBF\xD1\x80.bin", "\"\xD0\xBF\xD1\x80.bin\"", false},
        {"\xE5\x9B\xBA\xF0\x9F\x93\xA1", "\"\xE5\x9B\xBA\xF0\x9F\x93\xA1\"", false},
        {std::string("\0\x01\n\x7F", 4), "\"\\u0000\\u0001\\u000A\\u007F\"", false},
        {"\xC2\x85\xC2\xA0", "\"\\u0085\xC2\xA0\"", false},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\"", false},
        {"bad\xFF.bin", "\"bad\\uFFFD.bin\"", true},
        {"\xE2\x82" "A", "\"\\uFFFD\\uFFFDA\"", true},
        {"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\"", true},
        {"\xC0\xAF", "\"\\uFFFD\\uFFFD\"", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(AppendJsonName(&out, c.bytes.data(), c.bytes.size()), c.replaced) << c.bytes;
        EXPECT_EQ(out, c.json) << c.bytes;
    }

    std::string out;
    JsonWriter json = JsonWriterOn(&out);
    JsonBeginObject(&json);
    // JsonPathMembers writes the key, then a "_hex" key with the raw bytes in lowercase hex, but
    // only when a replacement happened. "b\xFF\x01" gives "62ff01".
    JsonPathMembers(&json, "image", "ok\xD0\xBF");
    JsonPathMembers(&json, "other", "b\xFF\x01");
    JsonKey(&json, "size");
    JsonUnsigned(&json, 1);
    JsonEndObject(&json);
    EXPECT_TRUE(JsonWriterComplete(json));
    EXPECT_EQ(out, "{\"image\": \"ok\xD0\xBF\", \"other\": \"b\\uFFFD\\u0001\", "
                   "\"other_hex\": \"62ff01\", \"size\": 1}");
}

TEST(ReportText, HexHasEightDigitsAtLeast)
{
    // At least eight uppercase digits; longer values keep all their digits, as the nine of
    // 0x123456789 show.
    EXPECT_EQ(Hex(0), "0x00000000");
    EXPECT_EQ(Hex(0xE3000010), "0xE3000010");
    EXPECT_EQ(Hex(0xABCDEF), "0x00ABCDEF");
    EXPECT_EQ(Hex(uint64_t{0x123456789}), "0x123456789");
    EXPECT_EQ(Decimal(UINT64_MAX), "18446744073709551615");
}

TEST(ReportText, AlignedRowsTable)
{
    using Rows = std::vector<std::vector<std::string>>;
    // Columns are two spaces apart and as wide as their widest cell. right[i] aligns column i
    // right, and missing entries mean left. Trailing blanks are trimmed, even those inside a last
    // cell.
    struct Case {
        const char* what;
        Rows rows;
        std::vector<bool> right;
        const char* text;
    };
    const Case cases[] = {
        {"left, two spaces apart",
         {{"a", "bb", "c"}, {"ccc", "d", "e"}},
         {},
         "a    bb  c\nccc  d   e\n"},
        {"right-aligned columns",
         {{"#", "Name"}, {"10", "x"}, {"9", "yy"}},
         {true},
         " #  Name\n10  x\n 9  yy\n"},
        {"right past the left",
         {{"a", "1", "z"}, {"bb", "222", "z"}},
         {false, true},
         "a     1  z\nbb  222  z\n"},
        {"no blanks at a line's end",
         {{"a", ""}, {"bbb", "c"}, {"d", "e  "}},
         {},
         "a\nbbb  c\nd    e\n"},
        {"an empty first column indents",
         {{"", "x", "y"}, {"", "long", "z"}},
         {},
         "  x     y\n  long  z\n"},
        {"rows of different lengths",
         {{"a"}, {"bb", "c"}, {"d", "e", "f"}},
         {},
         "a\nbb  c\nd   e  f\n"},
        {"no rows", {}, {true}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "x\n";
        AppendAlignedRows(c.rows, c.right, &out);
        EXPECT_EQ(out, std::string("x\n") + c.text);
    }
}

InspectedBlock Block(const char* name, BlockId id, bool found, uint64_t matches, uint64_t offset,
                     bool extentReadable, uint32_t extent, bool pastEnd, const char* version,
                     const char* date)
{
    // The whole block is zeroed first, so fields not set here and the text padding after shorter
    // strings are zero.
    InspectedBlock b;
    std::memset(&b, 0, sizeof b);
    b.name = name;
    b.id = id;
    b.found = found;
    b.matches = matches;
    b.offset = offset;
    b.extentReadable = extentReadable;
    b.extent = extent;
    b.pastEnd = pastEnd;
    std::strncpy(b.version, version, STAMP_TEXT_LEN);
    std::strncpy(b.date, date, STAMP_TEXT_LEN);
    return b;
}

ImageInspection SmallReport()
{
    // Four blocks that exercise every mark. maincodeC has 3 matches ('*'), an extent past the end
    // ('!') and a control byte in its version. CAS_data is not found. logo at 0xFF8, only 8 bytes
    // before the 4096-byte end, has an unreadable extent ('?').
    ImageInspection r;
    std::memset(&r, 0, sizeof r);
    r.status = IMAGE_ACCEPTED;
    r.opened = true;
    r.size = 0x1000;
    r.board = BoardForModel(BOARD_3329C);
    r.blocks[0] = Block("bootloader", BOOTLOADER_ID, true, 1, 0, true, 0x80, false, "V1", "2024");
    r.blocks[1] =
        Block("maincodeC", MAINCODE_ID, true, 3, 0x100, true, 0x2000, true, "V2.13.07\x01", "");
    r.blocks[2] = Block("CAS_data", 0x08F70100, false, 0, 0, false, 0, false, "", "");
    r.blocks[3] = Block("logo", 0x02FD0100, true, 1, 0xFF8, false, 0, false, "", "");
    r.blockCount = 4;
    return r;
}

TEST(FormatInfoText, ColumnsAndMarks)
{
    // A not-found block shows "-" in each column. A found block with an unreadable extent stops
    // after its "?" because its empty texts are trimmed. Each mark used adds a footnote line.
    std::string out;
    FormatInfoText("img.bin", SmallReport(), &out);
    EXPECT_EQ(out, "Image:   img.bin\n"
                   "Size:    4096 bytes\n"
                   "Board:   ALI-3329C\n"
                   "\n"
                   "#  Name        Id          Offset       Extent       Version       Date\n"
                   "0  bootloader  0xE3000010  0x00000000   0x00000080   V1            2024\n"
                   "1  maincodeC   0x01FE0101  0x00000100*  0x00002000!  V2.13.07\\x01\n"
                   "2  CAS_data    0x08F70100  -            -            -             -\n"
                   "3  logo        0x02FD0100  0x00000FF8   ?\n"
                   "\n"
                   "* maincodeC: the identifier occurs 3 times; the last one is used\n"
                   "! the extent reaches beyond the end of the image\n"
                   "? the extent field lies beyond the end of the image\n");
}

TEST(FormatInfoText, RejectedImages)
{
    struct Case {
        InspectionStatus status;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {IMAGE_NOT_OPENED, "Image:   x.bin\nStatus:  rejected: cannot be opened for reading\n"},
        {IMAGE_NO_BOOTLOADER,
         "Image:   x.bin\nSize:    7 bytes\n"
         "Status:  rejected: not a firmware image: no bootloader word 0xE3000010\n"},
        {IMAGE_NO_MAINCODE, "Image:   x.bin\nSize:    7 bytes\nStatus:  rejected: no main-code block 0x01FE0101\n"},
        {IMAGE_UNRECOGNISED_VARIANT,
         "Image:   x.bin\nSize:    7 bytes\nStatus:  rejected: unrecognised board variant byte\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        ImageInspection r;
        std::memset(&r, 0, sizeof r);
        r.status = c.status;
        // An image that was not opened gets no Size line; every other rejected image shows its
        // size before the status.
        r.opened = c.status != IMAGE_NOT_OPENED;
        r.size = c.status == IMAGE_NOT_OPENED ? 0 : 7;
        std::string out;
        FormatInfoText("x.bin", r, &out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(FormatInfoJson, Shape)
{
    // A not-found block gives null offset, extent, past_end, version and date. An unreadable
    // extent gives null extent and past_end but keeps empty texts. The report is one line ending
    // in a newline.
    ImageInspection r = SmallReport();
    std::string out;
    FormatInfoJson("img.bin", r, &out);
    EXPECT_EQ(out,
              "{\"image\": \"img.bin\", \"size\": 4096, \"status\": \"ok\", "
              "\"board\": {\"model\": 3, \"name\": \"ALI-3329C\"}, \"blocks\": ["
              "{\"index\": 0, \"name\": \"bootloader\", \"id\": \"0xE3000010\", \"found\": true, "
              "\"matches\": 1, \"offset\": 0, \"extent\": 128, \"past_end\": false, "
              "\"version\": \"V1\", \"date\": \"2024\"}, "
              "{\"index\": 1, \"name\": \"maincodeC\", \"id\": \"0x01FE0101\", \"found\": true, "
              "\"matches\": 3, \"offset\": 256, \"extent\": 8192, \"past_end\": true, "
              "\"version\": \"V2.13.07\\u0001\", \"date\": \"\"}, "
              "{\"index\": 2, \"name\": \"CAS_data\", \"id\": \"0x08F70100\", \"found\": false, "
              "\"matches\": 0, \"offset\": null, \"extent\": null, \"past_end\": null, "
              "\"version\": null, \"date\": null}, "
              "{\"index\": 3, \"name\": \"logo\", \"id\": \"0x02FD0100\", \"found\": true, "
              "\"matches\": 1, \"offset\": 4088, \"extent\": null, \"past_end\": null, "
              "\"version\": \"\", \"date\": \"\"}"
              "], \"hints\": []}\n");

    const InspectionStatus rejected[] = {IMAGE_NOT_OPENED, IMAGE_NO_BOOTLOADER, IMAGE_NO_MAINCODE,
                                         IMAGE_UNRECOGNISED_VARIANT};
    const char* names[] = {"not_opened", "no_bootloader", "no_maincode", "unrecognised_variant"};
    // Every rejected status gives board null and empty blocks and hints, and the image name is
    // still escaped.
    for (int i = 0; i < 4; ++i) {
        ImageInspection bad;
        std::memset(&bad, 0, sizeof bad);
        bad.status = rejected[i];
        bad.size = 12;
        out.clear();
        FormatInfoJson("a\"b", bad, &out);
        EXPECT_EQ(out, std::string("{\"image\": \"a\\\"b\", \"size\": 12, \"status\": \"") +
                           names[i] + "\", \"board\": null, \"blocks\": [], \"hints\": []}\n");
    }
}

}  // namespace

namespace {

BlockHash Hashed(const char* hex)
{
    // Zeroed first, so the hex text copied in ends with a terminator.
    BlockHash h;
    std::memset(&h, 0, sizeof h);
    h.hashed = true;
    std::strncpy(h.hex, hex, SHA256_HEX_LEN);
    return h;
}

TEST(FormatInfoJson, HashKeyInEveryBlockNullWhereNothingIsSaved)
{
    // Only the first two blocks carry a hash. The not-found CAS_data and the unhashed logo must
    // still get the key, with null.
    BlockHash hashes[CATALOGUE_MAX] = {};
    hashes[0] = Hashed(std::string(64, 'a').c_str());
    hashes[1] = Hashed(std::string(64, 'b').c_str());
    std::string out;
    FormatInfoJson("img.bin", SmallReport(), &out, hashes);
    std::string plain;
    FormatInfoJson("img.bin", SmallReport(), &plain);
    // The same object with one more key at the end of each block.
    std::string expected = plain;
    size_t at = 0;
    const std::string keys[] = {", \"sha256\": \"" + std::string(64, 'a') + "\"",
                                ", \"sha256\": \"" + std::string(64, 'b') + "\"",
                                ", \"sha256\": null", ", \"sha256\": null"};
    // For each block in turn, finds its "date" member, then the brace closing that block, and
    // inserts the key before it. The date values here hold no brace.
    for (const std::string& key : keys) {
        at = expected.find("\"date\": ", at);
        ASSERT_NE(at, std::string::npos);
        at = expected.find('}', at);
        expected.insert(at, key);
        // Moves past the inserted key and its brace, so the next search starts in the next block.
        at += key.size() + 1;
    }
    EXPECT_EQ(out, expected);
    // Adding hashes must keep the whole report on one line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(FormatInfoText, HashLinesUnderTheTableForFoundBlocks)
{
    // Lines list found blocks only, padded to a common width. The found logo with no saved hash
    // shows "-", and the missing CAS_data gets no line.
    BlockHash hashes[CATALOGUE_MAX] = {};
    hashes[0] = Hashed(std::string(64, 'a').c_str());
    hashes[1] = Hashed(std::string(64, 'b').c_str());
    std::string out;
    FormatInfoText("img.bin", SmallReport(), &out, hashes);
    std::string plain;
    FormatInfoText("img.bin", SmallReport(), &plain);
    EXPECT_EQ(out, plain +
                       "\n"
                       "SHA-256 of each block as extract writes it:\n"
                       "bootloader  " +
                       std::string(64, 'a') +
                       "\n"
                       "maincodeC   " +
                       std::string(64, 'b') +
                       "\n"
                       "logo        -\n");
    // A rejected image has no blocks and no hash lines.
    ImageInspection rejected;
    std::memset(&rejected, 0, sizeof rejected);
    rejected.status = IMAGE_NO_BOOTLOADER;
    rejected.opened = true;
    std::string a, b;
    FormatInfoText("x.bin", rejected, &a, hashes);
    FormatInfoText("x.bin", rejected, &b);
    EXPECT_EQ(a, b);
}

// A hand-made comparison: ALI-3329C on both sides, one block changed, one
// only in A, one only in B (with a control byte in its version).
ImageComparison SmallComparison()
{
    // The static copy is cleared and rebuilt on every call, so each caller gets the same
    // comparison. In each block entry the two numbers are its index in a.blocks and in b.blocks,
    // -1 where a side lacks it.
    static ImageComparison r;
    std::memset(&r, 0, sizeof r);
    r.a = SmallReport();
    r.b = SmallReport();
    std::strcpy(r.b.blocks[1].version, "V2\x01");
    r.b.blocks[0].extentReadable = false;
    r.b.blocks[2] = Block("CAS_data", 0x08F70100, true, 1, 0x800, true, 0x10, false, "c", "d");
    r.compared = true;
    r.identical = false;
    r.blockCount = 4;
    r.blocks[0] = {"bootloader", BLOCK_SAME, 0, 0};
    r.blocks[1] = {"maincodeC", BLOCK_CHANGED, 1, 1};
    r.blocks[2] = {"CAS_data", BLOCK_ONLY_B, -1, 2};
    r.blocks[3] = {"logo", BLOCK_ONLY_A, 3, -1};
    return r;
}

TEST(FormatDiffText, BoardsTableAndVerdict)
{
    // Three entries are not "same", giving "3 blocks differ". logo's empty texts leave blank A
    // columns, and the missing sides show "-".
    ImageComparison r = SmallComparison();
    std::string out;
    FormatDiffText(r, &out);
    EXPECT_EQ(
        out,
        "A and B are ALI-3329C\n"
        "\n"
        "Name        State    A offset    A version     A date  B offset    B version  B date\n"
        "bootloader  same     0x00000000  V1            2024    0x00000000  V1         2024\n"
        "maincodeC   changed  0x00000100  V2.13.07\\x01          0x00000100  V2\\x01\n"
        "CAS_data    only_b   -           -             -       0x00000800  c          d\n"
        "logo        only_a   0x00000FF8                        -           -          -\n"
        "\n"
        "3 blocks differ\n");

    // Keeps two blocks, both same, marked identical, and the last line becomes "identical".
    r.blockCount = 2;
    r.blocks[1].state = BLOCK_SAME;
    r.identical = true;
    out.clear();
    FormatDiffText(r, &out);
    // Searching back from size - 2 skips the final newline, so this picks out the last line.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "identical\n");

    r.identical = false;
    // With the boards now differing, the first line names each side, and the verdict adds the
    // boards to the one changed block.
    r.b.board = BoardForModel(BOARD_3329B);
    r.blockCount = 2;
    r.blocks[1].state = BLOCK_CHANGED;
    out.clear();
    FormatDiffText(r, &out);
    EXPECT_EQ(out.substr(0, out.find('\n')), "A is ALI-3329C, B is ALI-3329B");
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "1 block differs; the boards differ\n");
}

TEST(FormatDiffJson, ShapeAndTrouble)
{
    // B's bootloader has an unreadable extent, so its extent is null. A block missing from one
    // side is null on that side.
    std::string out;
    FormatDiffJson("a.bin", "b\"in", SmallComparison(), &out);
    const std::string image =
        "\"size\": 4096, \"status\": \"ok\", \"board\": {\"model\": 3, \"name\": \"ALI-3329C\"}}";
    EXPECT_EQ(
        out,
        "{\"a\": {\"image\": \"a.bin\", " + image + ", \"b\": {\"image\": \"b\\\"in\", " + image +
            ", \"identical\": false, \"blocks\": ["
            "{\"name\": \"bootloader\", \"state\": \"same\", "
            "\"a\": {\"offset\": 0, \"extent\": 128, \"version\": \"V1\", \"date\": \"2024\"}, "
            "\"b\": {\"offset\": 0, \"extent\": null, \"version\": \"V1\", \"date\": \"2024\"}}, "
            "{\"name\": \"maincodeC\", \"state\": \"changed\", "
            "\"a\": {\"offset\": 256, \"extent\": 8192, \"version\": \"V2.13.07\\u0001\", "
            "\"date\": \"\"}, "
            "\"b\": {\"offset\": 256, \"extent\": 8192, \"version\": \"V2\\u0001\", \"date\": "
            "\"\"}}, "
            "{\"name\": \"CAS_data\", \"state\": \"only_b\", \"a\": null, "
            "\"b\": {\"offset\": 2048, \"extent\": 16, \"version\": \"c\", \"date\": \"d\"}}, "
            "{\"name\": \"logo\", \"state\": \"only_a\", "
            "\"a\": {\"offset\": 4088, \"extent\": null, \"version\": \"\", \"date\": \"\"}, "
            "\"b\": null}"
            "]}\n");

    // Trouble: both sides with their status, identical null, no blocks.
    static ImageComparison trouble;
    // Static, like SmallComparison's result. compared false gives identical null and no blocks,
    // and the unopened side shows size 0 and board null.
    trouble = SmallComparison();
    trouble.compared = false;
    trouble.b.status = IMAGE_NOT_OPENED;
    trouble.b.board = nullptr;
    trouble.b.size = 0;
    out.clear();
    FormatDiffJson("a.bin", "gone.bin", trouble, &out);
    EXPECT_EQ(out,
              "{\"a\": {\"image\": \"a.bin\", " + image +
                  ", \"b\": {\"image\": \"gone.bin\", \"size\": 0, \"status\": \"not_opened\", "
                  "\"board\": null}, \"identical\": null, \"blocks\": []}\n");
}

TEST(Sha256, KnownDigestsWholeAndInPieces)
{
    // Messages with known digests, from empty up to a million bytes, each fed in pieces of 1, 7
    // and 64 bytes and 1 MiB.
    const struct {
        std::string message;
        const char* hex;
        // clang-format off
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // clang-format on
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20}) {
            // The million-byte message skips the 1- and 7-byte pieces only to save time.
            if (c.message.size() > 100000 && piece < 64) {
                continue;  // byte by byte is slow
            }
            SCOPED_TRACE(c.message.substr(0, 10) + " piece " + std::to_string(piece));
            Sha256 hash;
            ASSERT_TRUE(Sha256Begin(&hash)) << hash.error;
            for (size_t at = 0; at < c.message.size(); at += piece) {
                ASSERT_TRUE(Sha256Update(&hash, c.message.data() + at,
                                         std::min(piece, c.message.size() - at)))
                    << hash.error;
            }
            uint8_t digest[SHA256_DIGEST_LEN];
            ASSERT_TRUE(Sha256Finish(&hash, digest)) << hash.error;
            // Finish releases the hash state, leaving the pointer null.
            EXPECT_EQ(hash.state, nullptr);
            char hex[SHA256_HEX_LEN + 1];
            // The digest as 64 lowercase hex digits and a terminator, hence the extra byte in hex.
            Sha256Hex(digest, hex);
            EXPECT_STREQ(hex, c.hex);
        }
    }
}

}  // namespace
