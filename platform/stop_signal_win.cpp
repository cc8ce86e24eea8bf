// The stop signals on Windows: Ctrl-C and Ctrl-Break of the console, which
// the system hands to a thread of its own; the handler records them and
// says they were handled, so the process is not ended there.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#define NOUSER
#include <windows.h>

#include <atomic>

#include "stop_signal.h"

namespace {

std::atomic<int> g_stop{0};

BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        int none = 0;
        g_stop.compare_exchange_strong(none, 130);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void CatchStopSignals()
{
    g_stop = 0;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void ReleaseStopSignals()
{
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

int StopRequested()
{
    return g_stop.load();
}
