// The stop signals on POSIX: a handler that only records the signal. With
// SA_RESTART, the reads and writes of every thread go on as if nothing came.
#include <signal.h>

#include "stop_signal.h"

namespace {

volatile sig_atomic_t g_stop = 0;

const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_before[3];

extern "C" void OnStopSignal(int number)
{
    if (g_stop == 0) {
        g_stop = number;
    }
}

}  // namespace

void CatchStopSignals()
{
    g_stop = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(STOP_SIGNALS[i], &action, &g_before[i]);
    }
}

void ReleaseStopSignals()
{
    for (int i = 0; i < 3; ++i) {
        sigaction(STOP_SIGNALS[i], &g_before[i], nullptr);
    }
}

int StopRequested()
{
    const int number = g_stop;
    return number == 0 ? 0 : 128 + number;
}
