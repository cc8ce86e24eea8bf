// Arbitrary bytes through korvanta-cli's argument parser and JSON writer:
// NUL-separated arguments for the parser, every argument and the whole input
// as JSON strings and as names (JSON and text), and the input as an image
// whose info and map reports must be JSON.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block_hashes.h"
#include "cli_options.h"
#include "diff_report.h"
#include "fuzz_support.h"
#include "image_comparison.h"
#include "image_report.h"
#include "json_writer.h"
#include "map_report.h"
#include "report_text.h"
#include "utf8_text.h"

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes a string literal written by the rule: printable ASCII as is, \" and
// \\, every other byte \u00XX. False for anything else.
bool DecodeJsonString(const std::string& json, size_t* pos, std::string* bytes)
{
    size_t i = *pos;
    if (i >= json.size() || json[i] != '"') {
        return false;
    }
    ++i;
    while (i < json.size() && json[i] != '"') {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
        if (c != '\\') {
            bytes->push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (i + 1 >= json.size()) {
            return false;
        }
        const char e = json[i + 1];
        if (e == '"' || e == '\\') {
            bytes->push_back(e);
            i += 2;
        } else if (e == 'u' && i + 5 < json.size() && json[i + 2] == '0' && json[i + 3] == '0') {
            const int hi = HexDigit(json[i + 4]);
            const int lo = HexDigit(json[i + 5]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            bytes->push_back(static_cast<char>(hi * 16 + lo));
            i += 6;
        } else {
            return false;
        }
    }
    if (i >= json.size()) {
        return false;
    }
    *pos = i + 1;
    return true;
}

// A small strict JSON value parser, enough to tell a report is well formed.
bool ParseValue(const std::string& j, size_t* p, int depth);

void SkipSpace(const std::string& j, size_t* p)
{
    while (*p < j.size() && (j[*p] == ' ' || j[*p] == '\n' || j[*p] == '\t' || j[*p] == '\r')) {
        ++*p;
    }
}

bool ParseLiteral(const std::string& j, size_t* p, const char* word)
{
    const size_t n = std::strlen(word);
    if (j.compare(*p, n, word) != 0) {
        return false;
    }
    *p += n;
    return true;
}

bool ParseNumber(const std::string& j, size_t* p)
{
    const size_t start = *p;
    if (*p < j.size() && j[*p] == '-') {
        ++*p;
    }
    while (*p < j.size() && j[*p] >= '0' && j[*p] <= '9') {
        ++*p;
    }
    return *p > start && j[*p - 1] != '-';
}

bool ParseValue(const std::string& j, size_t* p, int depth)
{
    if (depth > 32) {
        return false;
    }
    SkipSpace(j, p);
    if (*p >= j.size()) {
        return false;
    }
    const char c = j[*p];
    if (c == '"') {
        std::string ignored;
        return DecodeJsonString(j, p, &ignored);
    }
    if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        ++*p;
        SkipSpace(j, p);
        if (*p < j.size() && j[*p] == close) {
            ++*p;
            return true;
        }
        for (;;) {
            if (c == '{') {
                SkipSpace(j, p);
                std::string key;
                if (!DecodeJsonString(j, p, &key)) {
                    return false;
                }
                SkipSpace(j, p);
                if (*p >= j.size() || j[*p] != ':') {
                    return false;
                }
                ++*p;
            }
            if (!ParseValue(j, p, depth + 1)) {
                return false;
            }
            SkipSpace(j, p);
            if (*p >= j.size()) {
                return false;
            }
            if (j[*p] == ',') {
                ++*p;
                continue;
            }
            if (j[*p] != close) {
                return false;
            }
            ++*p;
            return true;
        }
    }
    return ParseLiteral(j, p, "true") || ParseLiteral(j, p, "false") ||
           ParseLiteral(j, p, "null") || ParseNumber(j, p);
}

void CheckJsonString(const char* bytes, size_t length)
{
    std::string json;
    AppendJsonString(&json, bytes, length);
    size_t pos = 0;
    std::string back;
    CHECK(DecodeJsonString(json, &pos, &back));
    CHECK(pos == json.size());
    CHECK(back == std::string(bytes, length));
}

// Every byte of `text` is part of a valid UTF-8 sequence; with `noControls`,
// none of them a control character.
bool ValidUtf8(const std::string& text, bool noControls)
{
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        const size_t n = Utf8Sequence(text.data() + i, text.size() - i, &codePoint);
        if (n == 0 || (noControls && IsControlCharacter(codePoint))) {
            return false;
        }
        i += n;
    }
    return true;
}

