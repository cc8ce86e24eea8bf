// Starting a thread without the exception std::thread throws when the
// system has no thread to give (no memory for its stack, a process limit).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

// Starts `body` on *thread; false with the system's reason in *why when it
// cannot be started.
using ThreadStart = bool (*)(std::thread* thread, std::function<void()> body, std::string* why);

// The system's start: std::thread, its std::system_error caught here and
// nowhere else.
bool StartThread(std::thread* thread, std::function<void()> body, std::string* why);

// Address space held (reserved, never touched, so never resident) and given
// back: room kept while threads start, for the ones that do to work in.
// nullptr when none could be held.
void* HoldAddressSpace(size_t bytes);
void ReleaseAddressSpace(void* held, size_t bytes);
