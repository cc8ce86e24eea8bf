/* Wine's defect that the Windows test programs avoid, in a few lines: a 32-bit
 * program that starts a thread and exits at once dies of SIGSEGV (status 139)
 * under Wine 8 in about one run of a hundred, while the thread is still
 * starting; the 64-bit build of the same program does not. Not part of the
 * test command; to see it:
 *   i686-w64-mingw32-gcc -o /tmp/thread_at_exit.exe tests/wine/thread_at_exit.c
 *   for i in $(seq 500); do wine /tmp/thread_at_exit.exe || echo "status $?"; done
 */
#include <windows.h>

static DWORD WINAPI Wait(void* unused)
{
    (void)unused;
    Sleep(INFINITE);
    return 0;
}

int main(void)
{
    return CreateThread(NULL, 0, Wait, NULL, 0, NULL) == NULL;
}
