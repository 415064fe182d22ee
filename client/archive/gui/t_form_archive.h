#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "client/archive/archive_player.h"
#include "client/core/widgets/client_form.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/clock.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTimer;

namespace kd {

class GTTrackBar;
class KDSetup;
class KdLanguage;
class TTntShiftLabel;

// A transport button: a 25 x 25 picture from the images folder, or its fallback text in the band's font
// colour, made small enough to fit; the text is its tool tip too. A click flashes a black double frame for
// 200 ms without blocking, then runs the action.
class ArchiveButton : public QWidget {
 public:
  ArchiveButton(QWidget* parent, const std::string& file, const char* fallback, std::function<void()> action);
  bool HasPicture() const { return loaded_; }
  bool Flashing() const { return flashing_; }
  const QString& Caption() const { return fallback_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
  QString fallback_;
  bool loaded_ = false;
  bool flashing_ = false;
  std::function<void()> action_;
};

// The time line's picture: painted into a QImage as the player says, shown in paintEvent. The picture is
// 16 pixels taller than the control; strips cover the control's height, the marker the whole picture.
class ArchiveTimeLine : public QWidget {
 public:
  ArchiveTimeLine(QWidget* parent, ArchivePlayer*& player);
  QImage& Image() { return image_; }
  void SetImageSize(int width, int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ArchivePlayer*& player_;
  QImage image_;
};

// The archive player window: camera and filter choice, nine transport buttons, the playback range, quality,
// skip frames and speed, the slider with the time of the frame shown, and the time line. Its logic is
// ArchivePlayer; every slot hands what it throws to the base form's exception handler.
class TFormArchive : public QWidget,
                     public ClientForm,
                     public TGImgFrm::ArchivePlayerRole,
                     private ArchivePlayer::View {
 public:
  TFormArchive(QWidget* owner, KdLanguage* language, KDSetup* settings, const Clock& clock = RealClock::Instance());
  ~TFormArchive() override;

  std::string Name() const override { return "FormArchive"; }
  QWidget* Widget() override { return this; }
  void Localize() override;

  // The live view's calls.
  void SetArchiveEnabled(bool enabled) override;
  void SelectCamera(int camera) override;
  void SetFrameTime(int camera, DateTime time) override;

  ArchivePlayer& Player() { return *player_; }
  ArchiveButton* Button(int position) const { return buttons_[static_cast<std::size_t>(position)]; }
  ArchiveTimeLine* TimeLine() const { return timeLine_; }
  QPushButton* ExitButton() const { return exit_; }
  QWidget* TopBand() const { return band3_; }
  QLabel* TimeLabel() const { return labelDateTime_; }
  QComboBox* CameraList() const { return archCam_; }
  QComboBox* QualityList() const { return archQuality_; }
  // Over the time line while a drive's archive is still being read where the range lies.
  QLabel* BeingReadLabel() const { return beingRead_; }
  // What the bands' texts are drawn in: the console's font colour where it reads on the band colour.
  QColor TextColour() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class ExitBand;

  // ArchivePlayer::View
  void ShowRange(DateTime begin, DateTime end) override;
  void ShowRangeLabels(const std::string& begin, const std::string& end) override;
  void ShowSliderMaximum(int maximum) override;
  void ShowSliderPosition(int position) override;
  void ShowTime(const std::string& text) override;
  void ShowCamera(int item) override;
  void EnableChoices(bool enabled) override;
  void ShowChoices(const ArchivePlayer::Choices& choices) override;
  void ShowSelectionTimes(const std::string& begin, const std::string& end) override;
  int TimeLineWidth() override;
  void FillTimeLine(int x1, int x2, unsigned long colour, bool marker) override;
  void DrawTimeLineColumn(int x, unsigned long colour) override;
  ArchivePlayer::Cursor GetCursor() override { return cursor_; }
  void SetCursor(ArchivePlayer::Cursor cursor) override;
  void ShowBeingRead(char drive) override;
  void ShowTimeCaption(char being_read) override;

  void BuildTopBand();
  void BuildRangeBand(QWidget* band);
  void BuildSliderBand(QWidget* band);
  void PanelTimeLineResize();
  void TntPanel3Resize();
  void ShowTextColour();
  void ArchDateBoxClick();
  void TranslateCaption(QWidget* control, QLabel* label, const char16_t* text);
  template <class Body>
  void Slot(Body&& body);

  KdLanguage* const language_;
  KDSetup* const settings_;
  ArchivePlayer* player_ = nullptr;
  std::unique_ptr<ArchivePlayer> owned_player_;
  QWidget* band3_ = nullptr;
  QComboBox* archCam_ = nullptr;
  QComboBox* archMode_ = nullptr;
  QLabel* cameraText_ = nullptr;
  QLabel* filterText_ = nullptr;
  std::array<ArchiveButton*, 9> buttons_{};
  QPushButton* exit_ = nullptr;
  QCheckBox* archDateBox_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QDateTimeEdit* beginPicker_ = nullptr;
  QDateTimeEdit* endPicker_ = nullptr;
  QPushButton* fullRange_ = nullptr;
  QLabel* label22_ = nullptr;
  QComboBox* archQuality_ = nullptr;
  QLabel* label23_ = nullptr;
  QComboBox* archFrameRate_ = nullptr;
  QLabel* label19_ = nullptr;
  QLabel* label20_ = nullptr;
  GTTrackBar* speedBar_ = nullptr;
  TTntShiftLabel* tntLabel1_ = nullptr;
  QLabel* labelDateTime_ = nullptr;
  TTntShiftLabel* tntLabel2_ = nullptr;
  GTTrackBar* slider_ = nullptr;
  QWidget* panelTimeLine_ = nullptr;
  ArchiveTimeLine* timeLine_ = nullptr;
  QLabel* selectingBegin_ = nullptr;
  QLabel* selectingEnd_ = nullptr;
  QLabel* beingRead_ = nullptr;
  char beingReadDrive_ = 0;
  char timeCaptionDrive_ = 0;  // the drive the time's label says is being read, before any time
  // Looks once a second whether the drives' scans have read past the range (ArchivePlayer::LookAtReading).
  QTimer* readingTimer_ = nullptr;
  ArchivePlayer::Cursor cursor_ = ArchivePlayer::Cursor::kDefault;
  bool built_ = false;
};
extern TFormArchive* FormArchive;

// The archive player as the live view's peer: forwards to FormArchive while it exists. The live view is made
// before the player, so it is given this one.
TGImgFrm::ArchivePlayerRole* ArchivePlayerPeer();

}  // namespace kd
