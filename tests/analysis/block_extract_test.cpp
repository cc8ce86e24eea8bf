/*
 * Exercises block extraction end to end in a temporary folder: each test builds an image holding a
 * block header at some offset, extracts into the current or a given folder, and checks the status,
 * reported name, byte count and output bytes. Most tests also list the folder, so a leftover
 * temporary or a file where none belongs fails them, and reread the image to show it untouched. A
 * parameter table covers how the extent is clipped or rejected at the image end; fixture tests
 * cover replacement, refusal to overwrite the image, names leaving the folder and taken temporary
 * names.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "block_extract.h"
#include "block_layout.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// 614400 bytes, so the ManyBuffers cases need several buffer fills.
constexpr size_t BIG = size_t{600} * 1024;  // longer than the copy buffer

// An image of `size` filler bytes with a header at `offset` whose extent field
// says `extent`; the header may be cut by the end of the image.
Bytes ImageWithBlock(size_t size, size_t offset, uint32_t extent, uint32_t id = 0x02FD0300u)
{
    Bytes image = Filler(size, 9);
    Bytes header = BlockHeader(id, extent, 0, "V1.0", "2024-01-01");
    // Stops at the image end, so a header at 0x400 in a 0x40C image keeps only its first 12 bytes.
    for (size_t i = 0; i < header.size() && offset + i < size; ++i) {
        image[offset + i] = header[i];
    }
    return image;
}

// Needs from + count within b; every expectation here passes such a range.
Bytes Slice(const Bytes& b, uint64_t from, uint64_t count)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

struct ExtractCase {
    const char* name;
    size_t size;
    size_t offset;
    uint32_t extent;
    ExtractStatus status;
    uint64_t written;  // bytes expected in the output
};

// Room after the offset is size minus offset: at 0x100 in 0x400 bytes it is 0x300, so extent 0x301
// or 0xFFFFFFFF is cut to 0x300 bytes. The end cases show the extent is readable with 12 header
// bytes (0x40C - 0x400) but not with 11, and ManyBuffersCut keeps BIG - 0x1000 bytes.
const ExtractCase EXTRACT_CASES[] = {
    {"BootloaderAtZero", 0x400, 0, 0x80, EXTRACT_WRITTEN, 0x80},
    {"BlockInTheMiddle", 0x400, 0x100, 0x40, EXTRACT_WRITTEN, 0x40},
    {"ZeroExtentGivesEmptyFile", 0x400, 0x100, 0, EXTRACT_WRITTEN, 0},
    {"ExtentExactlyToTheEnd", 0x400, 0x100, 0x300, EXTRACT_WRITTEN, 0x300},
    {"ExtentOneMoreIsCut", 0x400, 0x100, 0x301, EXTRACT_CUT_AT_END, 0x300},
    {"HugeExtentIsCut", 0x400, 0x100, 0xFFFFFFFFu, EXTRACT_CUT_AT_END, 0x300},
    {"HeaderAtTheVeryEndStillHasItsExtent", 0x40C, 0x400, 0x10, EXTRACT_CUT_AT_END, 12},
    {"ExtentFieldCutByTheEnd", 0x40B, 0x400, 0x10, EXTRACT_EXTENT_UNREADABLE, 0},
    {"OffsetAtTheEnd", 0x400, 0x400, 0x10, EXTRACT_EXTENT_UNREADABLE, 0},
    {"ManyBuffers", BIG, 0x1000, BIG - 0x2000, EXTRACT_WRITTEN, BIG - 0x2000},
    {"ManyBuffersCut", BIG, 0x1000, 0x7FFFFFFFu, EXTRACT_CUT_AT_END, BIG - 0x1000},
};

class ExtractTable : public TempFolderTest, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(ExtractTable, CopiesTheBlocksBytesAndNoMore)
{
    const ExtractCase& c = GetParam();
    const Bytes image = ImageWithBlock(c.size, c.offset, c.extent);
    const std::string path = MakeFile("image.bin", image);
    // ExtractBlock writes into the current folder, so the process's folder is moved into folder_
    // before it runs.
    fs::current_path(folder_);

    const ExtractResult r = ExtractBlock(path.c_str(), "logo_radio", ".bin", c.offset);
    EXPECT_EQ(r.status, c.status) << ExtractStatusText(r.status);
    EXPECT_STREQ(r.reportedName, "logo_radio.bin");
    EXPECT_EQ(r.bytesWritten, c.written);
    // An unreadable extent must leave neither output nor temporary, and r.extent is then not
    // checked.
    if (c.status == EXTRACT_EXTENT_UNREADABLE) {
        EXPECT_FALSE(fs::exists(folder_ / "logo_radio.bin"));
        EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"image.bin"});
    } else {
        EXPECT_EQ(r.extent, c.extent);
        EXPECT_EQ(ReadFileBytes(folder_ / "logo_radio.bin"), Slice(image, c.offset, c.written));
        // Exactly two entries: no temporary from the save may remain beside the output.
        EXPECT_EQ(FolderEntries(folder_),
                  (std::vector<std::string>{"image.bin", "logo_radio.bin"}));
    }
    // Extraction only reads the image; its bytes must stay as they were.
    EXPECT_EQ(ReadFileBytes(path), image);
}

// The case name becomes the test's suffix, so names must stay unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractTable, ::testing::ValuesIn(EXTRACT_CASES),
                         [](const ::testing::TestParamInfo<ExtractCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

TEST(ExtensionForBlock, AbsOnlyForExactlyBootloader)
{
    // Matching is exact and case-sensitive: another case, a trailing space, an extension already
    // present, a shorter name or an empty string all get ".bin", as does nullptr.
    EXPECT_STREQ(ExtensionForBlock("bootloader"), ".abs");
    for (const char* other : {"Bootloader", "bootloader ", "bootloader.abs", "bootloade",
                              "maincode", "logo_radio", ""}) {
        EXPECT_STREQ(ExtensionForBlock(other), ".bin") << "'" << other << "'";
    }
    EXPECT_STREQ(ExtensionForBlock(nullptr), ".bin");
}

class Extract : public TempFolderTest {};

TEST_F(Extract, BootloaderGoesToAbsInTheCurrentFolder)
{
    const Bytes image = ImageWithBlock(0x400, 0, 0x80, BOOTLOADER_ID);
    const std::string path = MakeFile("image.bin", image);
    fs::current_path(folder_);
    const ExtractResult r =
        ExtractBlock(path.c_str(), "bootloader", ExtensionForBlock("bootloader"), 0);
    EXPECT_EQ(r.status, EXTRACT_WRITTEN);
    EXPECT_STREQ(r.reportedName, "bootloader.abs");
    EXPECT_EQ(ReadFileBytes(folder_ / "bootloader.abs"), Slice(image, 0, 0x80));
}

TEST_F(Extract, MissingImageReportsTheBareNameAndWritesNothing)
{
    fs::current_path(folder_);
    // Nothing was opened, so the report carries the block name without its extension and no file
    // appears.
    const ExtractResult r = ExtractBlock(PathOf("gone.bin").c_str(), "userdb", ".bin", 0);
    EXPECT_EQ(r.status, EXTRACT_IMAGE_NOT_OPENED);
    EXPECT_STREQ(r.reportedName, "userdb");
    EXPECT_EQ(r.bytesWritten, 0u);
    EXPECT_TRUE(FolderEntries(folder_).empty());
}

TEST_F(Extract, TwiceInARowLeavesOneFileWithTheBlock)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40);
    const std::string path = MakeFile("image.bin", image);
    fs::current_path(folder_);
    const ExtractResult first = ExtractBlock(path.c_str(), "logo", ".bin", 0x100);
    // The second run replaces the first output rather than adding another file or leaving a
    // temporary.
    const ExtractResult second = ExtractBlock(path.c_str(), "logo", ".bin", 0x100);
    EXPECT_EQ(first.status, EXTRACT_WRITTEN);
    EXPECT_EQ(second.status, EXTRACT_WRITTEN);
    EXPECT_STREQ(first.reportedName, second.reportedName);
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"image.bin", "logo.bin"}));
    EXPECT_EQ(ReadFileBytes(folder_ / "logo.bin"), Slice(image, 0x100, 0x40));
}

TEST_F(Extract, LongerEarlierFileIsReplacedByTheBlock)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40);
    const std::string path = MakeFile("image.bin", image);
    // A 5000-byte file already there must end as exactly the 0x40 block bytes, with no tail of
    // 0xAA left.
    MakeFile("logo.bin", Bytes(5000, 0xAA));
    const ExtractResult r =
        ExtractBlockInto(folder_.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
    EXPECT_EQ(r.status, EXTRACT_WRITTEN);
    EXPECT_EQ(ReadFileBytes(folder_ / "logo.bin"), Slice(image, 0x100, 0x40));
}

TEST_F(Extract, IntoAnotherFolderWithOrWithoutTrailingSeparator)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40);
    const std::string path = MakeFile("image.bin", image);
    fs::create_directory(folder_ / "out");
    // Both spellings of the folder must give the same file; the loop writes it twice and one entry
    // remains.
    const std::string dirs[] = {PathOf("out"), PathOf("out") + "/"};
    for (const std::string& dir : dirs) {
        const ExtractResult r =
            ExtractBlockInto(dir.c_str(), path.c_str(), "CAS_data", ".bin", 0x100);
        EXPECT_EQ(r.status, EXTRACT_WRITTEN) << dir;
        EXPECT_STREQ(r.reportedName, "CAS_data.bin");
        EXPECT_EQ(ReadFileBytes(folder_ / "out" / "CAS_data.bin"), Slice(image, 0x100, 0x40));
    }
    EXPECT_EQ(FolderEntries(folder_ / "out"), std::vector<std::string>{"CAS_data.bin"});
}

// The output name is the image's own name: reached through the current folder,
// through the output folder, under other spellings, or through a hard link.
TEST_F(Extract, RefusesToWriteOverTheImageItself)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40, 0x04FB0100u);
    const std::string path = MakeFile("userdb.bin", image);
    fs::create_directory(folder_ / "sub");
    fs::current_path(folder_);

    // An empty output folder means the current one, folder_; each case reaches userdb.bin in
    // folder_ through a different spelling of folder or image path.
    const struct {
        const char* name;
        std::string outputDir;
        std::string imagePath;
    } cases[] = {
        {"RelativeThroughCwd", "", "userdb.bin"},
        {"AbsoluteImageCwdOutput", "", path},
        {"DotSlashImage", "", "./userdb.bin"},
        {"OutputDirDot", ".", path},
        {"OutputDirOtherSpelling", PathOf("sub") + "/..", path},
        {"OutputDirWithDotSegments", folder_.string() + "/./", "sub/../userdb.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractResult r =
            ExtractBlockInto(c.outputDir.c_str(), c.imagePath.c_str(), "userdb", ".bin", 0x100);
        EXPECT_EQ(r.status, EXTRACT_REFUSED_SAME_FILE) << ExtractStatusText(r.status);
        EXPECT_STREQ(r.reportedName, "userdb.bin");
        EXPECT_EQ(r.bytesWritten, 0u);
        EXPECT_EQ(ReadFileBytes(path), image);
        // Only sub and userdb.bin remain: a refusal leaves no temporary behind.
        EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"sub", "userdb.bin"}));
    }
}

TEST_F(Extract, RefusesAHardLinkToTheImage)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40, 0x04FB0100u);
    const std::string path = MakeFile("image.bin", image);
    std::error_code ec;
    // The output name is a second link to the image's data, so path spellings differ and the
    // refusal has to come from recognising the same file.
    fs::create_hard_link(path, folder_ / "userdb.bin", ec);
    if (ec) {
        GTEST_SKIP() << "this file system makes no hard links: " << ec.message();
    }
    const ExtractResult r =
        ExtractBlockInto(folder_.string().c_str(), path.c_str(), "userdb", ".bin", 0x100);
    EXPECT_EQ(r.status, EXTRACT_REFUSED_SAME_FILE);
    EXPECT_EQ(ReadFileBytes(path), image);
    // Both names still show the image bytes: the link was neither written through nor replaced.
    EXPECT_EQ(ReadFileBytes(folder_ / "userdb.bin"), image);
}

TEST_F(Extract, AnImageOfTheSameNameElsewhereIsNoReasonToRefuse)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40, 0x04FB0100u);
    fs::create_directory(folder_ / "in");
    // Same file name as the output but in another folder, hence a distinct file, so the write
    // proceeds.
    const std::string path = (folder_ / "in" / "userdb.bin").string();
    WriteFileBytes(path, image);
    const ExtractResult r =
        ExtractBlockInto(folder_.string().c_str(), path.c_str(), "userdb", ".bin", 0x100);
    EXPECT_EQ(r.status, EXTRACT_WRITTEN);
    EXPECT_EQ(ReadFileBytes(folder_ / "userdb.bin"), Slice(image, 0x100, 0x40));
    EXPECT_EQ(ReadFileBytes(path), image);
}

TEST_F(Extract, OutputThatCannotTakeTheNameIsReportedAndLeavesNothing)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40);
    const std::string path = MakeFile("image.bin", image);
    // A folder stands where the file should go: the rename over it fails.
    fs::create_directory(folder_ / "logo.bin");
    MakeFile("logo.bin/keep", Bytes{1, 2, 3});

    const ExtractResult r =
        ExtractBlockInto(folder_.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
    EXPECT_EQ(r.status, EXTRACT_OUTPUT_NOT_WRITTEN);
    EXPECT_STREQ(r.reportedName, "logo.bin");
    EXPECT_EQ(r.bytesWritten, 0u);
    EXPECT_TRUE(fs::is_directory(folder_ / "logo.bin"));
    EXPECT_EQ(ReadFileBytes(folder_ / "logo.bin" / "keep"), (Bytes{1, 2, 3}));
    // The listing shows no temporary left in folder_ after the failed rename.
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"image.bin", "logo.bin"}));
}

TEST_F(Extract, MissingOutputFolderIsReported)
{
    const std::string path = MakeFile("image.bin", ImageWithBlock(0x400, 0x100, 0x40));
    const ExtractResult r =
        ExtractBlockInto(PathOf("nowhere").c_str(), path.c_str(), "logo", ".bin", 0x100);
    EXPECT_EQ(r.status, EXTRACT_OUTPUT_NOT_WRITTEN);
    EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"image.bin"});
}

TEST_F(Extract, NamesThatLeaveTheOutputFolderAreNotWritten)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40);
    const std::string path = MakeFile("image.bin", image);
    fs::create_directory(folder_ / "out");
    // With an empty extension the names stand as given: parent steps, both separators, an empty
    // name, ".." and the drive-prefixed "c:evil" must all be rejected on every platform.
    for (const char* name : {"../escape", "a/b", "a\\b", "", "..", "c:evil"}) {
        const ExtractResult r =
            ExtractBlockInto(PathOf("out").c_str(), path.c_str(), name, "", 0x100);
        EXPECT_EQ(r.status, EXTRACT_OUTPUT_NOT_WRITTEN) << "'" << name << "'";
    }
    EXPECT_TRUE(FolderEntries(folder_ / "out").empty());
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"image.bin", "out"}));
}

TEST_F(Extract, OverlongNameIsNotWrittenAndItsReportIsCutSafely)
{
    const std::string path = MakeFile("image.bin", ImageWithBlock(0x400, 0x100, 0x40));
    // 400 characters, beyond what the report holds; the report is cut to REPORTED_NAME_LEN - 1
    // characters and stays NUL-terminated, which strlen relies on.
    const std::string name(400, 'n');
    const ExtractResult r =
        ExtractBlockInto(folder_.string().c_str(), path.c_str(), name.c_str(), ".bin", 0x100);
    EXPECT_EQ(r.status, EXTRACT_OUTPUT_NOT_WRITTEN);
    EXPECT_EQ(std::strlen(r.reportedName), static_cast<size_t>(REPORTED_NAME_LEN - 1));
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"image.bin"});
}

// The statuses are walked, not listed, so one added later is covered too.
// The temporary name a save of `finalName` tries with `serial`, spelt as the
// system's file layer spells it.
std::string TemporaryName(const std::string& finalName, unsigned serial)
{
#ifdef _WIN32
    const std::string marker = "~";
#else
    const std::string marker = ".";
#endif
    // With process id 42 and serial 3, "logo.bin" gives ".logo.bin.42-3.tmp" on POSIX and
    // "~logo.bin.42-3.tmp" on Windows.
    return marker + finalName + "." + std::to_string(TestProcessId()) + "-" +
           std::to_string(serial) + ".tmp";
}

// A temporary name another save holds is skipped for the next serial, and the
// file holding it is left alone; when every serial is taken nothing is written.
TEST_F(Extract, TakenTemporaryNamesAreSkippedAndLeftAlone)
{
    const Bytes image = ImageWithBlock(0x400, 0x100, 0x40);
    const std::string path = MakeFile("image.bin", image);
    // Seven bytes of 0x5A, so any write into a held temporary shows in the content check below.
    const Bytes squatter(7, 0x5A);
    // Serials 0 to taken - 1 are held; 99 held leaves serial 99 free, while 100 held exhausts
    // every serial the save tries.
    const struct {
        unsigned taken;
        ExtractStatus status;
    } cases[] = {
        {0, EXTRACT_WRITTEN},
        {1, EXTRACT_WRITTEN},
        {3, EXTRACT_WRITTEN},
        {99, EXTRACT_WRITTEN},
        {100, EXTRACT_OUTPUT_NOT_WRITTEN},
    };
    const fs::path out = folder_ / "out";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        // The folder is made fresh for each case and removed at its end, so cases never see one
        // another's files.
        fs::create_directory(out);
        std::vector<std::string> squatters;
        for (unsigned serial = 0; serial < c.taken; ++serial) {
            squatters.push_back(TemporaryName("logo.bin", serial));
            WriteFileBytes(out / squatters.back(), squatter);
        }
        const ExtractResult r =
            ExtractBlockInto(out.string().c_str(), path.c_str(), "logo", ".bin", 0x100);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> expected = squatters;
        if (c.status == EXTRACT_WRITTEN) {
            EXPECT_EQ(ReadFileBytes(out / "logo.bin"), Slice(image, 0x100, 0x40));
            expected.push_back("logo.bin");
        }
        // Sorted because the listing is compared in name order, as elsewhere in this file.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderEntries(out), expected);
        for (const std::string& name : squatters) {
            EXPECT_EQ(ReadFileBytes(out / name), squatter) << name;
        }
        fs::remove_all(out);
    }
}

TEST(ExtractStatusText, GivesADistinctPhraseForEveryStatus)
{
    const std::string fallback = "unknown status";
    std::set<std::string> phrases;
    // Every value below EXTRACT_STATUS_COUNT must have a non-null phrase longer than three
    // characters, unlike the fallback and unlike every other status's.
    for (int status = 0; status < EXTRACT_STATUS_COUNT; ++status) {
        const char* text = ExtractStatusText(static_cast<ExtractStatus>(status));
        // ASSERT so that a null text stops the test before it is compared as a string.
        ASSERT_NE(text, nullptr) << "status " << status;
        EXPECT_NE(text, fallback) << "status " << status << " lacks a phrase of its own";
        EXPECT_GT(std::strlen(text), 3u) << "status " << status;
        EXPECT_TRUE(phrases.insert(text).second)
            << "status " << status << " repeats \"" << text << '"';
    }
    // The count itself is not a status and gets the fallback text.
    EXPECT_EQ(ExtractStatusText(EXTRACT_STATUS_COUNT), fallback);
    EXPECT_STREQ(ExtractStatusText(EXTRACT_CUT_AT_END), "cut at the image end");
}

}  // namespace
