/*
 * Parses the command line into a CliOptions struct in two stages. First, a loop over argv sends
 * each argument either to the option table or to the operand rules of the command chosen so far.
 * Then, once every argument is read, per-command checks run. Two static tables, the command rows
 * and the option rows, drive the parsing, the error messages, the spelling suggestions, the help
 * text and the exported accessors for completion generators. Extra images and scan paths are only
 * counted; NextOperand later walks argv again with the same rules to hand them out, so argv must
 * stay alive as long as the options are used. Every failure writes a one-line reason into the
 * caller's buffer and returns PARSE_USAGE_ERROR.
 */
#include "cli_options.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes only when a buffer exists. vsnprintf truncates to errLen and ends with a NUL, so a long
// message cannot overrun. It always returns PARSE_USAGE_ERROR, so callers can write `return
// Fail(...)` in one step.
ParseStatus Fail(char* err, size_t errLen, const char* format, ...)
{
    if (err && errLen > 0) {
        va_list args;
        va_start(args, format);
        vsnprintf(err, errLen, format, args);
        va_end(args);
    }
    return PARSE_USAGE_ERROR;
}

bool Equal(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

// Each command, its name and what it does, in the order the help lists them.
struct CommandRow {
    CliCommand command;
    const char* name;
    const char* summary;
};

// This order is the help's listing order and the index order of CliCommandAt. When two names are
// equally near a typo, the earlier row wins, because Nearer replaces its best only on a strictly
// smaller distance.
const CommandRow COMMAND_ROWS[] = {
    {CLI_INFO, "info", "check images, tell the board and list every block"},
    {CLI_EXTRACT, "extract", "save blocks as files"},
    {CLI_DIFF, "diff", "compare two images block by block"},
    {CLI_MAP, "map", "map the flash: blocks, the gaps between them, overlaps"},
    {CLI_SCAN, "scan", "inspect every file under folders, a line per image"},
    {CLI_NORMALIZE, "normalize", "write a mended copy of a rejected dump"},
};

// Linear search over the rows. CLI_NO_COMMAND has no row, so it gets "", and a message built from
// it would show an empty name.
const char* CommandName(CliCommand command)
{
    for (const CommandRow& row : COMMAND_ROWS) {
        if (row.command == command) {
            return row.name;
        }
    }
    return "";
}

// The word that prints the help, `help [COMMAND]`; a command only in that it
// is suggested for a mistyped one.
const char HELP_WORD[] = "help";

// The number of one-character insertions, deletions, substitutions and
// exchanges of two neighbours that turn `a` into `b` (optimal string
// alignment): "scna" is one from "scan".
size_t EditDistance(const std::string& a, const std::string& b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row 0 and
    // column 0 are distances from the empty string, so they count up by one per character.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            size_t best = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // This is the neighbour exchange. For "scna" against "scan" at i=4, j=4, a[3]='a'
            // equals b[2] and a[2]='n' equals b[3], so d[4][4] ≤ d[2][2]+1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                best = std::min(best, d[i - 2][j - 2] + 1);
            }
            d[i][j] = best;
        }
    }
    return d[a.size()][b.size()];
}

// Farther than this from every name, a mistake gets no suggestion.
constexpr size_t SUGGESTION_DISTANCE = 2;

// Keeps `name` in *best when it is nearer to `typed` than what *best holds.
void Nearer(const std::string& typed, const char* name, const char** best, size_t* bestDistance)
{
    // An exact match is not a mistake of spelling ("--json=1": a flag given a value).
    const size_t distance = EditDistance(typed, name);
    // Callers start *bestDistance at SUGGESTION_DISTANCE+1, so the first name within 2 edits is
    // taken. After that, only a strictly nearer name replaces it. Example: "--josn" is 1 from
    // "--json" and is kept.
    if (distance > 0 && distance <= SUGGESTION_DISTANCE && distance < *bestDistance) {
        *best = name;
        *bestDistance = distance;
    }
}

// Which commands take an option: a bit per command.
constexpr unsigned CommandBit(CliCommand command)
{
    // The bit's position is the enum value, so CLI_NO_COMMAND uses bit 0 and CLI_MAP (4) gives
    // 0x10. The seven commands fit easily in an unsigned.
    return 1U << static_cast<unsigned>(command);
}

// All bits set, including CLI_NO_COMMAND's, so CheckOptionsBelong never rejects these options for
// any command.
constexpr unsigned EVERY_COMMAND = ~0U;

