#pragma once

#include <QWidget>
#include <memory>

#include "client/core/widgets/client_form.h"
#include "client/forms/about/version_page.h"
#include "client/liveview/peer_roles.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace kd {

class KDSetup;
class KdLanguage;
class ScreenInfo;

// The "About" window: a thin view over VersionPage, kept on top and centred on the primary screen. Created
// hidden at the start; "About" shows it, "OK" and the close box hide it. GUI thread only.
class TFormVersion : public QWidget, public ClientForm, public ToolFormRole, private VersionPage::View {
 public:
  // `screen` gives the primary screen's size at each show; null: 0x0.
  TFormVersion(QWidget* owner, KdLanguage* language, KDSetup* settings, const ScreenInfo* screen);
  ~TFormVersion() override;

  // ClientForm
  std::string Name() const override { return "FormVersion"; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override;
  void Localize() override;
  // ToolFormRole
  void ShowFormAt(int left, int top) override;
  void ShowForm() override;
  void HideForm() override { hide(); }
  TRect FormBounds() override;

  VersionPage& Page() { return *page_; }
  QListWidget* ListBox1() const { return list_; }
  QGroupBox* GroupBox1() const { return producer_; }
  QGroupBox* GroupBox2() const { return cameras_; }
  QLabel* Label2() const { return version_caption_; }
  QLabel* Label3() const { return version_; }
  QLabel* TntLabel1() const { return resolution_caption_; }
  QLabel* TntLabel2() const { return resolution_; }
  QPushButton* Button1() const { return ok_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // VersionPage::View
  void SetProducer(const std::string& name) override;
  void SetVersion(const std::string& version) override;
  void SetResolution(const std::string& resolution) override;
  void SetCameraLines(const std::vector<std::string>& lines) override;
  void ScheduleRebuild() override;
  std::u16string CaptionText(VersionPage::Caption caption) override;
  void SetCaptionText(VersionPage::Caption caption, const std::u16string& text) override;
  // Right-aligns a caption to the ":" column.
  void PlaceCaption(QLabel* label);
  // Widens the window for a camera line of that many pixels, within the screen.
  void FitWidth(int widest_line);
  void LayOutList();

  const ScreenInfo* screen_;
  QGroupBox* cameras_;
  QListWidget* list_;
  QGroupBox* producer_;
  QLabel* version_caption_;
  QLabel* version_;
  QLabel* resolution_caption_;
  QLabel* colon_;
  QLabel* resolution_;
  QPushButton* ok_;
  int offset_ = 0;  // how far the lower part stands right of the design's place
  std::unique_ptr<VersionPage> page_;
};
extern TFormVersion* FormVersion;

}  // namespace kd
