#pragma once

#include <exception>

class QObject;

namespace kd {

class Current;
class FatalErrorInfo;
class GLog;

// What the windows reach of the start-up object: the log, the central state, the form set and the error
// record. The start-up implements it and publishes it as CreateInfo for its lifetime.
class CreateInfoServices {
 public:
  virtual ~CreateInfoServices() = default;
  virtual GLog* Log() = 0;
  virtual Current* GetCurrent() = 0;
  virtual FatalErrorInfo& ErrorRecord() = 0;
};

// What the windows reach of the hidden base form: the application's exception handler (every slot and
// timer callback of a window hands what it caught there) and the language step.
class FormBaseServices {
 public:
  virtual ~FormBaseServices() = default;
  // `sender` may be null.
  virtual void OnApplicationException(QObject* sender, const std::exception& e) = 0;
  // Handles something that is no standard exception (a thrown int).
  virtual void OnUnknownException(QObject* sender) = 0;
  virtual void LocalizeAll() = 0;
  // Whether the console may come back now. False while nobody is logged in and accounts exist: the login
  // has then been asked for instead.
  virtual bool MayShowConsole() { return true; }
};

// Set while the start-up object and the hidden base form live; null otherwise.
extern CreateInfoServices* CreateInfo;
extern FormBaseServices* FormBase;

// Runs `body`, handing whatever it throws to the base form's exception handler (when there is none, the
// exception is dropped): Qt carries no exception through its event loop.
template <class Body>
void Guarded(QObject* sender, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    if (FormBase != nullptr) FormBase->OnApplicationException(sender, e);
  } catch (...) {
    if (FormBase != nullptr) FormBase->OnUnknownException(sender);
  }
}

}  // namespace kd