void AppendUtf8(uint32_t codePoint, std::string* out)
{
    if (codePoint < 0x80) {
        out->push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Decodes a name's string literal: raw bytes from 0x20 up except '"' and '\',
// \" and \\, and \uXXXX of a code point below U+10000 outside the surrogates
// (as UTF-8). False for anything else.
bool DecodeJsonName(const std::string& json, size_t* pos, std::string* text)
{
    size_t i = *pos;
    if (i >= json.size() || json[i] != '"') {
        return false;
    }
    for (++i; i < json.size() && json[i] != '"';) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c < 0x20) {
            return false;
        }
        if (c != '\\') {
            text->push_back(static_cast<char>(c));
            ++i;
        } else if (i + 1 < json.size() && (json[i + 1] == '"' || json[i + 1] == '\\')) {
            text->push_back(json[i + 1]);
            i += 2;
        } else if (i + 5 < json.size() && json[i + 1] == 'u') {
            uint32_t codePoint = 0;
            for (size_t k = 2; k < 6; ++k) {
                const int digit = HexDigit(json[i + k]);
                if (digit < 0) {
                    return false;
                }
                codePoint = codePoint * 16 + static_cast<uint32_t>(digit);
            }
            if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
                return false;
            }
            AppendUtf8(codePoint, text);
            i += 6;
        } else {
            return false;
        }
    }
    if (i >= json.size()) {
        return false;
    }
    *pos = i + 1;
    return true;
}

// A name in JSON is valid UTF-8 and reads back as the name where the name is
// valid UTF-8; in text it is valid UTF-8 without a control character.
void CheckName(const char* bytes, size_t length)
{
    std::string json;
    const bool replaced = AppendJsonName(&json, bytes, length);
    CHECK(ValidUtf8(json, true));
    size_t pos = 0;
    std::string back;
    CHECK(DecodeJsonName(json, &pos, &back));
    CHECK(pos == json.size());
    const std::string name(bytes, length);
    CHECK(ValidUtf8(name, false) != replaced);
    CHECK(replaced ? back.find("\xEF\xBF\xBD") != std::string::npos : back == name);
    CHECK(ValidUtf8(Printable(name.c_str()), true));
    CHECK(ValidUtf8(PrintableReplacing(name.c_str()), true));
}

// Option values point into the arguments (`--output=DIR` at the text after '=').
bool PointsIntoAnArgument(const char* p, char** argv, int argc)
{
    for (int i = 0; i < argc; ++i) {
        if (p >= argv[i] && p <= argv[i] + std::strlen(argv[i])) {
            return true;
        }
    }
    return false;
}

// A report: one JSON value on one line, ended by its newline.
void CheckJsonLine(const std::string& json)
{
    size_t pos = 0;
    CHECK(ParseValue(json, &pos, 0));
    CHECK(pos + 1 == json.size() && json[pos] == '\n');
    CHECK(json.find('\n') == pos);
}

// Member by member: the structs' padding holds nothing to compare.
bool SameBlock(const InspectedBlock& a, const InspectedBlock& b)
{
    return a.name == b.name && a.id == b.id && a.found == b.found && a.matches == b.matches &&
           a.offset == b.offset && a.extentReadable == b.extentReadable && a.extent == b.extent &&
           a.pastEnd == b.pastEnd && std::memcmp(a.version, b.version, sizeof a.version) == 0 &&
           std::memcmp(a.date, b.date, sizeof a.date) == 0 && a.extension == b.extension &&
           std::memcmp(a.fileName, b.fileName, sizeof a.fileName) == 0;
}

bool SameInspection(const ImageInspection& a, const ImageInspection& b)
{
    if (a.status != b.status || a.opened != b.opened || a.size != b.size ||
        std::memcmp(a.reason, b.reason, sizeof a.reason) != 0 || a.board != b.board ||
        a.blockCount != b.blockCount) {
        return false;
    }
    for (int i = 0; i < CATALOGUE_MAX; ++i) {
        if (!SameBlock(a.blocks[i], b.blocks[i])) {
            return false;
        }
    }
    return true;
}

std::string g_folder;
std::string g_image;

void RemoveScratch()
{
    unlink(g_image.c_str());
    rmdir(g_folder.c_str());
}

