// The save routine's rules on POSIX, one kind of OUT per case: links, device
// nodes, FIFOs, sockets, folders, the image itself, a replaced file's mode,
// owner and hard links.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "image_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class Save : public TempFolderTest {
  protected:
    // The whole save of `data` to `out`, the image at image_ its source.
    bool SaveBytes(const std::string& out, const Bytes& data, int* error)
    {
        ImageFile image;
        EXPECT_TRUE(ImageOpen(image_.c_str(), &image));
        OutputFile output;
        bool ok = OutputBegin(out.c_str(), OutputSource{&image, image_.c_str(), true}, &output);
        if (ok && !OutputWrite(&output, data.data(), data.size())) {
            OutputAbandon(&output);
            ok = false;
        } else if (ok) {
            ok = OutputCommit(&output);
        }
        ImageClose(&image);
        *error = ok ? 0 : output.error;
        return ok;
    }

    void SetUp() override
    {
        TempFolderTest::SetUp();
        image_ = MakeFile("image.bin", imageBytes_);
    }

    const Bytes imageBytes_ = Filler(0x3000, 7);
    const Bytes data_ = Filler(0x2345, 3);
    std::string image_;
};

bool IsSymlink(const fs::path& p)
{
    return fs::is_symlink(fs::symlink_status(p));
}

// OUT a link: the file it leads to gets the bytes, the link stays a link;
// relative targets, chains and a dangling link (its file created) alike.
TEST_F(Save, ALinkIsFollowedToItsFileAndStaysALink)
{
    const Bytes earlier(50, 0xEE);
    fs::create_directory(folder_ / "elsewhere");
    const struct {
        const char* name;
        std::function<void()> make;  // makes "out.bin" and what it leads to
        const char* file;            // where the bytes must land
    } cases[] = {
        {"ToAFile",
         [&] {
             WriteFileBytes(folder_ / "elsewhere" / "real.bin", earlier);
             fs::create_symlink(folder_ / "elsewhere" / "real.bin", folder_ / "out.bin");
         },
         "elsewhere/real.bin"},
        {"RelativeTarget",
         [&] {
             WriteFileBytes(folder_ / "elsewhere" / "real.bin", earlier);
             fs::create_symlink("elsewhere/real.bin", folder_ / "out.bin");
         },
         "elsewhere/real.bin"},
        {"AChainOfTwo",
         [&] {
             WriteFileBytes(folder_ / "elsewhere" / "real.bin", earlier);
             fs::create_symlink("real.bin", folder_ / "elsewhere" / "hop.bin");
             fs::create_symlink("elsewhere/hop.bin", folder_ / "out.bin");
         },
         "elsewhere/real.bin"},
        {"Dangling",
         [&] { fs::create_symlink(folder_ / "elsewhere" / "new.bin", folder_ / "out.bin"); },
         "elsewhere/new.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_ / "elsewhere");
        fs::create_directory(folder_ / "elsewhere");
        fs::remove(folder_ / "out.bin");
        c.make();
        int error = 0;
        ASSERT_TRUE(SaveBytes(PathOf("out.bin"), data_, &error)) << error;
        EXPECT_TRUE(IsSymlink(folder_ / "out.bin"));
        EXPECT_EQ(ReadFileBytes(folder_ / c.file), data_);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / c.file)));
        // No temporary beside the link or beside the file.
        EXPECT_EQ(FolderEntries(folder_),
                  (std::vector<std::string>{"elsewhere", "image.bin", "out.bin"}));
        for (const std::string& entry : FolderEntries(folder_ / "elsewhere")) {
            EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
        }
    }
    // A loop of links is refused, nothing made.
    fs::remove(folder_ / "out.bin");
    fs::create_symlink("loop.bin", folder_ / "out.bin");
    fs::create_symlink("out.bin", folder_ / "loop.bin");
    int error = 0;
    EXPECT_FALSE(SaveBytes(PathOf("out.bin"), data_, &error));
    EXPECT_EQ(error, OUTPUT_TOO_MANY_LINKS);
}

