// The inspection on small images built field by field: its decision (accepted
// or why not), the board, and what it says of each block.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "block_extract.h"
#include "image_file.h"
#include "inspection.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t CAS_DATA = 0x08F70100u;  // a block of every catalogue, at index 2

// Places a header (cut by the image's end if need be) at `offset` of `image`.
void Put(Bytes* image, size_t offset, const Bytes& header)
{
    for (size_t i = 0; i < header.size() && offset + i < image->size(); ++i) {
        (*image)[offset + i] = header[i];
    }
}

// 0x400 bytes: bootloader at 0, main code with `variant` at 0x100, CAS_data at 0x200.
Bytes SmallImage(uint8_t variant)
{
    Bytes image = Filler(0x400, 7);
    Put(&image, 0, BlockHeader(BOOTLOADER_ID, 0x100, 0, "boot 1", "2020-01-01"));
    Put(&image, 0x100, BlockHeader(MAINCODE_ID, 0x100, variant, "main 2", "2021-02-02"));
    Put(&image, 0x200, BlockHeader(CAS_DATA, 0x80, 0, "cas 3", "2022-03-03"));
    return image;
}

struct StatusCase {
    std::string name;
    Bytes image;
    InspectionStatus status;
    int model;  // the board when accepted
};

std::vector<StatusCase> StatusCases()
{
    std::vector<StatusCase> cases;
    for (const ExpectedBoard& board : ExpectedBoards()) {
        cases.push_back({board.text, SmallImage(board.variantByte), IMAGE_ACCEPTED, board.model});
    }
    cases.push_back({"LowerCaseVariant", SmallImage('b'), IMAGE_UNRECOGNISED_VARIANT, 0});
    cases.push_back({"ErasedVariant", SmallImage(0xFF), IMAGE_UNRECOGNISED_VARIANT, 0});

    Bytes noBoot = SmallImage('C');
    Put(&noBoot, 0, Bytes(4, 0xFF));
    cases.push_back({"NoBootloader", noBoot, IMAGE_NO_BOOTLOADER, 0});

    Bytes noMain = SmallImage('C');
    Put(&noMain, 0x100, Bytes(4, 0xFF));
    cases.push_back({"NoMainCode", noMain, IMAGE_NO_MAINCODE, 0});

    // A word is found only at an aligned offset.
    Bytes unaligned = SmallImage('C');
    Put(&unaligned, 0x100, Bytes(4, 0xFF));
    Put(&unaligned, 0x302, BlockHeader(MAINCODE_ID, 0x10, 'C'));
    cases.push_back({"MainCodeUnaligned", unaligned, IMAGE_NO_MAINCODE, 0});

    // The last whole word is never examined.
    Bytes lastWord = Filler(0x100, 3);
    PutBigEndian32(&lastWord, 0xFC, BOOTLOADER_ID);
    cases.push_back({"BootloaderInTheLastWord", lastWord, IMAGE_NO_BOOTLOADER, 0});

    // The main-code header ends one byte before its variant byte.
    Bytes cut = SmallImage('C');
    cut.resize(0x100 + VARIANT_FIELD);
    cases.push_back({"VariantPastTheEnd", cut, IMAGE_UNRECOGNISED_VARIANT, 0});
    Bytes justIn = SmallImage('C');
    justIn.resize(0x100 + VARIANT_FIELD + 1);
    cases.push_back({"VariantTheLastByte", justIn, IMAGE_ACCEPTED, BOARD_3329C});

    // The last match decides: a later main-code header with another variant.
    Bytes twice = SmallImage('C');
    Put(&twice, 0x300, BlockHeader(MAINCODE_ID, 0x10, 'B'));
    cases.push_back({"LastMainCodeDecides", twice, IMAGE_ACCEPTED, BOARD_3329B_DVR_CI});

    cases.push_back({"Empty", Bytes(), IMAGE_NO_BOOTLOADER, 0});
    return cases;
}

class InspectionStatusTable : public TempFolderTest {};

TEST_F(InspectionStatusTable, DecidesAsTheRulesSay)
{
    for (const StatusCase& c : StatusCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFile("image.bin", c.image);
        ImageInspection r;
        InspectImage(path.c_str(), &r);
        EXPECT_EQ(r.status, c.status) << InspectionStatusText(r.status);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(r.size, c.image.size());
        EXPECT_STREQ(r.reason, "");
        if (c.status == IMAGE_ACCEPTED) {
            ASSERT_NE(r.board, nullptr);
            EXPECT_EQ(r.board->model, c.model);
            EXPECT_EQ(r.blockCount, BoardBlockCount(*r.board));
        } else {
            EXPECT_EQ(r.board, nullptr);
            EXPECT_EQ(r.blockCount, 0);
        }
        EXPECT_EQ(ReadFileBytes(path), c.image);
    }
}

