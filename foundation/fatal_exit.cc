/*
 * Records the first request to end the program and passes it to one hook, whichever of the two
 * comes first. The first request fixes the code and the restart decision, so AllowRestart has to
 * be called before it to count. The state is shared by all functions here under one lock, while
 * hooks run on copies after the lock is released.
 */
#include "foundation/fatal_exit.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "foundation/critical_section.h"
#include "foundation/kd_system.h"

namespace kd {

namespace {

struct FatalExitState {
  GSysCriticalSection lock;  // guards everything below
  bool requested = false;
  bool delivered = false;  // a hook heard the request
  bool allowed = false;
  bool restart = false;
  bool failed = false;  // some request had a code other than 0
  int code = -1;
  std::function<void(int)> hook;
  std::function<void()> process_end;  // a test's
};

FatalExitState& State() {
  static FatalExitState state;
  return state;
}

}  // namespace

void FatalExit(int code) {
  FatalExitState& state = State();
  std::function<void(int)> hook;
  {
    std::lock_guard lock(state.lock);
    // Noted before the early return, so later failures still count: FatalExit(0) followed by
    // FatalExit(3) keeps code 0, but FatalExitStatus gives kFatalExitStatus.
    if (code != 0) state.failed = true;
    if (state.requested) return;
    state.requested = true;
    state.code = code;
    state.restart = state.allowed && code != 0;
    EnableRestartSystem(state.restart);
    hook = state.hook;
    // With no hook yet this stays false, and SetFatalExitHook delivers the request later.
    state.delivered = static_cast<bool>(hook);
  }
  // Outside the lock, so a hook that asks for the exit again (from any thread) cannot deadlock.
  if (hook) hook(code);
}

void SetFatalExitHook(std::function<void(int code)> hook) {
  FatalExitState& state = State();
  std::function<void(int)> deliver;
  int code = 0;
  {
    std::lock_guard lock(state.lock);
    state.hook = std::move(hook);
    // A request made before any hook (a failed start-up) reaches the first hook installed.
    if (state.requested && !state.delivered && state.hook) {
      // Marked under the lock, so a hook installed afterwards does not receive the same request
      // again.
      state.delivered = true;
      deliver = state.hook;
      code = state.code;
    }
  }
  if (deliver) deliver(code);
}

void AllowRestart() {
  FatalExitState& state = State();
  std::lock_guard lock(state.lock);
  state.allowed = true;
}

bool GetRestart() {
  FatalExitState& state = State();
  std::lock_guard lock(state.lock);
  return state.restart;
}

// Gives -1 until an exit is requested.
int FatalExitCode() {
  FatalExitState& state = State();
  std::lock_guard lock(state.lock);
  return state.code;
}

int FatalExitStatus() {
  FatalExitState& state = State();
  std::lock_guard lock(state.lock);
  return state.failed ? kFatalExitStatus : 0;
}

void EndProcessAtOnce() {
  FatalExitState& state = State();
  std::function<void()> end;
  {
    std::lock_guard lock(state.lock);
    end = state.process_end;
  }
  if (end) {
    end();
    return;
  }
  // _exit skips the C library's own clean-up, so buffered output would be lost without this flush.
  std::fflush(nullptr);
  ::_exit(kFatalExitStatus);
}

void SetProcessEndForTesting(std::function<void()> end) {
  FatalExitState& state = State();
  std::lock_guard lock(state.lock);
  state.process_end = std::move(end);
}

void ResetFatalExitForTesting() {
  FatalExitState& state = State();
  std::lock_guard lock(state.lock);
  state.requested = false;
  state.delivered = false;
  state.allowed = false;
  state.restart = false;
  state.failed = false;
  state.code = -1;
  state.hook = nullptr;
  state.process_end = nullptr;
}

}  // namespace kd