// One option: a flag, or an option with a value ("-o DIR", "--output DIR" or
// "--output=DIR").
struct OptionRow {
    const char* name;                // the long name
    const char* shortName;           // nullptr when there is none; messages use it where there is
    unsigned commands;               // CommandBit of each command that takes it
    // Each row sets exactly one of flag and value. TakeOption and Given rely on that to tell a
    // flag from an option with a value.
    bool CliOptions::*flag;          // a flag's place, nullptr for an option with a value
    const char* CliOptions::*value;  // a value's place
    const char* valueNoun;           // "NAME needs <noun>" when the value is missing
    const char* givenTwice;          // the message when the value is given twice
    const char* emptyValue;          // the message when the value is empty
};

// In the order in which an option given to a command that does not take it is
// reported, when there are several.
const OptionRow OPTIONS[] = {
    {"--help", "-h", EVERY_COMMAND, &CliOptions::help, nullptr, nullptr, nullptr, nullptr},
    {"--version", "-V", EVERY_COMMAND, &CliOptions::version, nullptr, nullptr, nullptr, nullptr},
    {"--quiet", "-q", EVERY_COMMAND, &CliOptions::quiet, nullptr, nullptr, nullptr, nullptr},
    {"--svg", nullptr, CommandBit(CLI_MAP), nullptr, &CliOptions::svgPath, "a file name",
     "the picture's file is given twice", "the picture's file name is empty"},
    {"--all", nullptr, CommandBit(CLI_EXTRACT) | CommandBit(CLI_SCAN), &CliOptions::all, nullptr,
     nullptr, nullptr, nullptr},
    {"--output", "-o", CommandBit(CLI_EXTRACT), nullptr, &CliOptions::outputDir, "a folder name",
     "the output folder is given twice", "the output folder name is empty"},
    {"--json", nullptr,
     CommandBit(CLI_INFO) | CommandBit(CLI_DIFF) | CommandBit(CLI_MAP) | CommandBit(CLI_SCAN) |
         CommandBit(CLI_NORMALIZE),
     &CliOptions::json, nullptr, nullptr, nullptr, nullptr},
    {"--hash", nullptr, CommandBit(CLI_INFO) | CommandBit(CLI_SCAN), &CliOptions::hash, nullptr,
     nullptr, nullptr, nullptr},
    {"--swap16", nullptr, CommandBit(CLI_NORMALIZE), &CliOptions::swap16, nullptr, nullptr, nullptr,
     nullptr},
    {"--swap32", nullptr, CommandBit(CLI_NORMALIZE), &CliOptions::swap32, nullptr, nullptr, nullptr,
     nullptr},
    {"--skip", nullptr, CommandBit(CLI_NORMALIZE), nullptr, &CliOptions::skipText,
     "a number of bytes", "--skip is given twice", "the number of bytes to skip is empty"},
    {"--files-from", nullptr, CommandBit(CLI_SCAN), nullptr, &CliOptions::filesFrom, "a file name",
     "the list of paths is given twice", "the list's file name is empty"},
    {"--null", "-0", CommandBit(CLI_SCAN), &CliOptions::nullSeparated, nullptr, nullptr, nullptr,
     nullptr},
    {"--jobs", "-j", CommandBit(CLI_SCAN), nullptr, &CliOptions::jobsText, "a number of threads",
     "the number of threads is given twice", "the number of threads is empty"},
    {"--progress", nullptr, CommandBit(CLI_SCAN), &CliOptions::progress, nullptr, nullptr, nullptr,
     nullptr},
    {"--no-progress", nullptr, CommandBit(CLI_SCAN), &CliOptions::noProgress, nullptr, nullptr,
     nullptr, nullptr},
};

// The row `arg` names, and where its value stands when `arg` holds it after
// '=' ("--output=DIR"); nullptr for an unknown option.
const OptionRow* FindOption(const char* arg, const char** attachedValue)
{
    *attachedValue = nullptr;
    // For each row, in table order: an exact long or short name first, then "NAME=value" for rows
    // with a value, then -j's joined form. A flag written with '=' ("--json=1") matches none of
    // these and ends as unknown.
    for (const OptionRow& row : OPTIONS) {
        if (Equal(arg, row.name) || (row.shortName && Equal(arg, row.shortName))) {
            return &row;
        }
        const size_t length = std::strlen(row.name);
        // arg[length] == '=' is what separates "--output=DIR" from a longer word such as
        // "--outputs". "--output=" yields an attached empty value, which TakeOption rejects.
        if (row.value && std::strncmp(arg, row.name, length) == 0 && arg[length] == '=') {
            *attachedValue = arg + length + 1;
            return &row;
        }
        // "-j4", as make and xargs take it; only -j, so that "-o=d" stays unknown.
        if (row.value == &CliOptions::jobsText && std::strncmp(arg, row.shortName, 2) == 0 &&
            arg[2] != '\0') {
            *attachedValue = arg + 2;
            // The joined text is not checked here. "-jx" is accepted as a value and is rejected
            // later by CheckScanOptions.
            return &row;
        }
    }
    // Reached for any other text as well, such as "-x" or "-o=d".
    return nullptr;
}

