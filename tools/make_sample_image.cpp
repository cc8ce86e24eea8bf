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

bool ParseNumber(const char* text, uint64_t* value)
{
    if (text == nullptr || *text == '\0' || *text == '-') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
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
        if (std::strcmp(text, table.boards[b].text) == 0 ||
            std::strcmp(text, std::to_string(table.boards[b].model).c_str()) == 0) {
            return &table.boards[b];
        }
    }
    return nullptr;
}

int IndexOfBlock(const BoardInfo& board, const char* name)
{
    for (int i = 0; i < BoardBlockCount(board); ++i) {
        if (std::strcmp(board.blocks[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

int Fail(const char* message, const char* detail)
{
    std::fprintf(stderr, "make_sample_image: %s%s%s\n", message, detail ? ": " : "",
                 detail ? detail : "");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const BoardInfo* board = &KnownBoards().boards[0];
    const char* sizeText = nullptr;
    const char* truncateText = nullptr;
    const char* variantText = nullptr;
    const char* duplicateName = nullptr;
    std::vector<const char*> omitNames;
    std::vector<const char*> extentSpecs;
    const char* output = nullptr;
    bool list = false;
    bool random = false;

    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(a, "--help") == 0) {
            PrintUsage();
            return 0;
        } else if (std::strcmp(a, "--list") == 0) {
            list = true;
        } else if (std::strcmp(a, "--random") == 0) {
            random = true;
        } else if (std::strcmp(a, "--boards") == 0) {
            const BoardTable& table = KnownBoards();
            for (int b = 0; b < table.count; ++b) {
                std::printf("%d %s\n", table.boards[b].model, table.boards[b].text);
            }
            return 0;
        } else if (std::strcmp(a, "--model") == 0 && hasValue) {
            const char* m = argv[++i];
            if ((board = BoardNamed(m)) == nullptr) {
                return Fail("unknown model", m);
            }
        } else if (std::strcmp(a, "--size") == 0 && hasValue) {
            sizeText = argv[++i];
        } else if (std::strcmp(a, "--omit") == 0 && hasValue) {
            omitNames.push_back(argv[++i]);
        } else if (std::strcmp(a, "--extent") == 0 && hasValue) {
            extentSpecs.push_back(argv[++i]);
        } else if (std::strcmp(a, "--duplicate") == 0 && hasValue) {
            duplicateName = argv[++i];
        } else if (std::strcmp(a, "--variant-byte") == 0 && hasValue) {
            variantText = argv[++i];
        } else if (std::strcmp(a, "--truncate") == 0 && hasValue) {
            truncateText = argv[++i];
        } else if (a[0] == '-' && a[1] != '\0') {
            return Fail("unknown option or missing value", a);
        } else if (output == nullptr) {
            output = a;
        } else {
            return Fail("more than one output", a);
        }
    }

    SampleOptions options = DefaultSampleOptionsFor(*board);
    options.randomFill = random;
    uint64_t number = 0;
    if (sizeText) {
        if (!ParseNumber(sizeText, &number)) {
            return Fail("bad size", sizeText);
        }
        options.size = number;
    }
    if (truncateText) {
        if (!ParseNumber(truncateText, &number)) {
            return Fail("bad truncation", truncateText);
        }
        options.truncateAt = number;
    }
    if (variantText) {
        if (!ParseNumber(variantText, &number) || number > 255) {
            return Fail("bad variant byte", variantText);
        }
        options.variantByte = static_cast<int>(number);
    }
    if (duplicateName && (options.duplicate = IndexOfBlock(*board, duplicateName)) < 0) {
        return Fail("no such block in this model", duplicateName);
    }
    if (omitNames.size() > SAMPLE_MAX_CHANGES || extentSpecs.size() > SAMPLE_MAX_CHANGES) {
        return Fail("too many --omit or --extent options", nullptr);
    }
    for (const char* name : omitNames) {
        const int index = IndexOfBlock(*board, name);
        if (index < 0) {
            return Fail("no such block in this model", name);
        }
        options.omit[options.omitCount++] = index;
    }
    for (const char* spec : extentSpecs) {
        const char* eq = std::strchr(spec, '=');
        if (eq == nullptr) {
            return Fail("expected NAME=VALUE", spec);
        }
        char name[64];
        const size_t nameLen = static_cast<size_t>(eq - spec);
        if (nameLen >= sizeof name) {
            return Fail("bad extent", spec);
        }
        std::memcpy(name, spec, nameLen);
        name[nameLen] = '\0';
        const int index = IndexOfBlock(*board, name);
        if (index < 0 || !ParseNumber(eq + 1, &number) || number > 0xFFFFFFFFu) {
            return Fail("bad extent", spec);
        }
        options.extents[options.extentCount++] =
            SampleExtentOverride{index, static_cast<uint32_t>(number)};
    }

    std::vector<uint8_t> image;
    if (!BuildSampleImage(options, &image)) {
        return Fail("these options make no image (size?)", nullptr);
    }
    if (list) {
        SampleBlock blocks[SAMPLE_MAX_BLOCKS];
        const int count = PlanSampleImage(options, blocks);
        for (int i = 0; i < count; ++i) {
            std::printf("%-10s 0x%08" PRIx64 " 0x%08" PRIx32 "%s\n", blocks[i].name,
                        blocks[i].offset, blocks[i].extent, blocks[i].present ? "" : " (omitted)");
        }
    }
    if (output == nullptr) {
        return list ? 0 : Fail("no output file given (see --help)", nullptr);
    }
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
