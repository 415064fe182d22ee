#pragma once

#include <QGroupBox>
#include <chrono>
#include <functional>
#include <memory>

#include "client/forms/camera/standard_camera_page.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kd {

// "Standard camera" in the camera settings window: the stream address, user, password (masked), sub-stream
// address and transport of the camera shown, a Test button and a Save button over StandardCameraPage. An
// address is checked when it is entered: one that is not rtsp:// is refused there with the reason; a user and
// password written inside it move to their own fields, so no field shows a password. Test connects off the
// GUI thread (StandardCameraProbe) and says what it found; hiding the window or showing another camera stops
// it at once. GUI thread only.
class StandardCameraBox : public QGroupBox {
 public:
  StandardCameraBox(QWidget* parent, KDSetup& settings, AdminCheck admin,
                    std::chrono::milliseconds deadline = std::chrono::seconds(5));
  ~StandardCameraBox() override;

  // The keys of camera `camera` in the fields; 0 (every camera) greys the box.
  void ShowCamera(int camera);
  // A test under way ends without a word.
  void StopTest();
  // Its captions in the language shown, each through `translate` (the window's translator).
  void Localize(const std::function<QString(const QString&)>& translate);
  bool Testing() const { return probe_ != nullptr; }
  // How long a test may take, each of its calls and the whole.
  void SetTestDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

  // The fields as the operator left them.
  StandardCameraFields Fields() const;
  QString Message() const;

 private:
  // Checks the address in `edit`; a refused one says why and stays for the operator to mend.
  bool AddressEntered(QLineEdit* edit, bool required);
  void Test();
  void Save();
  void ShowOutcome(unsigned number, const StandardCameraProbeOutcome& outcome);
  void Say(const QString& text);

  StandardCameraPage page_;
  std::chrono::milliseconds deadline_;
  int camera_ = 0;
  QLineEdit* url_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* sub_url_ = nullptr;
  QComboBox* transport_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* message_ = nullptr;
  std::unique_ptr<StandardCameraProbe> probe_;
  unsigned test_number_ = 0;  // an outcome of an earlier test, still queued, is not this one's
};

}  // namespace kd
