#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "client/core/widgets/client_form.h"
#include "client/forms/camera/settings_chooser.h"
#include "client/liveview/peer_roles.h"

class QVBoxLayout;

namespace kd {

class TTntMPanel;

// The settings chooser "Settings": a thin view over SettingsChooser. Its entries stand at the top; the docked
// camera settings editor and general settings page lie below them, hidden until an entry opens one. Lives in
// the main window's second tool window, which the View menu's "Settings" hides and shows. GUI thread only.
class TFormSelectSettings : public QWidget,
                            public ClientForm,
                            public DockSiteRole,
                            public FontColorRole,
                            public SettingsChooserRole,
                            public PanelFormRole,
                            private SettingsChooser::View {
 public:
  // The tool window that holds the chooser; without them the chooser shows and hides itself.
  struct ToolWindow {
    std::function<void()> show;
    std::function<void()> close;
  };

  TFormSelectSettings(QWidget* owner, const SettingsChooser::Services& services, SettingsChooser::Links links,
                      ToolWindow tool_window = {});
  ~TFormSelectSettings() override;

  // ClientForm
  std::string Name() const override { return "FormSelectSettings"; }
  QWidget* Widget() override { return this; }
  void Localize() override;
  // DockSiteRole: below the entries, hidden until an entry opens it.
  void ManualDock(QWidget* form) override;
  // FontColorRole
  void ApplyFontColor(int color) override;
  // SettingsChooserRole
  void Unselect() override;
  // PanelFormRole
  bool IsFormVisible() override { return isVisible(); }
  void ShowForm() override;
  void CloseForm() override;

  SettingsChooser& Chooser() { return *chooser_; }
  // The widget of an entry or of TntPanel1; null for another name.
  QWidget* Entry(std::string_view name) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Guard(const std::function<void()>& body);
  // SettingsChooser::View
  void ApplyControl(std::string_view control, const ControlState& state) override;
  void SetVisible(bool visible) override { setVisible(visible); }
  void FlashPanel(std::string_view panel) override;

  ToolWindow tool_window_;
  QWidget* entries_ = nullptr;
  QVBoxLayout* pages_ = nullptr;
  std::map<std::string, QWidget*, std::less<>> widgets_;
  std::unique_ptr<SettingsChooser> chooser_;
};
extern TFormSelectSettings* FormSelectSettings;

}  // namespace kd