TEST_F(InspectionStatusTable, WhatCannotBeOpenedSaysWhyAndIsNotCreated)
{
    ImageInspection r;
    const std::string missing = PathOf("gone.bin");
    InspectImage(missing.c_str(), &r);
    EXPECT_EQ(r.status, IMAGE_NOT_OPENED);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.size, 0u);
    EXPECT_STRNE(r.reason, "");
    EXPECT_FALSE(fs::exists(missing));

    InspectImage(folder_.string().c_str(), &r);
    EXPECT_EQ(r.status, IMAGE_NOT_OPENED);
    EXPECT_STRNE(r.reason, "");

    InspectImage("", &r);
    EXPECT_EQ(r.status, IMAGE_NOT_OPENED);
}

TEST_F(InspectionStatusTable, TellsEachBlockOfTheCatalogue)
{
    Bytes image = SmallImage('C');
    // The image ends at 0x3FB (see userdb below). logo: found twice, the later
    // header's extent reaches exactly to the end.
    Put(&image, 0x280, BlockHeader(0x02FD0100u, 0x20, 0, "old", "old"));
    Put(&image, 0x300, BlockHeader(0x02FD0100u, 0xFB, 0, "V1.1.0", "2023-08-21"));
    // logo_radio: its extent one byte past the end.
    Put(&image, 0x380, BlockHeader(0x02FD0300u, 0x7C, 0, std::string(16, 'x'), "d"));
    // userdb: its header cut inside the extent field by the end of the image
    // (its word at 0x3F0 is the last one examined).
    Put(&image, 0x3F0, BlockHeader(0x04FB0100u, 0x10));
    image.resize(0x3F0 + EXTENT_FIELD + 3);
    const std::string path = MakeFile("image.bin", image);

    ImageInspection r;
    InspectImage(path.c_str(), &r);
    ASSERT_EQ(r.status, IMAGE_ACCEPTED);
    ASSERT_EQ(r.board->model, BOARD_3329C);
    const struct {
        const char* name;
        bool found;
        uint64_t matches, offset;
        bool extentReadable;
        uint32_t extent;
        bool pastEnd;
        const char* version;
        const char* date;
        const char* fileName;
    } want[] = {
        {"bootloader", true, 1, 0, true, 0x100, false, "boot 1", "2020-01-01", "bootloader.abs"},
        {"maincodeC", true, 1, 0x100, true, 0x100, false, "main 2", "2021-02-02", "maincodeC.bin"},
        {"CAS_data", true, 1, 0x200, true, 0x80, false, "cas 3", "2022-03-03", "CAS_data.bin"},
        {"ScriptGUI", false, 0, 0, false, 0, false, "", "", "ScriptGUI.bin"},
        {"logo", true, 2, 0x300, true, 0xFB, false, "V1.1.0", "2023-08-21", "logo.bin"},
        {"logo_radio", true, 1, 0x380, true, 0x7C, true, "xxxxxxxxxxxxxxxx", "d", "logo_radio.bin"},
        {"defaultdb", false, 0, 0, false, 0, false, "", "", "defaultdb.bin"},
        {"userdb", true, 1, 0x3F0, false, 0, false, "", "", "userdb.bin"},
    };
    ASSERT_EQ(r.blockCount, 8);
    for (int i = 0; i < 8; ++i) {
        const InspectedBlock& b = r.blocks[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_STREQ(b.name, want[i].name);
        EXPECT_EQ(b.found, want[i].found);
        EXPECT_EQ(b.matches, want[i].matches);
        EXPECT_EQ(b.offset, want[i].offset);
        EXPECT_EQ(b.extentReadable, want[i].extentReadable);
        EXPECT_EQ(b.extent, want[i].extent);
        EXPECT_EQ(b.pastEnd, want[i].pastEnd);
        EXPECT_STREQ(b.version, want[i].version);
        EXPECT_STREQ(b.date, want[i].date);
        EXPECT_STREQ(b.fileName, want[i].fileName);
        EXPECT_STREQ(b.extension, want[i].fileName + std::strlen(want[i].name));
    }
}

TEST_F(InspectionStatusTable, SavingABlockThatIsNotThereWritesNothing)
{
    const Bytes image = SmallImage('C');
    const std::string path = MakeFile("image.bin", image);
    ImageInspection r;
    InspectImage(path.c_str(), &r);
    const InspectedBlock* script = FindInspectedBlock(r, "ScriptGUI");
    ASSERT_NE(script, nullptr);
    ASSERT_FALSE(script->found);
    EXPECT_EQ(FindInspectedBlock(r, "scriptgui"), nullptr);

    const ExtractResult x = ExtractInspectedBlock(folder_.string().c_str(), path.c_str(), *script);
    EXPECT_EQ(x.status, EXTRACT_BLOCK_NOT_FOUND);
    EXPECT_STREQ(x.reportedName, "ScriptGUI.bin");
    EXPECT_EQ(fs::path(x.outputPath), folder_ / "ScriptGUI.bin");
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"image.bin"});

    const ExtractResult cas = ExtractInspectedBlock(folder_.string().c_str(), path.c_str(),
                                                    *FindInspectedBlock(r, "CAS_data"));
    EXPECT_EQ(cas.status, EXTRACT_WRITTEN);
    EXPECT_EQ(ReadFileBytes(folder_ / "CAS_data.bin"),
              Bytes(image.begin() + 0x200, image.begin() + 0x280));
}

