// korvanta-cli: the firmware image analysis of Korvanta from a terminal.
#include <string>

#include "cli_run.h"
#include "console_output.h"

#ifdef _WIN32
#include <cwchar>
#include <vector>

#include "wide_path.h"
#endif

namespace {

bool WriteNow(void* /*context*/, ConsoleStream stream, const char* text, size_t length)
{
    return ConsoleWrite(stream, text, length);
}

int Run(int argc, char** argv)
{
    const CliSink sink{nullptr, WriteNow, ConsoleIsTerminal(CONSOLE_OUT),
                       ConsoleIsTerminal(CONSOLE_ERR), true};
    return RunCli(argc, argv, sink);
}

}  // namespace

#ifdef _WIN32
// The arguments as the system holds them, UTF-16, so that any name arrives;
// the program's strings are UTF-8 from here on.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> utf8;
    for (int i = 0; i < argc; ++i) {
        utf8.push_back(Utf8FromWide(argv[i], std::wcslen(argv[i])));
    }
    std::vector<char*> args;
    for (std::string& arg : utf8) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    return Run(argc, args.data());
}
#else
int main(int argc, char** argv)
{
    return Run(argc, argv);
}
#endif
