// make_sample_image: writes a synthetic flash image of one board variant.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sample_image.h"

namespace {

// The %s receives PrintUsage's board lines, so the help always lists exactly the rows of the board
// table. Any other % in this text would be read by printf as a conversion.
const char USAGE[] =
    "usage: make_sample_image [options] OUTPUT\n"
    "Writes a synthetic flash image: the bootloader block at 0, the main-code\n"
    "block with its variant byte, every other block of the variant's catalogue\n"
    "with a header (id, extent, version and date texts), pattern payloads and\n"
    "erased (0xFF) flash between them.\n"
    "\n"
    "  --model MODEL          board variant, by number or name (default 1):\n"
    "%s"
    "  --size BYTES           image size, a multiple of 1024, at least 8192\n"
    "                         (default 4194304)\n"
    "  --omit NAME            leave the block out (repeatable)\n"
    "  --extent NAME=VALUE    write VALUE (decimal or 0x hex) as the block's extent\n"
    "                         (repeatable); the data stays where it was\n"
    "  --duplicate NAME       copy the block's header again near the image end,\n"
    "                         with the version text \"copy\"\n"
    "  --variant-byte VALUE   write VALUE (0..255) as the main-code variant byte\n"
    "  --truncate BYTES       cut the image to BYTES\n"
    "  --random               random bytes (the same each time) everywhere but in\n"
    "                         the headers, like compressed code and data\n"
    "  --list                 print the blocks' names, offsets and extents\n"
    "  --boards               print the known boards: model number and name\n"
    "  --help                 show this text\n";

// Accepts decimal, 0x hex or leading-0 octal (strtoull with base 0). It rejects empty text, a
// leading minus, trailing characters and out-of-range values, and on failure *value is left
// untouched. For example, "0x2000" gives 8192 and "8k" fails.
bool ParseNumber(const char* text, uint64_t* value)
{
    // The minus check is needed because strtoull would accept "-1" and wrap it to the largest
    // value instead of failing.
    if (text == nullptr || *text == '\0' || *text == '-') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // errno catches overflow (ERANGE), and *end != '\0' catches text such as "12abc".
    if (errno != 0 || *end != '\0') {
        return false;
    }
    *value = v;
    return true;
}

void PrintUsage()
{
    std::string boards;
    const BoardTable& table = KnownBoards();
    for (int b = 0; b < table.count; ++b) {
        // 96 bytes hold the 27-space indent plus the model and name; snprintf cuts a longer name
        // instead of overflowing.
        char line[96];
        std::snprintf(line, sizeof line, "                           %d  %s\n",
                      table.boards[b].model, table.boards[b].text);
        boards += line;
    }
    std::printf(USAGE, boards.c_str());
}

// A known board by its model number or its name.
const BoardInfo* BoardNamed(const char* text)
{
    const BoardTable& table = KnownBoards();
    for (int b = 0; b < table.count; ++b) {
        // The model is compared as plain decimal text, so "3" matches model 3 but "03" or "0x3" do
        // not; the first matching row wins.
        if (std::strcmp(text, table.boards[b].text) == 0 ||
            std::strcmp(text, std::to_string(table.boards[b].model).c_str()) == 0) {
            return &table.boards[b];
        }
    }
    return nullptr;
}

// Returns the block's position in the board's catalogue, or -1. That position is the index that
// SampleOptions' omit, extents and duplicate all use.
int IndexOfBlock(const BoardInfo& board, const char* name)
{
    for (int i = 0; i < BoardBlockCount(board); ++i) {
        if (std::strcmp(board.blocks[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// Leaves out the ": " when detail is null. Returning 2, the exit code for every usage or input
// error, lets each handler end with return Fail(...).
int Fail(const char* message, const char* detail)
{
    std::fprintf(stderr, "make_sample_image: %s%s%s\n", message, detail ? ": " : "",
                 detail ? detail : "");
    return 2;
}

// What the command line asks for, before it is checked against the board.
struct Arguments {
    // Starts as the first known board (set by main) and is replaced by each --model, so the last
    // one given wins.
    const BoardInfo* board;
    // These three stay as text and are parsed only in ApplyNumbers, so a bad number is reported
    // after the whole command line has been read.
    const char* sizeText;
    const char* truncateText;
    const char* variantText;
    const char* duplicateName;
    // The repeatable options collect in command-line order; their counts are checked against
    // SAMPLE_MAX_CHANGES only in ApplyBlockChanges.
    std::vector<const char*> omitNames;
    std::vector<const char*> extentSpecs;
    // The single operand. It stays null until one is given, which --list alone allows.
    const char* output;
    bool list;
    bool random;
};

// An option's handler returns this to go on; anything else is the exit code.
constexpr int CONTINUE = -1;

// ShowHelp and ShowBoards both return 0, so ParseArguments stops and main exits successfully
// before building any image, whatever other options surround them.
int ShowHelp(Arguments* /*args*/, const char* /*value*/)
{
    PrintUsage();
    return 0;
}

int ShowBoards(Arguments* /*args*/, const char* /*value*/)
{
    const BoardTable& table = KnownBoards();
    for (int b = 0; b < table.count; ++b) {
        std::printf("%d %s\n", table.boards[b].model, table.boards[b].text);
    }
    return 0;
}

int SetList(Arguments* args, const char* /*value*/)
{
    args->list = true;
    return CONTINUE;
}

int SetRandom(Arguments* args, const char* /*value*/)
{
    args->random = true;
    return CONTINUE;
}

// An unknown model fails at once, unlike the other values, because later steps need the board to
// resolve block names.
int SetModel(Arguments* args, const char* value)
{
    args->board = BoardNamed(value);
    return args->board != nullptr ? CONTINUE : Fail("unknown model", value);
}

int SetSize(Arguments* args, const char* value)
{
    args->sizeText = value;
    return CONTINUE;
}

int AddOmit(Arguments* args, const char* value)
{
    args->omitNames.push_back(value);
    return CONTINUE;
}

int AddExtent(Arguments* args, const char* value)
{
    args->extentSpecs.push_back(value);
    return CONTINUE;
}

int SetDuplicate(Arguments* args, const char* value)
{
    args->duplicateName = value;
    return CONTINUE;
}

int SetVariant(Arguments* args, const char* value)
{
    args->variantText = value;
    return CONTINUE;
}

int SetTruncate(Arguments* args, const char* value)
{
    args->truncateText = value;
    return CONTINUE;
}

struct Option {
    const char* name;
    bool takesValue;
    int (*handle)(Arguments* args, const char* value);  // value is nullptr for a flag
};

const Option OPTIONS[] = {
    {"--help", false, ShowHelp},         {"--list", false, SetList},
    {"--random", false, SetRandom},      {"--boards", false, ShowBoards},
    {"--model", true, SetModel},         {"--size", true, SetSize},
    {"--omit", true, AddOmit},           {"--extent", true, AddExtent},
    {"--duplicate", true, SetDuplicate}, {"--variant-byte", true, SetVariant},
    {"--truncate", true, SetTruncate},
};

// The option spelled `text`; nullptr when there is none, or when it takes a
// value and none follows.
const Option* OptionNamed(const char* text, bool hasValue)
{
    for (const Option& option : OPTIONS) {
        // A value-taking option with no next argument does not match here. It falls through to
        // TakeOperand, which reports it as unknown or missing its value.
        if (std::strcmp(text, option.name) == 0 && (hasValue || !option.takesValue)) {
            return &option;
        }
    }
    return nullptr;
}

int TakeOperand(Arguments* args, const char* text)
{
    // Text starting with '-' is refused, except a lone "-", which is taken as the output file
    // name.
    if (text[0] == '-' && text[1] != '\0') {
        return Fail("unknown option or missing value", text);
    }
    if (args->output != nullptr) {
        return Fail("more than one output", text);
    }
    args->output = text;
    return CONTINUE;
}

// Reads the command line in order; an option's failure, --help or --boards
// ends it at once.
int ParseArguments(int argc, char** argv, Arguments* args)
{
    for (int i = 1; i < argc; ++i) {
        // i + 1 < argc tells whether a next argument exists, so "--size" as the last argument
        // finds no option.
        const Option* option = OptionNamed(argv[i], i + 1 < argc);
        int code = CONTINUE;
        if (option == nullptr) {
            code = TakeOperand(args, argv[i]);
        } else {
            // ++i consumes the value so the loop does not read it again. The value may itself
            // start with '-', so "--omit --list" omits a block named "--list".
            code = option->handle(args, option->takesValue ? argv[++i] : nullptr);
        }
        if (code != CONTINUE) {
            return code;
        }
    }
    return CONTINUE;
}

// The size, the truncation and the variant byte.
int ApplyNumbers(const Arguments& args, SampleOptions* options)
{
    // number is shared by all three fields. Each field is set only after its own parse succeeds,
    // and fields left null keep the defaults from DefaultSampleOptionsFor.
    uint64_t number = 0;
    if (args.sizeText != nullptr) {
        if (!ParseNumber(args.sizeText, &number)) {
            return Fail("bad size", args.sizeText);
        }
        // The size is not range-checked here. PlanSampleImage rejects an unusable size, and main
        // then fails with "these options make no image".
        options->size = number;
    }
    if (args.truncateText != nullptr) {
        if (!ParseNumber(args.truncateText, &number)) {
            return Fail("bad truncation", args.truncateText);
        }
        options->truncateAt = number;
    }
    if (args.variantText != nullptr) {
        if (!ParseNumber(args.variantText, &number) || number > 255) {
            return Fail("bad variant byte", args.variantText);
        }
        options->variantByte = static_cast<int>(number);
    }
    return CONTINUE;
}

// One NAME=VALUE of --extent.
int ParseExtentSpec(const BoardInfo& board, const char* spec, SampleExtentOverride* extent)
{
    // Splits at the first '=', so "X=0x1000" gives the name X and the value 4096; a block name
    // containing '=' cannot be given.
    const char* eq = std::strchr(spec, '=');
    if (eq == nullptr) {
        return Fail("expected NAME=VALUE", spec);
    }
    char name[64];
    const size_t nameLen = static_cast<size_t>(eq - spec);
    // Names of 64 bytes or more fail before the copy, which keeps name[nameLen] inside the buffer.
    if (nameLen >= sizeof name) {
        return Fail("bad extent", spec);
    }
    std::memcpy(name, spec, nameLen);
    name[nameLen] = '\0';
    const int index = IndexOfBlock(board, name);
    uint64_t number = 0;
    // The header extent is a uint32_t, so larger values are refused rather than cut.
    if (index < 0 || !ParseNumber(eq + 1, &number) || number > 0xFFFFFFFFu) {
        return Fail("bad extent", spec);
    }
    *extent = SampleExtentOverride{index, static_cast<uint32_t>(number)};
    return CONTINUE;
}

// --duplicate, --omit and --extent, by block name.
int ApplyBlockChanges(const Arguments& args, SampleOptions* options)
{
    const BoardInfo& board = *args.board;
    // The assignment inside the condition stores the index in options->duplicate before testing
    // it; on a bad name the run ends anyway.
    if (args.duplicateName != nullptr &&
        (options->duplicate = IndexOfBlock(board, args.duplicateName)) < 0) {
        return Fail("no such block in this model", args.duplicateName);
    }
    // Checking both counts before filling keeps omitCount and extentCount within the fixed arrays
    // of SAMPLE_MAX_CHANGES entries.
    if (args.omitNames.size() > SAMPLE_MAX_CHANGES ||
        args.extentSpecs.size() > SAMPLE_MAX_CHANGES) {
        return Fail("too many --omit or --extent options", nullptr);
    }
    for (const char* name : args.omitNames) {
        const int index = IndexOfBlock(board, name);
        if (index < 0) {
            return Fail("no such block in this model", name);
        }
        options->omit[options->omitCount++] = index;
    }
    for (const char* spec : args.extentSpecs) {
        // Each spec is parsed straight into the next free slot, and the count rises only on
        // success.
        const int code = ParseExtentSpec(board, spec, &options->extents[options->extentCount]);
        if (code != CONTINUE) {
            return code;
        }
        ++options->extentCount;
    }
    return CONTINUE;
}

// Prints the plan, not the written bytes. Extents are shown after any --extent override, and
// omitted blocks are still listed with their slot offsets.
void ListBlocks(const SampleOptions& options)
{
    SampleBlock blocks[SAMPLE_MAX_BLOCKS];
    const int count = PlanSampleImage(options, blocks);
    for (int i = 0; i < count; ++i) {
        std::printf("%-10s 0x%08" PRIx64 " 0x%08" PRIx32 "%s\n", blocks[i].name, blocks[i].offset,
                    blocks[i].extent, blocks[i].present ? "" : " (omitted)");
    }
}

// On a short write or a failed close, the partial file is removed so no incomplete image stays
// under the output name.
int WriteImage(const char* output, const std::vector<uint8_t>& image)
{
    FILE* f = std::fopen(output, "wb");
    if (f == nullptr) {
        return Fail("cannot create", output);
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(output);
        return Fail("cannot write", output);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args{};
    // This is the board used when no --model is given.
    args.board = &KnownBoards().boards[0];
    int code = ParseArguments(argc, argv, &args);
    if (code != CONTINUE) {
        return code;
    }
    // Options are rebuilt from the chosen board only after parsing, so --model may appear anywhere
    // on the line and still govern --omit and --extent names.
    SampleOptions options = DefaultSampleOptionsFor(*args.board);
    options.randomFill = args.random;
    code = ApplyNumbers(args, &options);
    if (code == CONTINUE) {
        code = ApplyBlockChanges(args, &options);
    }
    if (code != CONTINUE) {
        return code;
    }
    std::vector<uint8_t> image;
    // The image is built even with --list and no output, so the listing appears only for options
    // that make an image.
    if (!BuildSampleImage(options, &image)) {
        return Fail("these options make no image (size?)", nullptr);
    }
    if (args.list) {
        ListBlocks(options);
    }
    if (args.output == nullptr) {
        // --list without an output file is a complete run and exits with 0.
        return args.list ? 0 : Fail("no output file given (see --help)", nullptr);
    }
    return WriteImage(args.output, image);
}