// What a visitor was handed: every call in order, the bytes joined per block.
struct Visited {
    std::vector<BlockPiece> pieces;  // data valid only during the call
    std::vector<std::pair<int, Bytes>> blocks;
    size_t stopAt = SIZE_MAX;  // the call that fails
};

bool Record(void* context, const BlockPiece& piece)
{
    Visited* v = static_cast<Visited*>(context);
    const bool stop = v->pieces.size() == v->stopAt;
    v->pieces.push_back(piece);
    if (piece.at == 0) {
        v->blocks.push_back({piece.block, Bytes()});
    }
    Bytes& bytes = v->blocks.back().second;
    bytes.insert(bytes.end(), piece.data, piece.data + piece.length);
    return !stop;
}

// Two inspections of one image say the same of every block.
void ExpectSameBlocks(const ImageInspection& a, const ImageInspection& b)
{
    ASSERT_EQ(a.blockCount, b.blockCount);
    for (int i = 0; i < a.blockCount; ++i) {
        SCOPED_TRACE(a.blocks[i].name);
        EXPECT_STREQ(a.blocks[i].name, b.blocks[i].name);
        EXPECT_EQ(a.blocks[i].found, b.blocks[i].found);
        EXPECT_EQ(a.blocks[i].offset, b.blocks[i].offset);
        EXPECT_EQ(a.blocks[i].extentReadable, b.blocks[i].extentReadable);
        EXPECT_EQ(a.blocks[i].extent, b.blocks[i].extent);
        EXPECT_STREQ(a.blocks[i].version, b.blocks[i].version);
    }
}

// Blocks across the read buffer's boundaries (main code over three buffers), an empty one, one past
// the end, one not found and one whose extent field the end cuts.
class InspectionVisit : public TempFolderTest {
  protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        const size_t b = IMAGE_IO_BUFFER;
        image_ = Filler(2 * b + 0x400, 9);
        Put(&image_, 0, BlockHeader(BOOTLOADER_ID, 0x100));
        Put(&image_, 0x100, BlockHeader(MAINCODE_ID, static_cast<uint32_t>(2 * b + 0x100), 'C'));
        Put(&image_, b - 0x40, BlockHeader(CAS_DATA, 0x100));
        Put(&image_, 2 * b + 0x100, BlockHeader(0x02FD0100u, 0));       // logo
        Put(&image_, 2 * b + 0x200, BlockHeader(0x02FD0300u, 0x1000));  // logo_radio
        Put(&image_, 2 * b + 0x3F0, BlockHeader(0x04FB0100u, 0x10));    // userdb
        image_.resize(2 * b + 0x3F0 + EXTENT_FIELD + 3);
        path_ = MakeFile("image.bin", image_);
        // Block index, start and length of what a save of each writes.
        want_ = {{0, 0, 0x100},
                 {1, 0x100, 2 * b + 0x100},
                 {2, b - 0x40, 0x100},
                 {4, 2 * b + 0x100, 0},
                 {5, 2 * b + 0x200, image_.size() - (2 * b + 0x200)}};
    }

    struct Saved {
        int block;
        size_t start, length;
    };
    Bytes image_;
    std::string path_;
    std::vector<Saved> want_;
};

