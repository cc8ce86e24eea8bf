// POSIX console output: the bytes as they are, each text in one write call
// where the system takes it whole, looped over where it takes a part (a pipe
// nearly full, a signal): a line is never left half written.
#include "console_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

int FdOf(ConsoleStream stream)
{
    return stream == CONSOLE_OUT ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool ConsoleWrite(ConsoleStream stream, const char* text, size_t length)
{
    const int fd = FdOf(stream);
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool ConsoleIsTerminal(ConsoleStream stream)
{
    return isatty(FdOf(stream)) == 1;
}

int ConsoleWidth(ConsoleStream stream)
{
    winsize size{};
    if (ioctl(FdOf(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}