// A character device (a node made here, the same device as /dev/null) and a
// FIFO with a reader are written straight into: the node stays a node, the
// reader gets every byte, no temporary is made.
TEST_F(Save, DevicesAndFifosAreWrittenStraightInto)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mknod of a device node needs root";
    }
    ASSERT_EQ(mknod(PathOf("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0666), 0);
    fs::create_symlink("null", folder_ / "link-to-null");
    for (const char* name : {"null", "link-to-null"}) {
        SCOPED_TRACE(name);
        int error = 0;
        EXPECT_TRUE(SaveBytes(PathOf(name), data_, &error)) << error;
        EXPECT_TRUE(fs::is_character_file(folder_ / "null"));
    }
    EXPECT_TRUE(IsSymlink(folder_ / "link-to-null"));

    // The reader's end is open before the save, and a spare writer keeps
    // it waiting for the save's bytes: closing the spare after the save
    // ends the reading whatever the save did, so a save that missed the
    // FIFO fails the test instead of hanging it.
    const int readEnd = open(PathOf("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    const int spare = open(PathOf("pipe").c_str(), O_WRONLY);
    ASSERT_GE(spare, 0);
    ASSERT_EQ(fcntl(readEnd, F_SETFL, 0), 0);
    Bytes got;
    std::thread reader([&] {
        uint8_t buffer[4096];
        for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) {
            got.insert(got.end(), buffer, buffer + n);
        }
    });
    int error = 0;
    EXPECT_TRUE(SaveBytes(PathOf("pipe"), data_, &error)) << error;
    close(spare);
    reader.join();
    close(readEnd);
    EXPECT_EQ(got, data_);
    EXPECT_TRUE(fs::is_fifo(folder_ / "pipe"));
    EXPECT_EQ(FolderEntries(folder_),
              (std::vector<std::string>{"image.bin", "link-to-null", "null", "pipe"}));
}

// A block device, a socket and a folder are refused, named by the error, and
// left as they were; so is a link to one of them.
TEST_F(Save, BlockDevicesSocketsAndFoldersAreRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mknod of a device node needs root";
    }
    ASSERT_EQ(mknod(PathOf("disk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = PathOf("sock");
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directory(folder_ / "folder");
    fs::create_symlink("disk", folder_ / "link-to-disk");
    const struct {
        const char* name;
        int error;
    } cases[] = {
        {"disk", OUTPUT_BLOCK_DEVICE},
        {"link-to-disk", OUTPUT_BLOCK_DEVICE},
        {"sock", OUTPUT_SOCKET},
        {"folder", EISDIR},
    };
    const std::vector<std::string> before = FolderEntries(folder_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        EXPECT_FALSE(SaveBytes(PathOf(c.name), data_, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(FolderEntries(folder_), before);
    }
    EXPECT_TRUE(fs::is_block_file(folder_ / "disk"));
    EXPECT_TRUE(fs::is_socket(folder_ / "sock"));
    EXPECT_TRUE(fs::is_empty(folder_ / "folder"));
    close(sock);
    char text[SYSTEM_ERROR_TEXT_LEN];
    SystemErrorText(OUTPUT_BLOCK_DEVICE, text, sizeof text);
    EXPECT_STREQ(text, "Is a block device");
}

// OUT that is the image itself, by any name and through any link, is never
// written: a hard link, a symbolic link, a dangling-free chain, "./" spelling.
TEST_F(Save, TheImageItselfIsRefusedThroughAnyName)
{
    fs::create_hard_link(image_, folder_ / "hard.bin");
    fs::create_symlink("image.bin", folder_ / "soft.bin");
    fs::create_symlink("soft.bin", folder_ / "chain.bin");
    for (const std::string& name : {image_, PathOf("hard.bin"), PathOf("soft.bin"),
                                    PathOf("chain.bin"), (folder_ / "." / "image.bin").string()}) {
        SCOPED_TRACE(name);
        int error = 0;
        EXPECT_FALSE(SaveBytes(name, data_, &error));
        EXPECT_EQ(error, OUTPUT_IS_IMAGE);
        EXPECT_EQ(ReadFileBytes(image_), imageBytes_);
    }
    EXPECT_TRUE(IsSymlink(folder_ / "soft.bin"));
}

// A replaced file keeps its permission bits (and, for root, its owner); a
// hard link to it keeps the old bytes, as after sed -i.
TEST_F(Save, AReplacedFileKeepsItsModeAndOwnerAndAHardLinkTheOldBytes)
{
    const Bytes earlier(40, 0xEE);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
        SCOPED_TRACE(mode);
        const std::string out = MakeFile("out.bin", earlier);
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(out.c_str(), 1234, 2345), 0);
        }
        fs::remove(folder_ / "hard.bin");
        fs::create_hard_link(out, folder_ / "hard.bin");
        int error = 0;
        ASSERT_TRUE(SaveBytes(out, data_, &error)) << error;
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 2345u);
        }
        EXPECT_EQ(ReadFileBytes(out), data_);
        EXPECT_EQ(ReadFileBytes(folder_ / "hard.bin"), earlier);
        fs::remove(out);
    }
    // A new file takes the permissions any new file gets.
    const mode_t mask = umask(022);
    int error = 0;
    ASSERT_TRUE(SaveBytes(PathOf("new.bin"), data_, &error)) << error;
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(PathOf("new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// MakeFolders makes a folder with its parents; a file in the way is an error.
TEST_F(Save, MakeFoldersMakesTheParentsToo)
{
    EXPECT_EQ(MakeFolders(PathOf("a/b/c").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(folder_ / "a" / "b" / "c"));
    EXPECT_EQ(MakeFolders(PathOf("a/b/c/").c_str()), 0);  // there already, with a slash
    WriteFileBytes(folder_ / "file", Bytes(3, 1));
    EXPECT_EQ(MakeFolders(PathOf("file").c_str()), ENOTDIR);
    EXPECT_EQ(MakeFolders(PathOf("file/sub").c_str()), ENOTDIR);
}

}  // namespace
