// Command-line parsing of korvanta-cli into a plain options struct.
#pragma once

#include <cstddef>
#include <cstdint>

enum CliCommand {
    CLI_NO_COMMAND,
    CLI_INFO,
    CLI_EXTRACT,
    CLI_DIFF,
    CLI_MAP,
    CLI_SCAN,
    CLI_NORMALIZE,
};

constexpr int CLI_MAX_BLOCKS = 64;
// scan -j N: at most this many threads.
constexpr int CLI_MAX_JOBS = 256;

struct CliOptions {
    CliCommand command;
    bool help;     // --help / -h: print the usage of `command` (or the general one)
    bool version;  // --version / -V
    bool quiet;    // --quiet / -q: nothing on stderr but errors
    bool json;     // info --json, diff --json, map --json, scan --json
    bool hash;     // info --hash, scan --hash
    bool all;      // extract --all, scan --all
    // Any number of images (info) and paths (scan): the operands stay in
    // argv, read back one at a time through NextImage and NextOperand.
    const char* image;      // the first image; nullptr when not given
    int imageCount;         // info IMAGE..., diff IMAGE_A IMAGE_B, extract IMAGE, map IMAGE
    const char* outputDir;  // extract -o DIR; nullptr means the current folder
    const char* svgPath;    // map --svg FILE; nullptr when not given
    int blockCount;         // extract BLOCK...
    const char* blocks[CLI_MAX_BLOCKS];
    int argc;
    char** argv;
    int pathCount;             // scan PATH...
    const char* filesFrom;     // scan --files-from FILE ("-": standard input)
    bool nullSeparated;        // scan -0 / --null: FILE's paths end with NUL, not newline
    const char* jobsText;      // scan -j N as given; nullptr when not given
    int jobs;                  // N, 1..CLI_MAX_JOBS; 0 when not given
    bool progress;             // scan --progress
    bool noProgress;           // scan --no-progress
    const char* normalizeOut;  // normalize IMAGE OUT: the file to write
    bool swap16;               // normalize --swap16
    bool swap32;               // normalize --swap32
    const char* skipText;      // normalize --skip N, as given
    uint64_t skip;             // N, when skipText is given
};

// Where NextOperand stands in argv; zero before the first call.
struct OperandCursor {
    int next;  // the argument to look at next
    bool optionsEnded;
    bool commandSeen;
    int taken;  // operands handed out so far
};

// The command's operands one by one, in the order given (scan's PATHs,
// info's images, extract's IMAGE and BLOCKs); false after the last.
// `options` is what ParseCommandLine made of argc and argv, which must still
// be there.
bool NextOperand(const CliOptions& options, OperandCursor* cursor, const char** operand);

// The operands that are images, one by one: every one of info and diff, the
// first of extract, map and normalize; none of scan.
bool NextImage(const CliOptions& options, OperandCursor* cursor, const char** image);

enum ParseStatus {
    PARSE_OK,
    PARSE_USAGE_ERROR,  // `err` holds a one-line reason
};

// Options may stand before, between or after the operands; "--" ends the
// options. On PARSE_OK with `help` or `version` set, the operands have not
// been checked for completeness. `err` always ends with a NUL when errLen > 0.
ParseStatus ParseCommandLine(int argc, char** argv, CliOptions* out, char* err, size_t errLen);

// "info", "scan", ...; "" for CLI_NO_COMMAND.
const char* CliCommandName(CliCommand command);

// The commands and the option table as data, for the shell completions'
// generator (completion_gen.cpp): a new option completes without another edit.
enum CliValueKind {
    CLI_VALUE_NONE,    // a flag
    CLI_VALUE_FOLDER,  // -o DIR
    CLI_VALUE_FILE,    // --svg FILE, --files-from FILE
    CLI_VALUE_NUMBER,  // -j N, --skip N
};
struct CliOptionView {
    const char* name;       // "--output"
    const char* shortName;  // "-o", or nullptr
    CliValueKind value;
};
size_t CliCommandCount();
CliCommand CliCommandAt(size_t index);  // in the order the help lists them
const char* CliCommandSummary(CliCommand command);
size_t CliOptionCount();
CliOptionView CliOptionAt(size_t index);
bool CliOptionTakenBy(size_t index, CliCommand command);

// Usage texts, each ending in a newline.
const char* GeneralUsage();
const char* CommandUsage(CliCommand command);
