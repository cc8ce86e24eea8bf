// The Windows side of thread_start.h.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#define NOUSER
#include <windows.h>

#include "thread_start.h"

void PrepareThreadStart() {}

int UsableProcessors()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // When the mask can't be read, report one processor, the least allowed.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return 1;
    }
    int count = 0;
    // Clears the lowest set bit each turn: a mask of 0b1011 gives 3.
    for (; process != 0; process &= process - 1) {
        ++count;
    }
    return count > 0 ? count : 1;
}

void* HoldAddressSpace(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

void ReleaseAddressSpace(void* held, size_t /*bytes*/)
{
    if (held != nullptr) {
        // MEM_RELEASE needs size 0 and frees the whole reservation, so bytes goes unused.
        VirtualFree(held, 0, MEM_RELEASE);
    }
}
