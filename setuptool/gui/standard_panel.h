#pragma once

#include <QGroupBox>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/ui/gui_call_queue.h"
#include "localisation/language.h"
#include "setuptool/standard_cameras.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kd {

class SystemRoot;

// The bounds of the panel's search and of each SOAP call.
struct StandardPanelTiming {
  std::chrono::milliseconds listen{3000};
  std::chrono::milliseconds call_timeout{3000};
};

// The main window's standard cameras: found by WS-Discovery (every usable interface's multicast, and the
// addresses typed as "Probe addresses"), listed beside the maker's cameras with their maker, model, address and
// streams, and added to Kaleidan.ini with the user and password typed (AddStandardCamera). The search and the
// add run on one worker thread of the panel's, never on the GUI thread, each call bounded; the password is
// kept in its field only and never shown or logged. GUI thread, save for the worker.
class StandardCameraPanel final : public QGroupBox {
 public:
  using Timing = StandardPanelTiming;
  // `translate(control or null, english)` translates a caption (a control's, remembered for it) or a text;
  // `loopback_cameras` (the emulator mode) probes only the addresses typed, never the PC's networks.
  StandardCameraPanel(const SystemRoot& root, std::function<std::u16string(const void*, const char16_t*)> translate,
                      bool loopback_cameras, Timing timing = {});
  ~StandardCameraPanel() override;

  void FindClick();  // "Find Standard Cameras"
  void AddClick();   // "Add Standard Camera", of the line chosen
  void Localize();
  // Stops the worker and waits for it (its calls' bounds at most): before the translator goes.
  void Stop();
  // No search or add runs, and every result has been shown.
  bool Idle();
  const std::vector<StandardCameraFound>& Cameras() const { return cameras_; }

 private:
  std::u16string Tr(const char16_t* english) { return translate_(nullptr, english); }
  // Runs `work` on the worker thread; false (and nothing runs) while another still does. An error it throws is
  // said after `failure` (translated).
  bool RunOnWorker(std::function<void()> work, std::u16string failure);
  void SetWorking(bool working);
  void Say(const std::u16string& text);
  void ShowCameras();
  std::u16string LineText(const StandardCameraFound& camera);

  const SystemRoot& root_;
  std::function<std::u16string(const void*, const char16_t*)> translate_;
  bool loopback_cameras_;
  Timing timing_;
  std::vector<StandardCameraFound> cameras_;  // as listed, GUI thread
  GuiCallQueue calls_{this};
  std::atomic<bool> stop_ = false;
  std::atomic<bool> working_ = false;
  std::jthread worker_;

  QLabel* ProbeLabel = nullptr;
  QLineEdit* ProbeEdit = nullptr;
  QPushButton* FindButton = nullptr;
  QListWidget* List = nullptr;
  QLabel* UserLabel = nullptr;
  QLineEdit* UserEdit = nullptr;
  QLabel* PasswordLabel = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QPushButton* AddButton = nullptr;
  QLabel* Status = nullptr;
};

}  // namespace kd