const std::string& ImagePath()
{
    if (g_image.empty()) {
        g_folder = ScratchBase();
        g_folder += "/korvanta-fuzz-cli-XXXXXX";
        CHECK(mkdtemp(&g_folder[0]) != nullptr);
        g_image = g_folder + "/image.bin";
        std::atexit(RemoveScratch);
    }
    return g_image;
}

// scan's options once the operands are checked: its paths read back from
// argv, one for each operand counted, and the rest in range.
void CheckScanOptions(const CliOptions& options, char** argv, int argc)
{
    if (options.command != CLI_SCAN) {
        CHECK(options.pathCount == 0 && !options.filesFrom && !options.nullSeparated &&
              !options.jobsText && !options.progress && !options.noProgress);
        return;
    }
    CHECK(options.imageCount == 0);
    CHECK(options.pathCount > 0 || options.filesFrom != nullptr);
    OperandCursor cursor{};
    const char* path = nullptr;
    int count = 0;
    while (NextOperand(options, &cursor, &path)) {
        CHECK(path[0] != '\0' && PointsIntoAnArgument(path, argv, argc));
        ++count;
    }
    CHECK(count == options.pathCount);
    CHECK(!options.filesFrom || PointsIntoAnArgument(options.filesFrom, argv, argc));
    CHECK(options.jobsText ? options.jobs >= 1 && options.jobs <= CLI_MAX_JOBS : options.jobs == 0);
    CHECK(!options.nullSeparated || options.filesFrom);
    CHECK(!(options.progress && options.noProgress));
}