// An unknown option, with the nearest long option of the command (of any,
// before the command) when one is near: "--josn" gets "--json".
ParseStatus UnknownOption(const char* arg, CliCommand command, char* err, size_t errLen)
{
    const char* best = nullptr;
    size_t bestDistance = SUGGESTION_DISTANCE + 1;
    // Only long forms get a suggestion; a mistyped short option like "-x" gets the plain message.
    if (std::strncmp(arg, "--", 2) == 0) {
        const char* equals = std::strchr(arg, '=');
        // Only the part before '=' is compared, so "--outptu=DIR" can still suggest "--output".
        const std::string typed(arg, equals ? static_cast<size_t>(equals - arg) : std::strlen(arg));
        for (const OptionRow& row : OPTIONS) {
            // Before the command word, every option is a candidate. After it, only the command's
            // own options are. So "--sgv" suggests "--svg" when no command is given yet, but not
            // after `info`.
            if (command == CLI_NO_COMMAND || (row.commands & CommandBit(command)) != 0) {
                Nearer(typed, row.name, &best, &bestDistance);
            }
        }
    }
    if (best) {
        return Fail(err, errLen, "unknown option '%s'; did you mean '%s'?", arg, best);
    }
    return Fail(err, errLen, "unknown option '%s'", arg);
}

// The option argv[*i]; one with a value in the next argument moves *i past it.
ParseStatus TakeOption(int argc, char** argv, int* i, CliOptions* out, char* err, size_t errLen)
{
    const char* arg = argv[*i];
    const char* value = nullptr;
    const OptionRow* row = FindOption(arg, &value);
    if (!row) {
        return UnknownOption(arg, out->command, err, errLen);
    }
    // Repeating a flag ("-q -q") just sets it again and is not an error.
    if (row->flag) {
        out->*row->flag = true;
        return PARSE_OK;
    }
    if (!value) {
        // The next argument is taken as the value even when it starts with '-', so "-o -x" writes
        // into a folder named "-x".
        if (*i + 1 >= argc || !argv[*i + 1]) {
            return Fail(err, errLen, "%s needs %s", arg, row->valueNoun);
        }
        // Moving the caller's index past the value keeps the loop in ParseCommandLine from reading
        // it again as an operand.
        value = argv[++*i];
    }
    // out was zeroed before parsing, so a non-null pointer here means this option was already
    // given.
    if (out->*row->value) {
        return Fail(err, errLen, "%s", row->givenTwice);
    }
    // Catches an empty value in both forms, "--svg=" and "--svg ''".
    if (value[0] == '\0') {
        return Fail(err, errLen, "%s", row->emptyValue);
    }
    out->*row->value = value;
    return PARSE_OK;
}

// Matches the first operand against the command names. `help` never reaches here, because TakeWord
// takes it first. Without a match, the message suggests the nearest command or `help` (as for
// "hlep").
ParseStatus TakeCommand(const char* arg, CliOptions* out, char* err, size_t errLen)
{
    const char* best = nullptr;
    size_t bestDistance = SUGGESTION_DISTANCE + 1;
    for (const CommandRow& row : COMMAND_ROWS) {
        if (Equal(arg, row.name)) {
            out->command = row.command;
            return PARSE_OK;
        }
        Nearer(arg, row.name, &best, &bestDistance);
    }
    // `help` is tried after every command, so on an equal distance a command name is suggested
    // instead.
    Nearer(arg, HELP_WORD, &best, &bestDistance);
    if (best) {
        return Fail(err, errLen, "'%s' is not a command; did you mean '%s'?", arg, best);
    }
    return Fail(err, errLen, "'%s' is not a command", arg);
}

