#pragma once

#include <chrono>
#include <string>

#include <sys/types.h>

// Sends SIGSTOP to the process pid and waits until every one of its threads
// has stopped. kill returns once the signal is sent, and only one thread is
// woken to act on it: on a busy machine the others of a multi-threaded server
// go on answering requests for a while. The threads' states are read from
// /proc, so the process need not be the caller's child. Returns an empty text
// once all of them have stopped, else what went wrong: the signal refused,
// the process ended, or a thread still running after limit.
std::string stopAndWait(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));