// The images once the operands are checked: read back from argv, the first
// is `image`, each a name, as many as counted for info and diff, one for the
// commands that take one.
void CheckImages(const CliOptions& options, char** argv, int argc)
{
    OperandCursor cursor{};
    const char* image = nullptr;
    int count = 0;
    while (NextImage(options, &cursor, &image)) {
        CHECK(image[0] != '\0' && PointsIntoAnArgument(image, argv, argc));
        CHECK(count > 0 || image == options.image);
        ++count;
    }
    const bool every = options.command == CLI_INFO || options.command == CLI_DIFF;
    CHECK(count == (every ? options.imageCount : options.command == CLI_SCAN ? 0 : 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Arguments: the program name, then the input split at NUL bytes.
    std::vector<std::string> args{"korvanta-cli"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 200; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) {
        args.push_back(current);
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    // The error buffer's length varies with the input; bytes past it must stay.
    char err[160];
    std::memset(err, 0x5A, sizeof err);
    const size_t errLen = 1 + size % 128;
    CliOptions options;
    const ParseStatus status = ParseCommandLine(argc, argv.data(), &options, err, errLen);
    CHECK(std::memchr(err, 0, errLen) != nullptr);
    for (size_t i = errLen; i < sizeof err; ++i) {
        CHECK(err[i] == 0x5A);
    }
    CHECK(status == PARSE_OK || status == PARSE_USAGE_ERROR);
    if (status == PARSE_OK) {
        CHECK(options.command == CLI_NO_COMMAND || options.command == CLI_INFO ||
              options.command == CLI_EXTRACT || options.command == CLI_DIFF ||
              options.command == CLI_MAP || options.command == CLI_SCAN ||
              options.command == CLI_NORMALIZE);
        CHECK(options.blockCount >= 0 && options.blockCount <= CLI_MAX_BLOCKS);
        CHECK(options.imageCount >= 0);
        CHECK((options.image != nullptr) == (options.imageCount > 0));
        CHECK(!options.image || PointsIntoAnArgument(options.image, argv.data(), argc));
        if (!options.help && !options.version) {
            // What each command takes, once the operands are checked.
            CHECK(options.command != CLI_DIFF || options.imageCount == 2);
            CHECK(options.command != CLI_EXTRACT || options.imageCount == 1);
            CHECK(options.command != CLI_MAP || options.imageCount == 1);
            CHECK(!options.svgPath || options.command == CLI_MAP);
            CHECK(options.command == CLI_NO_COMMAND || options.command == CLI_SCAN ||
                  options.imageCount >= 1);
            CHECK(!options.hash || options.command == CLI_INFO || options.command == CLI_SCAN);
            CheckScanOptions(options, argv.data(), argc);
            CHECK(!options.json || options.command != CLI_EXTRACT);
            // normalize: IMAGE and OUT, one transform at most, --skip's number.
            CHECK(options.command != CLI_NORMALIZE ||
                  (options.imageCount == 1 && options.normalizeOut != nullptr &&
                   options.normalizeOut[0] != '\0'));
            CHECK((options.swap16 ? 1 : 0) + (options.swap32 ? 1 : 0) +
                      (options.skipText ? 1 : 0) <=
                  1);
            CHECK((!options.swap16 && !options.swap32 && !options.skipText) ||
                  options.command == CLI_NORMALIZE);
            CHECK(!options.skipText ||
                  (std::strspn(options.skipText, "0123456789") == std::strlen(options.skipText) &&
                   std::strtoull(options.skipText, nullptr, 10) == options.skip));
            CheckImages(options, argv.data(), argc);
        }
        CHECK(options.outputDir == nullptr ||
              PointsIntoAnArgument(options.outputDir, argv.data(), argc));
        CHECK(options.svgPath == nullptr ||
              PointsIntoAnArgument(options.svgPath, argv.data(), argc));
        CHECK(options.normalizeOut == nullptr ||
              PointsIntoAnArgument(options.normalizeOut, argv.data(), argc));
        CHECK(options.skipText == nullptr ||
              PointsIntoAnArgument(options.skipText, argv.data(), argc));
        for (int b = 0; b < options.blockCount; ++b) {
            CHECK(PointsIntoAnArgument(options.blocks[b], argv.data(), argc));
        }
    }
    CHECK(std::strlen(GeneralUsage()) > 0);

    for (const std::string& a : args) {
        CheckJsonString(a.data(), a.size());
        CheckName(a.data(), a.size());
    }
    CheckJsonString(reinterpret_cast<const char*>(data), size);
    CheckName(reinterpret_cast<const char*>(data), size);

    // The same bytes as an image: its report must be well-formed JSON.
    FILE* f = std::fopen(ImagePath().c_str(), "wb");
    CHECK(f != nullptr);
    CHECK(std::fwrite(data, 1, size, f) == size);
    CHECK(std::fclose(f) == 0);
    static ImageInspection report;
    InspectImage(ImagePath().c_str(), &report);
    CHECK(report.size == size);
    std::string json;
    FormatInfoJson(ImagePath().c_str(), report, &json);
    CheckJsonLine(json);
    std::string text;
    FormatInfoText(ImagePath().c_str(), report, &text);
    CHECK(!text.empty());

    // info --hash: the same inspection, and each hash that of exactly the
    // bytes a save writes, taken here from the bytes in memory.
    static ImageInspection hashed;
    BlockHash hashes[CATALOGUE_MAX];
    std::string libraryError;
    CHECK(InspectAndHash(ImagePath().c_str(), &hashed, hashes, &libraryError) == HASHES_DONE);
    CHECK(SameInspection(hashed, report));
    for (int i = 0; i < hashed.blockCount; ++i) {
        const InspectedBlock& b = hashed.blocks[i];
        CHECK(hashes[i].hashed == (b.found && b.extentReadable));
        if (!hashes[i].hashed) {
            continue;
        }
        const uint64_t end =
            b.offset + uint64_t{b.extent} < size ? b.offset + uint64_t{b.extent} : size;
        Sha256 sha;
        uint8_t digest[SHA256_DIGEST_LEN];
        char hex[SHA256_HEX_LEN + 1];
        CHECK(Sha256Begin(&sha));
        CHECK(Sha256Update(&sha, data + b.offset, end > b.offset ? end - b.offset : 0));
        CHECK(Sha256Finish(&sha, digest));
        Sha256Hex(digest, hex);
        CHECK(std::strcmp(hex, hashes[i].hex) == 0);
    }
    json.clear();
    FormatInfoJson(ImagePath().c_str(), hashed, &json, hashes);
    CheckJsonLine(json);
    text.clear();
    FormatInfoText(ImagePath().c_str(), hashed, &text, hashes);

    // diff of the image with itself: identical whenever it is accepted, and
    // its report well formed either way.
    static ImageComparison self;
    CompareImages(ImagePath().c_str(), ImagePath().c_str(), &self);
    CHECK(self.identical == (report.status == IMAGE_ACCEPTED));
    json.clear();
    FormatDiffJson(ImagePath().c_str(), ImagePath().c_str(), self, &json);
    CheckJsonLine(json);
    if (self.compared) {
        text.clear();
        FormatDiffText(self, &text);
        CHECK(text.size() > 10 && text.compare(text.size() - 10, 10, "identical\n") == 0);
    }

    // Its map's report: one JSON line as well.
    static FlashMap map;
    MapImage(ImagePath().c_str(), report, &map);
    json.clear();
    FormatMapJson(ImagePath().c_str(), report, map, &json);
    CheckJsonLine(json);
    return 0;
}
