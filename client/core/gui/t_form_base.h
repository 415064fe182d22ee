#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/core/form_processors.h"
#include "client/core/screen_info.h"
#include "client/core/settings_saver.h"
#include "client/core/widgets/form_services.h"

namespace kd {

class Event;
class KDCreateInfo;
class NetworkHelper;
class NetworkTableSource;

// The GUI thread's liveness for the Dispatcher's watchdog: the base form's tick count and the value seen
// at the previous check. The start-up object owns it, so the watchdog never reads a deleted form.
class TickLiveness : public GuiLiveness {
 public:
  void Tick() { ticks_.fetch_add(1, std::memory_order_relaxed); }
  bool IsHung() override;
  std::string ComponentName() const override { return "FormBase"; }

 private:
  std::atomic<std::int32_t> ticks_{0};
  std::atomic<std::int32_t> last_seen_{0};
};

// The hidden base form: the GUI thread's pump (every 25 ms it drains the GUI queue into the windows and
// its own handlers, then runs the refresh steps and writes changed settings to their file), the start completion, the
// program-wide events (colours, language, tray, log-off, camera names, network tables) and the application's exception
// handler. GUI thread only.
class TFormBase : public QWidget, public FormBaseServices {
 public:
  using Table = EventHandlerTable<void (TFormBase::*)(Event&)>;

  TFormBase(KDCreateInfo& create_info, NetworkTableSource& network_tables);
  ~TFormBase() override;

  void FinishStart();
  void Tick();
  void BroadcastEvent(Event& event);
  void StopTimer();
  bool TimerActive() const { return timer1_.isActive(); }
  void OnDisplayChange();
  // A close request from outside the client (the desktop at log-out): refused without access.
  bool FormCloseQuery();

  void OnApplicationException(QObject* sender, const std::exception& e) override;
  void OnUnknownException(QObject* sender) override;
  void LocalizeAll() override;
  bool MayShowConsole() override;

  void ApplyColor(int color);
  void ApplyFontColor(int color);
  void ToTray();
  void FromTray();
  void KeepFormsOnTop();
  void LogNetworkTables();

  const std::string& CurrentFormName() const { return current_form_name_; }
  bool StartCompleted() const { return start_completed_; }
  // Whether the desktop has a notification area; the system's answer unless a test says.
  void SetTrayAvailableForTesting(std::function<bool()> available) { tray_available_ = std::move(available); }

 private:
  void Timer1Timer();
  void Timer2Timer();
  void OnSetCameraProperty(Event& event);
  void OnColorUpdated(Event& event);
  void OnColorFontUpdated(Event& event);
  void OnLangUpdated(Event& event);
  void OnToTray(Event& event);
  void OnFromTray(Event& event);
  void OnLogoff(Event& event);
  void OnAuthOk(Event& event);
  void OnSkinActive(Event& event);
  void OnSkinChange(Event& event);
  void OnCameraNotAvailable(Event& event);
  void HandleException(QObject* sender, const std::string& type, const std::string& message);
  // Bad input of one event: logged, the event ignored, the tick goes on.
  void Refuse(const Event& event, const std::string& why);

  KDCreateInfo& create_info_;
  Table handlers_;
  std::unique_ptr<KdEventProcessorThread<TFormBase>> processor_;
  bool start_completed_ = false;
  std::string current_form_name_;
  std::unique_ptr<NetworkHelper> network_;
  std::unique_ptr<SettingsSaver> saver_;
  std::function<bool()> tray_available_;
  QTimer timer1_;
  QTimer timer2_;
  // The operator's font colour, each window's texts made readable on its own backgrounds; none before the
  // first.
  std::optional<QColor> font_colour_;
};

}  // namespace kd
