// The file layer's range reader: every byte of a range, in order, in pieces
// into the file's one buffer, which sits on a page boundary (the system's copy
// into a buffer off a cache line is far slower).
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
