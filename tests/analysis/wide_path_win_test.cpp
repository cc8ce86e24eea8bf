// Windows-only: the program's UTF-8 against the system's UTF-16, the \\?\ form
// of long paths, and the ANSI paths the window hands the file layer.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "image_file.h"
#include "test_support.h"
#include "wide_path.h"

namespace {

std::wstring Wide(const std::string& utf8)
{
    return WideFromUtf8(utf8.data(), utf8.size());
}

std::string Utf8(const std::wstring& wide)
{
    return Utf8FromWide(wide.data(), wide.size());
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Each case both ways where the UTF-8 is valid; what cannot be spelled becomes U+FFFD.
TEST(WidePath, Utf8AndUtf16Table)
{
    struct Case {
        std::string utf8;
        std::wstring wide;
        bool roundTrip;
    };
    const Case cases[] = {
        {"", L"", true},
        {"plain.bin", L"plain.bin", true},
        {"\xD0\xBF\xD1\x80.bin", L"\x043F\x0440.bin", true},
        {"\xCE\x91\xCE\x92 \xE5\x9B\xBA", L"\x0391\x0392 \x56FA", true},
        {"\xF0\x9F\x93\xA1", L"\xD83D\xDCE1", true},  // a surrogate pair
        {"bad\xFF", L"bad\xFFFD", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wide(c.utf8), c.wide) << c.utf8;
        if (c.roundTrip) {
            EXPECT_EQ(Utf8(c.wide), c.utf8) << c.utf8;
        }
    }
    EXPECT_EQ(Utf8(std::wstring(L"a\xD800z")), "a\xEF\xBF\xBDz");  // an unpaired surrogate
}

// Short paths stay as given; long ones become absolute with the \\?\ prefix.
TEST(WidePath, LongPathsTakeTheExtendedForm)
{
    const std::string shortPath = "dir\\\xD0\xBF.bin";
    EXPECT_EQ(WidePath(shortPath.c_str()), Wide(shortPath));

    std::string longPath = "x";
    for (int i = 0; i < 6; ++i) {
        longPath += "/\xD0\xBF" + std::string(50, 'a');
    }
    const std::wstring extended = WidePath(longPath.c_str());
    EXPECT_TRUE(StartsWith(extended, L"\\\\?\\")) << Utf8(extended);
    EXPECT_EQ(extended.find(L'/'), std::wstring::npos) << Utf8(extended);
    EXPECT_NE(extended.find(L"\\x\\\x043F"), std::wstring::npos) << Utf8(extended);

    const std::string share = "\\\\server\\share\\" + std::string(300, 'b');
    EXPECT_EQ(WidePath(share.c_str()), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'b'));

    const std::string prefixed = "\\\\?\\C:\\" + std::string(300, 'c');
    EXPECT_EQ(WidePath(prefixed.c_str()), Wide(prefixed));
}

class PathEncodingTest : public TempFolderTest {
  protected:
    void TearDown() override
    {
        SetPathEncoding(PATH_ENCODING_UTF8);
        TempFolderTest::TearDown();
    }
};

// The same file by its UTF-8 name (the default, korvanta-cli) and by its
// ANSI name once the window has asked for the ANSI code page.
TEST_F(PathEncodingTest, Utf8ByDefaultAnsiForTheWindow)
{
    const std::wstring name = (folder_ / L"caf\x00E9.bin").wstring();
    char ansi[MAX_PATH];
    BOOL unmappable = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, ansi,
                                      sizeof ansi, nullptr, &unmappable);
    if (n <= 0 || unmappable || GetACP() == CP_UTF8) {
        GTEST_SKIP() << "the ANSI code page " << GetACP() << " cannot spell the name apart";
    }
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
    CloseHandle(h);

    const std::string utf8 = Utf8(name);
    ImageFile file;
    ASSERT_TRUE(ImageOpen(utf8.c_str(), &file)) << file.error;
    EXPECT_EQ(file.size, 3u);
    ImageClose(&file);
    EXPECT_FALSE(ImageOpen(ansi, &file));

    SetPathEncoding(PATH_ENCODING_ANSI);
    ASSERT_TRUE(ImageOpen(ansi, &file)) << file.error;
    EXPECT_EQ(file.size, 3u);
    ImageClose(&file);
    EXPECT_FALSE(ImageOpen(utf8.c_str(), &file));
}