// The command, then its images (info: any number, diff: two, extract and map:
// one), then extract's block names.
ParseStatus TakeOperand(const char* arg, CliOptions* out, char* err, size_t errLen)
{
    if (out->command == CLI_NO_COMMAND) {
        return TakeCommand(arg, out, err, errLen);
    }
    // Scan paths are only counted; NextOperand reads them back from argv later.
    if (out->command == CLI_SCAN) {
        if (arg[0] == '\0') {
            return Fail(err, errLen, "a path is empty");
        }
        ++out->pathCount;
        return PARSE_OK;
    }
    // The first operand of every remaining command is its image; info and diff keep taking more
    // images after it.
    if (out->imageCount == 0 || out->command == CLI_INFO || out->command == CLI_DIFF) {
        if (out->command == CLI_DIFF && out->imageCount == 2) {
            return Fail(err, errLen, "diff takes two images, got another operand '%s'", arg);
        }
        // image keeps the first operand. Later images are only counted, and CheckImages reaches
        // them through NextImage.
        out->image = out->imageCount == 0 ? arg : out->image;
        ++out->imageCount;
        return PARSE_OK;
    }
    if (out->command == CLI_MAP) {
        return Fail(err, errLen, "map takes one image, got another operand '%s'", arg);
    }
    // For normalize, the second operand is OUT and a third is rejected. An empty OUT is caught
    // later, by CheckNormalize.
    if (out->command == CLI_NORMALIZE) {
        if (out->normalizeOut) {
            return Fail(err, errLen, "normalize takes IMAGE and OUT, got another operand '%s'",
                        arg);
        }
        out->normalizeOut = arg;
        return PARSE_OK;
    }
    // Only extract gets here: operands after IMAGE are block names. The 65th name (CLI_MAX_BLOCKS
    // is 64) fails.
    if (out->blockCount >= CLI_MAX_BLOCKS) {
        return Fail(err, errLen, "more than %d block names", CLI_MAX_BLOCKS);
    }
    out->blocks[out->blockCount++] = arg;
    return PARSE_OK;
}

// An operand: the word `help` before any command, the one command after it,
// or what TakeOperand takes.
ParseStatus TakeWord(const char* arg, bool* helpWord, CliOptions* out, char* err, size_t errLen)
{
    // `help help` is the general help, as `help` is.
    if (out->command == CLI_NO_COMMAND && Equal(arg, HELP_WORD)) {
        *helpWord = true;
        // Setting help makes ParseCommandLine return before its checks. A following word still
        // sets the command, so "help map" leaves command CLI_MAP with help set. After a command,
        // "help" is an ordinary operand: "map help" names an image.
        out->help = true;
        return PARSE_OK;
    }
    // Once `help COMMAND` is complete, any further word fails.
    if (*helpWord && out->command != CLI_NO_COMMAND) {
        return Fail(err, errLen, "help takes one command, got another operand '%s'", arg);
    }
    return TakeOperand(arg, out, err, errLen);
}

// Runs after every argument is read, so counts are final. It is the first check, so a missing
// command is reported before anything else.
ParseStatus CheckImages(const CliOptions& options, char* err, size_t errLen)
{
    if (options.command == CLI_NO_COMMAND) {
        return Fail(err, errLen, "no command given");
    }
    if (options.command == CLI_SCAN) {
        if (options.pathCount == 0 && !options.filesFrom) {
            return Fail(err, errLen, "scan needs a PATH or --files-from FILE");
        }
        return PARSE_OK;
    }
    if (options.command == CLI_DIFF && options.imageCount < 2) {
        return Fail(err, errLen, "diff needs two images, IMAGE_A and IMAGE_B");
    }
    // Reached by info, extract, map and normalize when no operand follows the command word, giving
    // e.g. "map needs an IMAGE".
    if (!options.image) {
        return Fail(err, errLen, "%s needs an IMAGE", CommandName(options.command));
    }
    // A second walk over the images, because all but the first are only counted. It finds empty
    // names in any position and counts "-". For "info a - -" the count is 2, and the call fails.
    int fromStandardInput = 0;
    OperandCursor cursor{};
    const char* image = nullptr;
    while (NextImage(options, &cursor, &image)) {
        if (image[0] == '\0') {
            return Fail(err, errLen, "the image name is empty");
        }
        fromStandardInput += Equal(image, "-") ? 1 : 0;
    }
    if (fromStandardInput > 1) {
        return Fail(err, errLen, "standard input ('-') can be read as one image only");
    }
    return PARSE_OK;
}

// A flag counts when true; an option with a value counts when its pointer was set.
bool Given(const CliOptions& options, const OptionRow& row)
{
    return row.flag ? options.*row.flag : options.*row.value != nullptr;
}

