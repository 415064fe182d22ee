#pragma once

#include <QMainWindow>
#include <array>

#include "client/core/widgets/client_form.h"

class QDockWidget;

namespace kd {

// The main live-view window, until the live view exists: a top-level window in the background colour
// with its three tool windows (two docked left, the third at the bottom, hidden). Closing it asks the
// client to end without a restart.
class TGImgFrm : public QMainWindow,
                 public ClientForm,
                 public MainWindowRole,
                 public RefreshTickRole,
                 public CameraNameRole {
 public:
  explicit TGImgFrm(QWidget* owner);
  ~TGImgFrm() override;

  std::string Name() const override { return "GImgFrm"; }
  QWidget* Widget() override { return this; }

  void DisplayChanged() override {}
  void UpdateDockColors() override;
  void KeepZoomWindowsOnTop() override {}
  QDockWidget* ToolWindow(int number) override;
  void RefreshTick() override {}
  void SetCameraName(int, const std::u16string&) override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::array<QDockWidget*, 3> tool_windows_{};  // children of this window
};
extern TGImgFrm* GImgFrm;

}  // namespace kd
