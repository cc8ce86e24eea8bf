#include "thread_start.h"

#include <new>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif

namespace {

#if defined(__GLIBC__)
// A worker needs little stack (an inspection is about 5 KiB) and allocates
// little (a buffer per file, its lines). With the default 8 MiB of stack
// each, and an arena of 64 MiB of address space for each new thread that
// allocates, a few dozen threads fill a limited address space (ulimit -v)
// and the threads that did start find no memory for their buffers; 1 MiB
// stacks and two arenas leave room for them.
constexpr size_t THREAD_STACK_BYTES = size_t{1} << 20;
constexpr int MALLOC_ARENAS = 2;

void UseSmallStacks()
{
    static const bool set = [] {
        mallopt(M_ARENA_MAX, MALLOC_ARENAS);
        pthread_attr_t attributes;
        if (pthread_getattr_default_np(&attributes) != 0) {
            return false;
        }
        const bool done = pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES) == 0 &&
                          pthread_setattr_default_np(&attributes) == 0;
        pthread_attr_destroy(&attributes);
        return done;
    }();
    (void)set;
}
#else
void UseSmallStacks() {}
#endif

}  // namespace

bool StartThread(std::thread* thread, std::function<void()> body, std::string* why)
{
    UseSmallStacks();
    try {
        *thread = std::thread(std::move(body));
    } catch (const std::system_error& error) {
        *why = error.code().message();
        return false;
    } catch (const std::bad_alloc&) {
        // The thread's own state could not be allocated: no thread either.
        *why = std::make_error_code(std::errc::not_enough_memory).message();
        return false;
    }
    return true;
}

void* HoldAddressSpace(size_t bytes)
{
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
#else
    void* held =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return held == MAP_FAILED ? nullptr : held;
#endif
}

void ReleaseAddressSpace(void* held, size_t bytes)
{
    if (!held) {
        return;
    }
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(held, 0, MEM_RELEASE);
#else
    munmap(held, bytes);
#endif
}
