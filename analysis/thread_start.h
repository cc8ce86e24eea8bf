// Threads for the core and its callers: starting one without the exception
// std::thread throws when the system has no thread to give (no memory for its
// stack, a process limit), running two pieces of work side by side, and how
// many processors the process may use. The system's side is in
// thread_start_posix.cpp and thread_start_win.cpp; a build without threads
// (the WebAssembly page) starts none and runs everything on its one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool THREADS_BUILT = false;
#else
constexpr bool THREADS_BUILT = true;
#endif

// Starts `body` on *thread; false with the system's reason in *why when it
// cannot be started.
using ThreadStart = bool (*)(std::thread* thread, std::function<void()> body, std::string* why);

// The system's start: std::thread, its std::system_error caught here and
// nowhere else. Always false in a build without threads.
bool StartThread(std::thread* thread, std::function<void()> body, std::string* why);

// A piece of work for RunAlongside.
using ThreadWork = void (*)(void* context);

// Runs `beside(besideContext)` on a second thread while `here(hereContext)`
// runs on this one, and returns once both have finished: one start and one
// join. When no second thread can be started it runs `beside` here after
// `here`, so the caller gets the same results either way. True when the two
// ran on two threads. The two must share nothing they write.
bool RunAlongside(ThreadWork here, void* hereContext, ThreadWork beside, void* besideContext);

// How many processors this process may run on (its affinity), at least 1;
// 1 in a build without threads.
int UsableProcessors();

// Address space held (reserved, never touched, so never resident) and given
// back: room kept while threads start, for the ones that do to work in.
// nullptr when none could be held.
void* HoldAddressSpace(size_t bytes);
void ReleaseAddressSpace(void* held, size_t bytes);

// The system's side of StartThread: settings every thread start needs first
// (small stacks where the default is large). Called by StartThread.
void PrepareThreadStart();