// "info, diff and map": the commands that take an option.
std::string Owners(unsigned commands)
{
    std::vector<const char*> names;
    for (const CommandRow& row : COMMAND_ROWS) {
        if ((commands & CommandBit(row.command)) != 0) {
            names.push_back(row.name);
        }
    }
    std::string text;
    for (size_t n = 0; n < names.size(); ++n) {
        if (n > 0) {
            text.append(n + 1 == names.size() ? " and " : ", ");
        }
        text.append(names[n]);
    }
    return text;
}

// Reports the first given option, in OPTIONS order, that the command does not take, named by its
// short form when it has one. "info -o d" gives "-o belongs to extract, not info". It runs only
// after CheckImages, so a command is set.
ParseStatus CheckOptionsBelong(const CliOptions& options, char* err, size_t errLen)
{
    for (const OptionRow& row : OPTIONS) {
        if ((row.commands & CommandBit(options.command)) != 0 || !Given(options, row)) {
            continue;
        }
        return Fail(err, errLen, "%s belongs to %s, not %s",
                    row.shortName ? row.shortName : row.name, Owners(row.commands).c_str(),
                    CommandName(options.command));
    }
    return PARSE_OK;
}

// Called for extract only. Exactly one of block names and --all must be present, and no name may
// be empty.
ParseStatus CheckBlocks(const CliOptions& options, char* err, size_t errLen)
{
    if (options.all && options.blockCount > 0) {
        return Fail(err, errLen, "give either block names or --all, not both");
    }
    if (!options.all && options.blockCount == 0) {
        return Fail(err, errLen, "extract needs block names or --all");
    }
    for (int b = 0; b < options.blockCount; ++b) {
        if (options.blocks[b][0] == '\0') {
            return Fail(err, errLen, "a block name is empty");
        }
    }
    return PARSE_OK;
}

// -j's number, --null only with a list, and one of --progress and --no-progress.
ParseStatus CheckScanOptions(CliOptions* options, char* err, size_t errLen)
{
    if (options->jobsText) {
        char* end = nullptr;
        // strtol would accept leading spaces and a sign, so the first character must also be a
        // digit, and end must reach the NUL. "+4", "4x", "0" and "257" all fail. An overflowing
        // number comes back as LONG_MAX, which is above CLI_MAX_JOBS. jobs stays 0 when -j is
        // absent.
        const long jobs = std::strtol(options->jobsText, &end, 10);
        if (*end != '\0' || options->jobsText[0] < '0' || options->jobsText[0] > '9' || jobs < 1 ||
            jobs > CLI_MAX_JOBS) {
            return Fail(err, errLen, "-j needs a number of threads from 1 to %d, not '%s'",
                        CLI_MAX_JOBS, options->jobsText);
        }
        options->jobs = static_cast<int>(jobs);
    }
    // --null only changes how the --files-from list is split, so it needs that list.
    if (options->nullSeparated && !options->filesFrom) {
        return Fail(err, errLen, "-0 separates the paths of --files-from, which is not given");
    }
    if (options->progress && options->noProgress) {
        return Fail(err, errLen, "give either --progress or --no-progress, not both");
    }
    return PARSE_OK;
}

// OUT, one transform at most, and --skip's number: decimal digits that fit.
ParseStatus CheckNormalize(CliOptions* options, char* err, size_t errLen)
{
    if (!options->normalizeOut) {
        return Fail(err, errLen, "normalize needs IMAGE and OUT");
    }
    if (options->normalizeOut[0] == '\0') {
        return Fail(err, errLen, "the output file name is empty");
    }
    // Counts the transforms given: a swap together with --skip, or both swaps, fails.
    const int given = (options->swap16 ? 1 : 0) + (options->swap32 ? 1 : 0) +
                      (options->skipText != nullptr ? 1 : 0);
    if (given > 1) {
        return Fail(err, errLen, "give one of --swap16, --swap32 and --skip, not several");
    }
    if (!options->skipText) {
        return PARSE_OK;
    }
    // Decimal digits only, with no sign or spaces; TakeOption has already rejected an empty value.
    // Before each step, value ≤ (UINT64_MAX − digit)/10 guarantees that value*10+digit still fits.
    // So UINT64_MAX itself is accepted and one more is rejected. digit is computed before the
    // digit test, but the test short-circuits before it is used.
    uint64_t value = 0;
    for (const char* c = options->skipText; *c != '\0'; ++c) {
        const auto digit = static_cast<uint64_t>(*c - '0');
        if (*c < '0' || *c > '9' || value > (UINT64_MAX - digit) / 10) {
            return Fail(err, errLen, "--skip needs a number of bytes, got '%s'", options->skipText);
        }
        value = value * 10 + digit;
    }
    options->skip = value;
    return PARSE_OK;
}

}  // namespace

