#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/core/widgets/client_form.h"
#include "client/forms/diagnostics/developer_page.h"
#include "client/liveview/peer_roles.h"

class QComboBox;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kd {

// The developer statistics and test window: a thin view over DeveloperPage. Created hidden with the other
// windows; the live view shows it from the Developer menu and the Space key. Closing it only hides it.
// Every slot hands what it throws to the base form's handler. GUI thread only; English, never translated.
class TMForm : public QWidget,
               public ClientForm,
               public RefreshTickRole,
               public ToolFormRole,
               private DeveloperPage::View {
 public:
  using Control = DeveloperPage::Control;

  TMForm(QWidget* owner, DeveloperPage::Services services);
  ~TMForm() override;

  // ClientForm
  std::string Name() const override { return "MForm"; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override;
  // RefreshTickRole
  void RefreshTick() override;
  // ToolFormRole
  void ShowFormAt(int left, int top) override;
  void ShowForm() override;
  void HideForm() override { hide(); }
  TRect FormBounds() override;

  DeveloperPage& Page() { return *page_; }
  QWidget& ControlWidget(Control control) { return *controls_.at(control); }
  QTableWidget& List() { return *list_; }

 private:
  void Slot(const std::function<void()>& body);
  template <class Control_>
  Control_* Add(Control control, Control_* widget);

  // DeveloperPage::View
  bool IsShown() override { return isVisible(); }
  void MoveTo(int left, int top) override { move(left, top); }
  void SetCaption(const std::string& caption) override;
  void SetText(Control control, const std::string& text) override;
  std::string Text(Control control) override;
  void SetChecked(Control control, bool checked) override;
  bool IsChecked(Control control) override;
  void SetEnabled(Control control, bool enabled) override;
  void SetReadLineItems(const std::vector<std::string>& items) override;
  void SetTable(const std::vector<DeveloperPage::Column>& columns, const std::vector<std::string>& rows) override;
  void SetRowCells(int row, const std::vector<std::string>& cells) override;

  std::map<Control, QWidget*> controls_;
  QTableWidget* list_ = nullptr;    // ListView1
  QComboBox* read_line_ = nullptr;  // ComboBox2
  std::unique_ptr<DeveloperPage> page_;
};
extern TMForm* MForm;

}  // namespace kd
