#pragma once

#include <functional>

namespace kd {

// The exit status of a process that ends through a fault: a fatal error (and the restart after one), a thread
// that did not stop by its deadline, a shut-down that failed. A service manager sees it as failed.
inline constexpr int kFatalExitStatus = 1;

// The one way to end the client: any thread, any number of times. The first request records its code
// (1 asks for a restart), fixes whether the client restarts (only once restarts are allowed), switches the
// machine restart to that same decision and calls the quit hook; later requests do nothing more than mark a
// fault. Returns at once: the hook only asks the main loop to end and never waits.
void FatalExit(int code);

// From the end of the start-up on, a request for a restart is granted. Never withdrawn.
void AllowRestart();
// Whether the first request asked for a restart while restarts were allowed; false before any request.
bool GetRestart();

// The client core installs the hook that ends its main loop; without one a request is only recorded, and
// the first hook installed afterwards is called with it at once.
void SetFatalExitHook(std::function<void(int code)> hook);

// The code of the first request, or -1 while none was made.
int FatalExitCode();

// The status a program's run ends with: kFatalExitStatus once any request had a code other than 0 (the
// first, or one made while the end that a clean request began was under way), else 0.
int FatalExitStatus();

// Ends the process at once with kFatalExitStatus, for the ends where threads that did not stop may still
// use what destructors and exit handlers would free: only the C streams are flushed first. When a test has
// replaced it, its replacement runs and this returns.
void EndProcessAtOnce();
void SetProcessEndForTesting(std::function<void()> end);

// Forgets the requests, the allowance, the hook and a test's process end, so that every test starts with none.
void ResetFatalExitForTesting();

}  // namespace kd