// A zeroed cursor has next 0, which is moved to 1 to skip the program name. The fields then carry
// the walk across calls.
bool NextOperand(const CliOptions& options, OperandCursor* cursor, const char** operand)
{
    if (cursor->next == 0) {
        cursor->next = 1;
    }
    // The same reading of argv as ParseCommandLine's, which accepted it.
    while (cursor->next < options.argc) {
        const char* arg = options.argv[cursor->next++];
        // The same test as ParseCommandLine: after "--", a word not starting with '-', or a lone
        // "-" is an operand. The first such word is the command word and is skipped.
        if (cursor->optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            if (!cursor->commandSeen) {
                cursor->commandSeen = true;
                continue;
            }
            *operand = arg;
            // taken counts operands handed out; NextImage uses it to stop after the first image.
            ++cursor->taken;
            return true;
        }
        if (Equal(arg, "--")) {
            cursor->optionsEnded = true;
            continue;
        }
        const char* value = nullptr;
        const OptionRow* row = FindOption(arg, &value);
        // An option with its value in the next argument skips that argument too, so "-o DIR" never
        // yields DIR as an operand. An attached value ("-o=..." forms, "-j4") needs no skip.
        if (row && row->value && !value) {
            ++cursor->next;
        }
    }
    return false;
}

// For extract, map and normalize, only the first operand is an image. After it, taken is 1 and the
// call returns false, so "extract img a b" yields img only, not the block names.
bool NextImage(const CliOptions& options, OperandCursor* cursor, const char** image)
{
    switch (options.command) {
    case CLI_INFO:
    case CLI_DIFF:
        return NextOperand(options, cursor, image);
    case CLI_EXTRACT:
    case CLI_MAP:
    case CLI_NORMALIZE:
        return cursor->taken == 0 && NextOperand(options, cursor, image);
    case CLI_SCAN:
    case CLI_NO_COMMAND:
        break;
    }
    return false;
}

const char* CliCommandName(CliCommand command)
{
    return CommandName(command);
}

size_t CliCommandCount()
{
    return sizeof COMMAND_ROWS / sizeof COMMAND_ROWS[0];
}

CliCommand CliCommandAt(size_t index)
{
    // index must be below CliCommandCount(); there is no bounds check.
    return COMMAND_ROWS[index].command;
}

const char* CliCommandSummary(CliCommand command)
{
    for (const CommandRow& row : COMMAND_ROWS) {
        if (row.command == command) {
            return row.summary;
        }
    }
    return "";
}

size_t CliOptionCount()
{
    return sizeof OPTIONS / sizeof OPTIONS[0];
}

// index must be below CliOptionCount().
CliOptionView CliOptionAt(size_t index)
{
    const OptionRow& row = OPTIONS[index];
    CliValueKind value = CLI_VALUE_NONE;
    if (row.value != nullptr) {
        // What the value names, from the noun its message uses.
        const std::string noun = row.valueNoun;
        // The noun decides the kind: "a folder name" gives FOLDER, "a file name" gives FILE, and
        // anything else ("a number of bytes", "a number of threads") gives NUMBER. A new option's
        // noun must therefore contain one of these words to complete as a path.
        value = noun.find("folder") != std::string::npos ? CLI_VALUE_FOLDER
                : noun.find("file") != std::string::npos ? CLI_VALUE_FILE
                                                         : CLI_VALUE_NUMBER;
    }
    return {row.name, row.shortName, value};
}

bool CliOptionTakenBy(size_t index, CliCommand command)
{
    return (OPTIONS[index].commands & CommandBit(command)) != 0;
}

