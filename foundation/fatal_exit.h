#pragma once

#include <functional>

namespace kd {

// The one way to end the client: any thread, any number of times. The first request records its code
// (1 asks for a restart), fixes whether the client restarts (only once restarts are allowed), switches the
// machine restart to that same decision and calls the quit hook; later requests do nothing. Returns at
// once: the hook only asks the main loop to end and never waits.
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

// Forgets the request, the allowance and the hook, so that every test starts with none.
void ResetFatalExitForTesting();

}  // namespace kd
