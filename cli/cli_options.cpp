#include "cli_options.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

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

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* CommandName(CliCommand command)
{
    switch (command) {
    case CLI_INFO:
        return "info";
    case CLI_EXTRACT:
        return "extract";
    case CLI_DIFF:
        return "diff";
    case CLI_MAP:
        return "map";
    case CLI_NO_COMMAND:
        break;
    }
    return "";
}

}  // namespace

const char* GeneralUsage()
{
    return "Usage: korvanta-cli info IMAGE... [--json] [--hash]\n"
           "       korvanta-cli extract IMAGE BLOCK... [-o DIR]\n"
           "       korvanta-cli extract IMAGE --all [-o DIR]\n"
           "       korvanta-cli diff IMAGE_A IMAGE_B [--json]\n"
           "       korvanta-cli map IMAGE [--json] [--svg FILE]\n"
           "       korvanta-cli --help | --version\n"
           "       korvanta-cli COMMAND --help\n";
}

const char* CommandUsage(CliCommand command)
{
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
               "  --svg FILE        also draw the map as an SVG picture into FILE\n"
               "Exit codes: 0 the image is mapped, 1 it is rejected or cannot be read,\n"
               "2 usage error, 3 the picture could not be written.\n";
    case CLI_NO_COMMAND:
        break;
    }
    return GeneralUsage();
}

ParseStatus ParseCommandLine(int argc, char** argv, CliOptions* out, char* err, size_t errLen)
{
    if (err && errLen > 0) {
        err[0] = '\0';
    }
    if (!out) {
        return Fail(err, errLen, "no place for the options");
    }
    std::memset(out, 0, sizeof *out);
    out->command = CLI_NO_COMMAND;

    bool seenCommand = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) {
            return Fail(err, errLen, "missing argument %d", i);
        }

        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (Equal(arg, "--")) {
                optionsEnded = true;
            } else if (Equal(arg, "--help") || Equal(arg, "-h")) {
                out->help = true;
            } else if (Equal(arg, "--version")) {
                out->version = true;
            } else if (Equal(arg, "--json")) {
                out->json = true;
            } else if (Equal(arg, "--hash")) {
                out->hash = true;
            } else if (Equal(arg, "--all")) {
                out->all = true;
            } else if (Equal(arg, "-o") || Equal(arg, "--output") || StartsWith(arg, "--output=")) {
                const char* value = nullptr;
                if (StartsWith(arg, "--output=")) {
                    value = arg + std::strlen("--output=");
                } else if (i + 1 < argc && argv[i + 1]) {
                    value = argv[++i];
                } else {
                    return Fail(err, errLen, "%s needs a folder name", arg);
                }
                if (out->outputDir) {
                    return Fail(err, errLen, "the output folder is given twice");
                }
                if (value[0] == '\0') {
                    return Fail(err, errLen, "the output folder name is empty");
                }
                out->outputDir = value;
            } else if (Equal(arg, "--svg") || StartsWith(arg, "--svg=")) {
                const char* value = nullptr;
                if (StartsWith(arg, "--svg=")) {
                    value = arg + std::strlen("--svg=");
                } else if (i + 1 < argc && argv[i + 1]) {
                    value = argv[++i];
                } else {
                    return Fail(err, errLen, "--svg needs a file name");
                }
                if (out->svgPath) {
                    return Fail(err, errLen, "the picture's file is given twice");
                }
                if (value[0] == '\0') {
                    return Fail(err, errLen, "the picture's file name is empty");
                }
                out->svgPath = value;
            } else {
                return Fail(err, errLen, "unknown option '%s'", arg);
            }
            continue;
        }

        if (!seenCommand) {
            seenCommand = true;
            if (Equal(arg, "info")) {
                out->command = CLI_INFO;
            } else if (Equal(arg, "extract")) {
                out->command = CLI_EXTRACT;
            } else if (Equal(arg, "diff")) {
                out->command = CLI_DIFF;
            } else if (Equal(arg, "map")) {
                out->command = CLI_MAP;
            } else {
                return Fail(err, errLen, "unknown command '%s'", arg);
            }
        } else if (out->imageCount == 0 || out->command == CLI_INFO || out->command == CLI_DIFF) {
            if (out->command == CLI_DIFF && out->imageCount == 2) {
                return Fail(err, errLen, "diff takes two images, got another operand '%s'", arg);
            }
            if (out->imageCount >= CLI_MAX_IMAGES) {
                return Fail(err, errLen, "more than %d images; give them in several runs",
                            CLI_MAX_IMAGES);
            }
            out->images[out->imageCount++] = arg;
            out->image = out->images[0];
        } else if (out->command == CLI_MAP) {
            return Fail(err, errLen, "map takes one image, got another operand '%s'", arg);
        } else if (out->blockCount >= CLI_MAX_BLOCKS) {
            return Fail(err, errLen, "more than %d block names", CLI_MAX_BLOCKS);
        } else {
            out->blocks[out->blockCount++] = arg;
        }
    }

    if (out->help || out->version) {
        return PARSE_OK;
    }

    if (out->command == CLI_NO_COMMAND) {
        return Fail(err, errLen, "no command given");
    }
    const char* name = CommandName(out->command);
    if (out->command == CLI_DIFF && out->imageCount < 2) {
        return Fail(err, errLen, "diff needs two images, IMAGE_A and IMAGE_B");
    }
    if (!out->image) {
        return Fail(err, errLen, "%s needs an IMAGE", name);
    }
    for (int i = 0; i < out->imageCount; ++i) {
        if (out->images[i][0] == '\0') {
            return Fail(err, errLen, "the image name is empty");
        }
    }

    if (out->svgPath && out->command != CLI_MAP) {
        return Fail(err, errLen, "--svg belongs to map, not %s", name);
    }
    if (out->command != CLI_EXTRACT) {
        if (out->all) {
            return Fail(err, errLen, "--all belongs to extract, not %s", name);
        }
        if (out->outputDir) {
            return Fail(err, errLen, "-o belongs to extract, not %s", name);
        }
        if (out->hash && out->command != CLI_INFO) {
            return Fail(err, errLen, "--hash belongs to info, not %s", name);
        }
    } else {
        if (out->json) {
            return Fail(err, errLen, "--json belongs to info, diff and map, not extract");
        }
        if (out->hash) {
            return Fail(err, errLen, "--hash belongs to info, not extract");
        }
        if (out->all && out->blockCount > 0) {
            return Fail(err, errLen, "give either block names or --all, not both");
        }
        if (!out->all && out->blockCount == 0) {
            return Fail(err, errLen, "extract needs block names or --all");
        }
        for (int b = 0; b < out->blockCount; ++b) {
            if (out->blocks[b][0] == '\0') {
                return Fail(err, errLen, "a block name is empty");
            }
        }
    }
    return PARSE_OK;
}
