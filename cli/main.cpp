// korvanta-cli: the firmware image analysis of Korvanta from a terminal.
#include <string>

#include "cli_run.h"
#include "console_output.h"

namespace {

bool WriteNow(void* /*context*/, ConsoleStream stream, const char* text, size_t length)
{
    return ConsoleWrite(stream, text, length);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out;
    std::string err;
    const CliSink sink{nullptr, WriteNow, ConsoleIsTerminal(CONSOLE_OUT),
                       ConsoleIsTerminal(CONSOLE_ERR)};
    int code = RunCli(argc, argv, &out, &err, &sink);
    ConsoleWrite(CONSOLE_OUT, out.data(), out.size());
    ConsoleWrite(CONSOLE_ERR, err.data(), err.size());
    return code;
}
