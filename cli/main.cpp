// korvanta-cli: the firmware image analysis of Korvanta from a terminal.
#include <string>

#include "cli_run.h"
#include "console_output.h"

int main(int argc, char** argv)
{
    std::string out;
    std::string err;
    int code = RunCli(argc, argv, &out, &err);
    ConsoleWrite(CONSOLE_OUT, out.data(), out.size());
    ConsoleWrite(CONSOLE_ERR, err.data(), err.size());
    return code;
}
