// The file layer's range reader: every byte of a range, in order, in pieces
// into the file's one buffer, which sits on a page boundary (the system's copy
// into a buffer off a cache line is far slower).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image_file.h"
#include "test_support.h"

namespace {

struct Collected {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> offsets;
    bool misaligned = false;
};

bool Collect(void* context, const uint8_t* data, size_t length, uint64_t offset)
{
    auto* c = static_cast<Collected*>(context);
    c->misaligned = c->misaligned || reinterpret_cast<uintptr_t>(data) % IMAGE_IO_ALIGNMENT != 0;
    c->offsets.push_back(offset);
    c->bytes.insert(c->bytes.end(), data, data + length);
    return true;
}

TEST(RangeReader, HandsEveryByteOfTheRangeInAlignedPieces)
{
    const Bytes image = Filler(3 * IMAGE_IO_BUFFER + 5, 7);
    WriteFileBytes("image.bin", image);
    struct Case {
        uint64_t offset;
        uint64_t length;
    };
    const Case cases[] = {
        {0, image.size()},                           // the whole file, short last piece
        {3, IMAGE_IO_BUFFER},                        // one buffer's worth, off by 3
        {IMAGE_IO_BUFFER - 1, IMAGE_IO_BUFFER + 2},  // across two piece boundaries
        {image.size() - 1, 1},                       // the last byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        ImageFile file;
        ASSERT_TRUE(ImageOpen("image.bin", &file));
        Collected got;
        EXPECT_EQ(ImageReadRange(&file, c.offset, c.length, Collect, &got), PIECE_WHOLE);
        ImageClose(&file);
        const auto begin = image.begin() + static_cast<std::ptrdiff_t>(c.offset);
        EXPECT_EQ(got.bytes,
                  std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(c.length)));
        ASSERT_FALSE(got.offsets.empty());
        EXPECT_EQ(got.offsets.front(), c.offset);
        EXPECT_FALSE(got.misaligned);
    }
}

// Random bytes, so that a piece handed twice or out of order shows.
Bytes RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes b(count);
    for (uint8_t& byte : b) {
        byte = static_cast<uint8_t>(random());
    }
    return b;
}

// A consumer that stops after a given number of pieces.
struct Stopping {
    Collected got;
    size_t pieces = 0;
    size_t stopAfter = 0;
};

bool CollectThenStop(void* context, const uint8_t* data, size_t length, uint64_t offset)
{
    auto* s = static_cast<Stopping*>(context);
    Collect(&s->got, data, length, offset);
    return ++s->pieces < s->stopAfter;
}

constexpr size_t LONG_IMAGE = 10 * IMAGE_IO_BUFFER + 3;

// Each in a folder of its own: the tests run in parallel.
class RangeReaderOnRandomBytes : public TempFolderTest {};

TEST_F(RangeReaderOnRandomBytes, HandsEveryByteAtEveryBufferBoundary)
{
    const Bytes image = RandomBytes(LONG_IMAGE, 29);
    const std::string path = MakeFile("image.bin", image);
    constexpr uint64_t B = IMAGE_IO_BUFFER;
    std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, 0}, {0, 1}, {5, 3}, {0, image.size()}};
    for (uint64_t k = 1; k <= 10; ++k) {
        for (uint64_t offset : {uint64_t{0}, uint64_t{1}, B - 1}) {
            for (uint64_t length : {k * B - 1, k * B, k * B + 1}) {
                if (offset + length <= image.size()) {
                    ranges.emplace_back(offset, length);
                }
            }
        }
    }
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::to_string(range.first) + "+" + std::to_string(range.second));
        ImageFile file;
        ASSERT_TRUE(ImageOpen(path.c_str(), &file));
        Collected got;
        EXPECT_EQ(ImageReadRange(&file, range.first, range.second, Collect, &got), PIECE_WHOLE);
        ImageClose(&file);
        const auto begin = image.begin() + static_cast<std::ptrdiff_t>(range.first);
        EXPECT_EQ(got.bytes,
                  std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(range.second)));
        std::vector<uint64_t> offsets;
        for (uint64_t at = range.first; at < range.first + range.second; at += B) {
            offsets.push_back(at);
        }
        EXPECT_EQ(got.offsets, offsets);
        EXPECT_FALSE(got.misaligned);
    }
}

TEST_F(RangeReaderOnRandomBytes, AConsumerThatStopsGetsNoPieceAfter)
{
    const Bytes image = RandomBytes(LONG_IMAGE, 30);
    const std::string path = MakeFile("image.bin", image);
    for (size_t stopAfter = 1; stopAfter <= 11; ++stopAfter) {
        SCOPED_TRACE(stopAfter);
        ImageFile file;
        ASSERT_TRUE(ImageOpen(path.c_str(), &file));
        Stopping s;
        s.stopAfter = stopAfter;
        EXPECT_EQ(ImageReadRange(&file, 0, image.size(), CollectThenStop, &s), PIECE_WHOLE);
        ImageClose(&file);
        EXPECT_EQ(s.pieces, stopAfter);
        const size_t bytes = std::min(stopAfter * IMAGE_IO_BUFFER, image.size());
        EXPECT_EQ(s.got.bytes,
                  Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(bytes)));
    }
}

}  // namespace