const char* GeneralUsage()
{
    // Built once, on the first call, into a function-local static. The returned pointer stays
    // valid for the rest of the program.
    static const std::string text = [] {
        std::string t =
            "Usage: korvanta-cli COMMAND [ARGUMENT]... [OPTION]...\n"
            "Inspects the flash images of set-top boxes built on ALi 3329 chips: which\n"
            "board each was built for, its blocks, their versions, dates and hashes.\n"
            "\nCommands:\n";
        for (const CommandRow& row : COMMAND_ROWS) {
            t.append("  ").append(row.name);
            // Pads each name to 12 columns so the summaries line up at column 14. "normalize" (9
            // characters) gets 3 spaces.
            t.append(std::string(12 - std::strlen(row.name), ' ')).append(row.summary);
            t.append("\n");
        }
        t.append("  help [COMMAND]  print this help, or the command's\n"
                 "\n"
                 "       korvanta-cli info IMAGE... [--json] [--hash]\n"
                 "       korvanta-cli extract IMAGE BLOCK... [-o DIR]\n"
                 "       korvanta-cli extract IMAGE --all [-o DIR]\n"
                 "       korvanta-cli diff IMAGE_A IMAGE_B [--json]\n"
                 "       korvanta-cli map IMAGE [--json] [--svg FILE]\n"
                 "       korvanta-cli scan PATH... [--files-from FILE] [-0] [--json] [--hash]\n"
                 "                         [--all] [-j N] [--progress|--no-progress]\n"
                 "       korvanta-cli normalize IMAGE OUT [--swap16 | --swap32 | --skip N] "
                 "[--json]\n"
                 "       korvanta-cli --help | --version\n"
                 "       korvanta-cli COMMAND --help\n"
                 "\n"
                 "Every command takes:\n"
                 "  -q, --quiet       nothing on stderr but errors\n"
                 "  -h, --help        print the command's help\n"
                 "  -V, --version     print the version\n"
                 "An IMAGE '-' is read from standard input (a pipe or a file, not a terminal).\n"
                 "'korvanta-cli help COMMAND' prints a command's options; 'man korvanta-cli'\n"
                 "says all.\n"
                 "\n"
                 "Exit codes, the same for every command but where said:\n"
                 "  0  done: every image accepted and every output written; diff: identical\n"
                 "  1  an image rejected or not opened; diff: the images differ; scan: no\n"
                 "     image accepted\n"
                 "  2  usage error; diff: also an image rejected or not read, as cmp has it\n"
                 "  3  an output not written (a block, the picture, OUT, standard output;\n"
                 "     diff: 2); scan: some path not read\n");
        return t;
    }();
    return text.c_str();
}

const char* CommandUsage(CliCommand command)
{
    // CLI_NO_COMMAND, and any value outside the switch, fall through to the general usage.
    switch (command) {
    case CLI_INFO:
        return "Usage: korvanta-cli info IMAGE... [--json] [--hash]\n"
               "Checks firmware images, tells each one's board variant and lists every block\n"
               "of the variant's catalogue: offset, extent, version and date. Several images\n"
               "are reported in turn, separated by a blank line.\n"
               "  --json            one JSON object per image, each on a line of its own\n"
               "  --hash            add each block's SHA-256, of the bytes extract writes\n"
               "Exit codes: 0 every image is accepted, 1 some image is rejected or cannot\n"
               "be opened, 2 usage error.\n";
    case CLI_EXTRACT:
        return "Usage: korvanta-cli extract IMAGE BLOCK... [-o DIR]\n"
               "       korvanta-cli extract IMAGE --all [-o DIR]\n"
               "Saves blocks, header included, as NAME.bin (bootloader.abs for the\n"
               "bootloader).\n"
               "  --all             every catalogue block found in the image\n"
               "  -o, --output DIR  folder to write into (default: the current folder)\n"
               "Exit codes: 0 every block written, 1 the image is rejected, 2 usage error,\n"
               "3 some block could not be written.\n";
    case CLI_DIFF:
        return "Usage: korvanta-cli diff IMAGE_A IMAGE_B [--json]\n"
               "Compares two firmware images block by block, by name: each block is same,\n"
               "changed (the bytes extract writes differ), only_a or only_b.\n"
               "  --json            print one JSON object instead of the table\n"
               "Exit codes: 0 identical, 1 some block or the board differs, 2 trouble (usage\n"
               "error, an image rejected or unreadable).\n";
    case CLI_MAP:
        return "Usage: korvanta-cli map IMAGE [--json] [--svg FILE]\n"
               "Maps the image's flash: where each block lies, what fills the gaps between\n"
               "them (erased 0xFF, zero 0x00 or other data) and which blocks overlap.\n"
               "  --json            print one JSON object instead of the table\n"
               "  --svg FILE        also draw the map as an SVG picture into FILE ('-': stdout)\n"
               "Exit codes: 0 the image is mapped, 1 it is rejected or cannot be read,\n"
               "2 usage error, 3 the picture could not be written.\n";
    case CLI_SCAN:
        return "Usage: korvanta-cli scan PATH... [--files-from FILE] [-0] [--json] [--hash]\n"
               "                        [--all] [-j N] [--progress|--no-progress]\n"
               "Inspects every file under the PATHs: a folder is walked depth first, each\n"
               "folder's entries in byte order of their names. Links to folders are not\n"
               "entered; FIFOs, sockets and devices are skipped. A line per image, printed\n"
               "in that order as soon as it is known, tab-separated:\n"
               "  BOARD  SIZE  VERSION  DATE  PATH     (the main-code block's version, date)\n"
               "A summary, and a progress line on a terminal, go to stderr.\n"
               "  --files-from FILE also the paths listed in FILE, one a line ('-': stdin)\n"
               "  -0, --null        FILE's paths end with a NUL byte (find -print0)\n"
               "  --json            each file's info --json object instead of the line\n"
               "  --hash            each block's SHA-256 in the JSON; the text line gets\n"
               "                    the main-code block's SHA-256 before the PATH\n"
               "  --all             a line for every file: a rejected or unreadable one has\n"
               "                    its status (no_bootloader, not_opened, ...) as BOARD\n"
               "                    and '-' for the values it has not\n"
               "  -j, --jobs N      N threads (default: the processors it may use)\n"
               "  --progress        show the progress line even when stderr is no terminal\n"
               "  --no-progress     never show it\n"
               "Exit codes: 0 some image accepted and every path read, 1 every path read\n"
               "and no image accepted, 2 usage error, 3 some path could not be walked or\n"
               "read (named on stderr; the others are still reported).\n";
    case CLI_NORMALIZE:
        return "Usage: korvanta-cli normalize IMAGE OUT [--swap16 | --swap32 | --skip N] [--json]\n"
               "Writes a mended copy of a rejected dump to OUT, then reports OUT as info does.\n"
               "Without an option it applies the one fix the image's hints name.\n"
               "OUT '-' is standard output: the mended image alone, no report.\n"
               "  --swap16          exchange the two bytes of every 16-bit unit\n"
               "  --swap32          reverse the four bytes of every 32-bit unit\n"
               "  --skip N          drop the first N bytes\n"
               "  --json            report OUT as one JSON object, as info --json does\n"
               "Exit codes: 0 OUT is written and accepted, 1 OUT is written but still\n"
               "rejected, or nothing to mend (nothing written), 2 usage error, 3 OUT could\n"
               "not be written.\n";
    case CLI_NO_COMMAND:
        break;
    }
    return GeneralUsage();
}

