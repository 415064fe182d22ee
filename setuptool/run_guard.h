#pragma once

#include <optional>
#include <string>

#include "foundation/class_library.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"

namespace kd {

// The set-up tool may not start: the client or another copy of the tool runs ("Already started"), the guard
// is held by a process not known to be one (the text names the root folder, the mutex and the holder), or it
// could not be taken for another reason, which the text says (the root folder and the error).
class ERunDenied : public Exception {
 public:
  using Exception::Exception;
};

// The guard's holder is the client or another copy of the tool: the only case where closing the suite's
// programs helps.
class EAlreadyStarted : public ERunDenied {
 public:
  EAlreadyStarted() : ERunDenied("Already started") {}
};

// The set-up tool's run guard: the client's single-instance lock (kKaleidanVorn) on the same system root,
// held from construction to destruction, so neither program starts while the other runs, whichever account
// of a shared root's group runs each; and the client's guard on the data folder (kDataFolderMutex), which a
// client of a copy of the root, or of another root naming the same folder, holds: that client too would write
// its settings over the tool's. The kernel drops both when the process ends, however it ends.
class Class1 {
 public:
  // Throws ERunDenied; a data folder in use by another process says so with its holder (no program of this
  // root's to close).
  explicit Class1(const SystemRoot& root);

  // One line when the guard holds on this host only (NamedMutex::HostOnlyNotice).
  std::optional<std::string> HostOnlyNotice() const { return mutex_.HostOnlyNotice(); }

 private:
  NamedMutex mutex_;
  // None where the data folder could not be made or taken: nothing in it is the tool's to write then.
  std::optional<NamedMutex> data_guard_;
};

// "Vista" when the registry's product name contains "Vista" (case-sensitive), otherwise "XP", also when the
// key or the value is missing.
std::string GetOsKind(const SystemRoot& root);

}  // namespace kd
