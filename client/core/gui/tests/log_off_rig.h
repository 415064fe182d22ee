#pragma once

// The client's start window, main window and developer statistics window for real under the base form, the
// other windows stand-ins, accounts in the root's registry: what "Log off" and the login that follows it act on.
// Offscreen or on an X server, whichever application the test made first.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/core/gui/form_factory.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/gui/t_form_base.h"
#include "client/core/gui/tests/gui_fixture.h"
#include "client/forms/tests/fake_tray.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/glog.h"

namespace kd::testing {

class LogOffRig {
 public:
  // Three accounts: "admin" ("rule", level 1), "viewer" ("see", level 2) and "live" ("look", level 3).
  LogOffRig();
  ~LogOffRig();
  LogOffRig(const LogOffRig&) = delete;
  LogOffRig& operator=(const LogOffRig&) = delete;

  // The start-up as the client runs it, up to the start window's show.
  void Start();

  // Moves the start window's clock in steps, letting its tick run after each.
  void Advance(Clock::Ticks total);
  // What the dispatcher does with the events posted: every window and the base form get them.
  void Deliver();
  // The events posted since the last Deliver or Posted, taken out of the input queue.
  std::vector<Event> Posted();
  bool LoginShown();
  void LogIn(const std::string& name, const std::string& password);
  // The launcher's "show", with the console's visibility bit.
  void Show();
  void LogOff();
  // The console as an administrator has it, or as nobody.
  bool AdminRights();
  bool ArchiveRights();
  bool ConsoleShown();

  FakeTray& Tray() { return *tray_; }
  TFormBase& Base() { return *base_; }
  GImgFrmWindow& Main() { return *main_; }
  KDCreateInfo& Info() { return *info_; }

 private:
  class PartsWithAccounts;

  ClientFixture client_;
  std::unique_ptr<PartsWithAccounts> parts_;
  ClientFormFactory real_;
  SettableClock clock_;
  FakeTray* tray_ = nullptr;
  FatalErrorInfo record_;
  std::unique_ptr<GLog> log_;
  std::unique_ptr<KDCreateInfo> info_;
  TFormBase* base_ = nullptr;
  GImgFrmWindow* main_ = nullptr;
};

}  // namespace kd::testing
