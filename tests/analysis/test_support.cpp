/*
 * Shared helpers for the analysis tests: a parser for the expected-board text, builders for
 * headers and filler bytes, whole-file reads and writes, and a fixture that gives each test its
 * own folder. TempFolderTest::SetUp creates a fresh folder under the system temp directory and
 * records the working directory. MakeFile and PathOf resolve names inside that folder. TearDown
 * returns to the recorded directory and deletes the folder, whatever the test left in it.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "expected_boards_text.h"

#ifdef _WIN32
#include <process.h>
// The process id goes into folder names so that test processes running at once never share a
// folder.
#define KORVANTA_TEST_PID _getpid()
#else
#include <unistd.h>
#define KORVANTA_TEST_PID getpid()
#endif

namespace fs = std::filesystem;

unsigned long TestProcessId()
{
    return static_cast<unsigned long>(KORVANTA_TEST_PID);
}

// A "board" line opens an entry of model, variant byte and the rest of the line as text, and each
// "block" line adds a name and identifier to the latest board; a block before any board and every
// other line are skipped.
std::vector<ExpectedBoard> ExpectedBoards()
{
    std::vector<ExpectedBoard> boards;
    std::istringstream lines(EXPECTED_BOARDS_TEXT);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "board") {
            ExpectedBoard board;
            std::string variant;
            words >> board.model >> variant;
            // strtoul with base 0 reads "0x" as hex, a leading 0 as octal and otherwise decimal;
            // unparsable text gives 0.
            board.variantByte = static_cast<uint8_t>(std::strtoul(variant.c_str(), nullptr, 0));
            std::getline(words >> std::ws, board.text);
            boards.push_back(board);
        } else if (kind == "block" && !boards.empty()) {
            std::string name;
            std::string id;
            words >> name >> id;
            boards.back().blocks.emplace_back(
                name, static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 0)));
        }
    }
    return boards;
}

// The buffer grows with zeros when needed, and the most significant byte comes first: 0x12345678
// is stored as 12 34 56 78.
void PutBigEndian32(Bytes* bytes, size_t offset, uint32_t value)
{
    if (bytes->size() < offset + 4) {
        bytes->resize(offset + 4, 0);
    }
    (*bytes)[offset] = static_cast<uint8_t>(value >> 24);
    (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 16);
    (*bytes)[offset + 2] = static_cast<uint8_t>(value >> 8);
    (*bytes)[offset + 3] = static_cast<uint8_t>(value);
}

// The buffer grows with zeros when needed; no terminator is written after the text.
void PutText(Bytes* bytes, size_t offset, const std::string& text)
{
    if (bytes->size() < offset + text.size()) {
        bytes->resize(offset + text.size(), 0);
    }
    std::copy(text.begin(), text.end(), bytes->begin() + static_cast<std::ptrdiff_t>(offset));
}

// Builds a 64-byte header: identifier at 0, extent at 8, variant byte at 24, version at 32 and
// date at 48. Each text is cut to 16 bytes, so a 16-character text has no zero inside its field.
Bytes BlockHeader(uint32_t id, uint32_t extent, uint8_t variant, const std::string& version,
                  const std::string& date)
{
    Bytes h(64, 0);
    PutBigEndian32(&h, 0, id);
    PutBigEndian32(&h, 8, extent);
    h[24] = variant;
    PutText(&h, 32, version.substr(0, 16));
    PutText(&h, 48, date.substr(0, 16));
    return h;
}

Bytes Filler(size_t count, uint8_t seed)
{
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) {
        // Every value lies in 0x40 to 0x7F and repeats every 64 bytes; seed 7 begins 0x47, 0x4C,
        // 0x51.
        b[i] = static_cast<uint8_t>(0x40 + ((i * 5 + seed) & 0x3F));
    }
    return b;
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // A failed ASSERT returns only from this helper, so the calling test keeps running.
    ASSERT_TRUE(out) << "cannot write " << path;
}

Bytes ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    // Sorted so that comparisons do not depend on the order the directory is listed in.
    std::sort(names.begin(), names.end());
    return names;
}

void TempFolderTest::SetUp()
{
    // The serial keeps names distinct across tests run in one process.
    static int serial = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / ("korvanta-test-" + std::to_string(KORVANTA_TEST_PID) +
                                           "-" + std::to_string(serial++) + "-" + info->name());
    // Parameterised test names hold '/'.
    std::string name = folder_.filename().string();
    std::replace(name.begin(), name.end(), '/', '_');
    folder_ = folder_.parent_path() / name;
    // Removes any folder of the same name so that each test starts empty.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Recorded because some tests change into the folder.
    previousCwd_ = fs::current_path();
}

void TempFolderTest::TearDown()
{
    std::error_code ec;
    fs::current_path(previousCwd_, ec);
    // Owner permissions are added back so remove_all can enter the folder; errors are collected in
    // ec and ignored so teardown never throws.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder_, ec);
}

std::string TempFolderTest::MakeFile(const std::string& name, const Bytes& bytes)
{
    const fs::path p = folder_ / name;
    WriteFileBytes(p, bytes);
    return p.string();
}

std::string TempFolderTest::PathOf(const std::string& name) const
{
    return (folder_ / name).string();
}
