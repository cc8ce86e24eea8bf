/*
 * Starts body on a std::thread. If the start throws std::system_error, it returns false and puts
 * the error's message in why.
 */
#include "thread_start.h"

#include <system_error>
#include <utility>

bool StartThread(std::thread* thread, std::function<void()> body, std::string* why)
{
    try {
        *thread = std::thread(std::move(body));
    } catch (const std::system_error& error) {
        *why = error.code().message();
        return false;
    }
    return true;
}
