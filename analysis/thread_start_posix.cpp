// The POSIX side of thread_start.h (and the WebAssembly build's, which
// starts no thread).
#include <sys/mman.h>
#include <unistd.h>

#include "thread_start.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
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
#endif

}  // namespace

void PrepareThreadStart()
{
#if defined(__GLIBC__)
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
#endif
}

int UsableProcessors()
{
    if (!THREADS_BUILT) {
        return 1;
    }
#if defined(__GLIBC__)
    // The affinity, not the machine's count: taskset, cgroups' cpusets.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        return count > 0 ? count : 1;
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

void* HoldAddressSpace(size_t bytes)
{
    void* held =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return held == MAP_FAILED ? nullptr : held;
}

void ReleaseAddressSpace(void* held, size_t bytes)
{
    if (held != nullptr) {
        munmap(held, bytes);
    }
}