TEST_F(InspectionVisit, TheVisitorSeesEachBlocksSavedBytesInOrder)
{
    Visited v;
    ImageInspection r;
    InspectImage(path_.c_str(), &r, HINTS_WANTED, PASS_SPLIT_WHEN_IT_PAYS, Record, &v);
    ASSERT_EQ(r.status, IMAGE_ACCEPTED) << r.reason;
    ASSERT_EQ(r.board->model, BOARD_3329C);
    EXPECT_FALSE(r.visitStopped);
    ASSERT_EQ(v.blocks.size(), want_.size());
    for (size_t i = 0; i < want_.size(); ++i) {
        SCOPED_TRACE(r.blocks[want_[i].block].name);
        EXPECT_EQ(v.blocks[i].first, want_[i].block);
        const auto from = image_.begin() + static_cast<std::ptrdiff_t>(want_[i].start);
        EXPECT_EQ(v.blocks[i].second,
                  Bytes(from, from + static_cast<std::ptrdiff_t>(want_[i].length)));
    }
    // Each piece goes on from where the last ended; only a block's last says so.
    uint64_t at = 0;
    for (size_t p = 0; p < v.pieces.size(); ++p) {
        const BlockPiece& piece = v.pieces[p];
        SCOPED_TRACE(p);
        EXPECT_EQ(piece.at, at);
        EXPECT_NE(piece.data, nullptr);
        EXPECT_TRUE(piece.length > 0 || (piece.at == 0 && piece.last));
        at = piece.last ? 0 : piece.at + piece.length;
        const bool blockEnds = p + 1 == v.pieces.size() || v.pieces[p + 1].block != piece.block;
        EXPECT_EQ(piece.last, blockEnds);
    }
    EXPECT_GT(v.pieces.size(), v.blocks.size()) << "a block longer than the buffer comes in pieces";

    // Without a visitor, the same decision.
    ImageInspection plain;
    InspectImage(path_.c_str(), &plain);
    EXPECT_EQ(plain.status, IMAGE_ACCEPTED);
    EXPECT_FALSE(plain.visitStopped);
    ExpectSameBlocks(plain, r);
}

TEST_F(InspectionVisit, AVisitorThatFailsStopsTheReads)
{
    Visited all;
    ImageInspection whole;
    InspectImage(path_.c_str(), &whole, HINTS_WANTED, PASS_SPLIT_WHEN_IT_PAYS, Record, &all);
    ASSERT_GT(all.pieces.size(), 3u);
    // The first call, the first of a block in pieces, the empty block's and the very last.
    size_t emptyCall = 0;
    while (emptyCall < all.pieces.size() && all.pieces[emptyCall].length > 0) {
        ++emptyCall;
    }
    for (size_t stopAt : {size_t{0}, size_t{1}, emptyCall, all.pieces.size() - 1}) {
        SCOPED_TRACE(stopAt);
        Visited v;
        v.stopAt = stopAt;
        ImageInspection r;
        InspectImage(path_.c_str(), &r, HINTS_WANTED, PASS_SPLIT_WHEN_IT_PAYS, Record, &v);
        EXPECT_EQ(v.pieces.size(), stopAt + 1);
        EXPECT_TRUE(r.visitStopped);
        // The decision stands: the failure is the visitor's, not the image's.
        EXPECT_EQ(r.status, IMAGE_ACCEPTED);
        EXPECT_STREQ(r.reason, "");
        ExpectSameBlocks(whole, r);
    }
}

TEST_F(InspectionVisit, WhatIsNotAcceptedIsNotVisited)
{
    Bytes noMain = image_;
    Put(&noMain, 0x100, Bytes(4, 0xFF));
    const std::string rejected = MakeFile("rejected.bin", noMain);
    for (const std::string& path : {rejected, PathOf("gone.bin")}) {
        SCOPED_TRACE(path);
        Visited v;
        ImageInspection r;
        InspectImage(path.c_str(), &r, HINTS_WANTED, PASS_SPLIT_WHEN_IT_PAYS, Record, &v);
        EXPECT_NE(r.status, IMAGE_ACCEPTED);
        EXPECT_FALSE(r.visitStopped);
        EXPECT_TRUE(v.pieces.empty());
    }
}

TEST(InspectionStatusText, EveryStatusHasItsOwnSentence)
{
    for (int s = 0; s < IMAGE_STATUS_COUNT; ++s) {
        const std::string text = InspectionStatusText(static_cast<InspectionStatus>(s));
        EXPECT_NE(text, "unknown status") << s;
        for (int t = 0; t < s; ++t) {
            EXPECT_NE(text, InspectionStatusText(static_cast<InspectionStatus>(t)));
        }
    }
}

}  // namespace
