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
    CLI_NORMALIZE,
};

constexpr int CLI_MAX_BLOCKS = 64;
// Images one info run takes: a folder's worth; more is a usage error.
constexpr int CLI_MAX_IMAGES = 4096;

struct CliOptions {
    CliCommand command;
    bool help;          // --help / -h: print the usage of `command` (or the general one)
    bool version;       // --version
    bool json;          // info --json, diff --json, map --json
    bool hash;          // info --hash
    bool all;           // extract --all
    const char* image;  // the first image, as images[0]; nullptr when not given
    int imageCount;     // info IMAGE..., diff IMAGE_A IMAGE_B, extract IMAGE, map IMAGE
    const char* images[CLI_MAX_IMAGES];  // point into argv
    const char* outputDir;               // extract -o DIR; nullptr means the current folder
    const char* svgPath;                 // map --svg FILE; nullptr when not given
    int blockCount;                      // extract BLOCK...
    const char* blocks[CLI_MAX_BLOCKS];
    const char* normalizeOut;  // normalize IMAGE OUT: the file to write
    bool swap16;               // normalize --swap16
    bool swap32;               // normalize --swap32
    const char* skipText;      // normalize --skip N, as given
    uint64_t skip;             // N, when skipText is given
};

enum ParseStatus {
    PARSE_OK,
    PARSE_USAGE_ERROR,  // `err` holds a one-line reason
};

// Options may stand before, between or after the operands; "--" ends the
// options. On PARSE_OK with `help` or `version` set, the operands have not
// been checked for completeness. `err` always ends with a NUL when errLen > 0.
ParseStatus ParseCommandLine(int argc, char** argv, CliOptions* out, char* err, size_t errLen);

// Usage texts, each ending in a newline.
const char* GeneralUsage();
const char* CommandUsage(CliCommand command);