ParseStatus ParseCommandLine(int argc, char** argv, CliOptions* out, char* err, size_t errLen)
{
    // Cleared first so a PARSE_OK result leaves an empty message.
    if (err && errLen > 0) {
        err[0] = '\0';
    }
    if (!out) {
        return Fail(err, errLen, "no place for the options");
    }
    // Zeroing makes every pointer null and every count and flag zero or false. The given-twice
    // test in TakeOption, Given, and the later checks all rely on that.
    std::memset(out, 0, sizeof *out);
    out->command = CLI_NO_COMMAND;
    out->argc = argc;
    out->argv = argv;

    bool optionsEnded = false;
    bool helpWord = false;  // `help [COMMAND]`: the operand after it names the command
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A null entry below argc is reported with its position.
        if (!arg) {
            return Fail(err, errLen, "missing argument %d", i);
        }
        ParseStatus status = PARSE_OK;
        // A lone "-" counts as an operand (standard input). After "--", every argument does, so a
        // second "--" is an operand too.
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            status = TakeWord(arg, &helpWord, out, err, errLen);
        } else if (Equal(arg, "--")) {
            optionsEnded = true;
        } else {
            // TakeOption may advance i past a value, so the next pass starts after it.
            status = TakeOption(argc, argv, &i, out, err, errLen);
        }
        if (status != PARSE_OK) {
            return status;
        }
    }

    // With --help or --version the operands are not checked, so "map --help" succeeds without an
    // IMAGE.
    if (out->help || out->version) {
        return PARSE_OK;
    }
    // Each check runs only if the previous ones passed, so only the first problem is reported.
    // CheckOptionsBelong needs the command that CheckImages has confirmed.
    ParseStatus status = CheckImages(*out, err, errLen);
    if (status == PARSE_OK) {
        status = CheckOptionsBelong(*out, err, errLen);
    }
    if (status == PARSE_OK && out->command == CLI_EXTRACT) {
        status = CheckBlocks(*out, err, errLen);
    }
    if (status == PARSE_OK && out->command == CLI_SCAN) {
        status = CheckScanOptions(out, err, errLen);
    }
    if (status == PARSE_OK && out->command == CLI_NORMALIZE) {
        status = CheckNormalize(out, err, errLen);
    }
    return status;
}
