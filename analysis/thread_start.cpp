/*
 * Starts a thread so that failure comes back as false with a reason instead of an exception. On
 * that it builds RunAlongside, which runs work on a second thread beside the caller's, or, when no
 * thread starts, both pieces in turn on the caller's thread.
 */
#include "thread_start.h"

#include <new>
#include <system_error>
#include <utility>

bool StartThread(std::thread* thread, std::function<void()> body, std::string* why)
{
    if (!THREADS_BUILT) {
        *why = std::make_error_code(std::errc::function_not_supported).message();
        return false;
    }
    // Called on every start, so the settings are in place before any thread is created.
    PrepareThreadStart();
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

bool RunAlongside(ThreadWork here, void* hereContext, ThreadWork beside, void* besideContext)
{
    std::thread thread;
    std::string why;
    if (!StartThread(
            &thread, [beside, besideContext] { beside(besideContext); }, &why)) {
        here(hereContext);
        beside(besideContext);
        return false;
    }
    here(hereContext);
    // Joining before returning makes beside's results visible to the caller.
    thread.join();
    return true;
}
