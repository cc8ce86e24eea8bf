#include "utf8_text.h"

namespace {

struct LeadByte {
    unsigned char first;  // lead bytes first..last start sequences of `length`
    unsigned char last;
    size_t length;
    uint32_t mask;     // the lead byte's bits of the code point
    uint32_t minimum;  // the least code point of this length: below it is overlong
};

// 0xC0, 0xC1 and 0xF5-0xFF never lead a valid sequence.
constexpr LeadByte LEADS[] = {
    {0xC2, 0xDF, 2, 0x1F, 0x80},
    {0xE0, 0xEF, 3, 0x0F, 0x800},
    {0xF0, 0xF4, 4, 0x07, 0x10000},
};

const LeadByte* LeadOf(unsigned char byte)
{
    for (const LeadByte& lead : LEADS) {
        if (byte >= lead.first && byte <= lead.last) {
            return &lead;
        }
    }
    return nullptr;
}

}  // namespace

size_t Utf8Sequence(const char* text, size_t left, uint32_t* codePoint)
{
    if (left == 0) {
        return 0;
    }
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first < 0x80) {
        *codePoint = first;
        return 1;
    }
    const LeadByte* lead = LeadOf(first);
    if (lead == nullptr || left < lead->length) {
        return 0;
    }
    uint32_t value = first & lead->mask;
    for (size_t i = 1; i < lead->length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < lead->minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return lead->length;
}

bool IsControlCharacter(uint32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}
