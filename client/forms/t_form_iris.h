#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/widgets/client_form.h"
#include "client/forms/camera/iris_settings_page.h"
#include "client/liveview/peer_roles.h"

class QBoxLayout;

namespace kd {

// The iris window "Iris Settings": a thin view over IrisSettingsPage. It builds one widget per control record
// of the page, mirrors each record the page hands over (under a signal blocker, so nothing comes back) and
// forwards the operator's input: typing, key and mouse releases, and the focus entering a row or leaving an
// edit box or the lens editor. Created hidden with the other windows; the live view's Developer > Settings
// > Iris reaches it through its relay. Every slot hands what it throws to the base form's handler. GUI
// thread only.
class TFormIris : public QWidget, public ClientForm, public CameraFormRole, private IrisSettingsPage::View {
 public:
  // `owner` only says whose window it is: the start-up owns every window.
  TFormIris(QWidget* owner, const IrisSettingsPage::Services& services);
  ~TFormIris() override;

  // ClientForm
  std::string Name() const override { return "FormIris"; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override;
  void Localize() override;
  // CameraFormRole
  int GetCameraCount() override { return page_->GetCameraCount(); }
  void SetCamera(int camera) override;
  void ShowFormAt(int left, int top) override;
  void ShowForm() override;
  void HideForm() override { hide(); }
  TRect FormBounds() override;

  IrisSettingsPage& Page() { return *page_; }
  // The widget of a control record; null for a name the page does not have.
  QWidget* Control(std::string_view name) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  QWidget* MakeControl(const std::string& name, const ControlState& state, QWidget* parent);
  void Slot(const std::function<void()>& body);
  void FocusChanged(QWidget* old, QWidget* now);
  // The name of a control record whose widget is `widget`; empty for none.
  std::string NameOf(const QWidget* widget) const;

  // IrisSettingsPage::View
  void ApplyControl(std::string_view control, const ControlState& state) override;
  void SetVisible(bool visible) override { setVisible(visible); }
  void SetTitle(const std::u16string& title) override;
  void FlashPanel(std::string_view panel) override;
  void SetFocus(std::string_view control) override;
  void StartMessageTimer() override { message_timer_.start(); }
  void ErrorBox(const std::u16string& text, const std::u16string& caption) override;
  bool AskYesNo(const std::u16string& text, const std::u16string& caption) override;

  // The slider rows' captions share one width, the design's or the widest caption's in the language shown;
  // the window widens with them.
  void FitCaptions();
  std::vector<QWidget*> row_captions_;

  std::map<std::string, QWidget*, std::less<>> widgets_;
  std::map<const QWidget*, std::string> names_;
  std::map<QWidget*, QBoxLayout*> layouts_;  // a container's column of rows
  QTimer message_timer_;
  bool announced_ = false;  // "1" posted and no "0" since
  std::unique_ptr<IrisSettingsPage> page_;
};
extern TFormIris* FormIris;

}  // namespace kd
