#pragma once

#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/core/widgets/client_form.h"
#include "client/forms/diagnostics/message_pages.h"
#include "client/liveview/peer_roles.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kd {

// The "Messages" window: a thin view over MessagePages. Created hidden with the other windows; the live view
// shows it below the developer window. Every slot hands what it throws to the base form's handler. GUI thread
// only; English, never translated.
class TKDMessage : public QWidget, public ClientForm, public ToolFormRole, private MessagePages::View {
 public:
  TKDMessage(QWidget* owner, MessagePages::Services services);
  ~TKDMessage() override;

  // ClientForm
  std::string Name() const override { return "KDMessage"; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override;
  // ToolFormRole
  void ShowFormAt(int left, int top) override;
  void ShowForm() override;
  void HideForm() override { hide(); }
  TRect FormBounds() override;

  MessagePages& Pages() { return *pages_; }
  QListWidget& List() { return *list_; }
  QPlainTextEdit& Page(int camera) { return *page_widgets_.at(camera); }
  QPushButton& SaveButton() { return *save_; }
  QPushButton& SaveAllButton() { return *save_all_; }
  QPushButton& ClearListButton() { return *clear_list_; }
  QPushButton& ClearPageButton() { return *clear_page_; }
  QCheckBox& ShowBox() { return *show_; }
  QComboBox& CameraBox() { return *camera_; }
  QComboBox& BaseBox() { return *base_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Slot(const std::function<void()>& body);

  // MessagePages::View
  std::size_t LineCount() override;
  void AddLines(const std::vector<std::string>& lines) override;
  void ClearLines() override;
  std::vector<std::string> Lines() override;
  void MakePages(int cameras) override;
  void ShowPage(int camera) override;
  void AddPageLine(int camera, const std::string& line) override;
  void SetPageLines(int camera, const std::vector<std::string>& lines) override;
  std::vector<std::string> PageLines(int camera) override;
  int CameraIndex() override;
  void SetCameraIndex(int index) override;
  MessagePages::Base SelectedBase() override;
  void SetShowChecked(bool checked) override;
  bool ShowChecked() override;
  void SetSaveButton(const std::string& caption, bool enabled) override;
  void SetSaveAllEnabled(bool enabled) override;
  void StartSaveTimer() override { save_timer_.start(); }

  QPushButton* clear_list_ = nullptr;  // Button1
  QPushButton* save_ = nullptr;        // Button4
  QPushButton* clear_page_ = nullptr;  // Button3
  QPushButton* save_all_ = nullptr;    // Button2
  QListWidget* list_ = nullptr;        // ListBox2
  QFrame* panel_ = nullptr;            // Panel1
  QCheckBox* show_ = nullptr;          // CheckBox1
  QComboBox* camera_ = nullptr;        // ComboBox1
  QComboBox* base_ = nullptr;          // ComboBox2
  std::map<int, QPlainTextEdit*> page_widgets_;
  QTimer save_timer_;
  std::unique_ptr<MessagePages> pages_;
};
extern TKDMessage* KDMessage;

}  // namespace kd
