#include "client/forms/standard_camera_box.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <filesystem>
#include <string>

#include "adapters/ui/tests/widget_application.h"
#include "camsim/standard_camera.h"
#include "client/core/widgets/form_services.h"
#include "client/forms/camera/tests/camera_setting_rig.h"
#include "client/forms/t_f_camera_setting.h"
#include "client/forms/t_f_camera_setting2.h"
#include "foundation/kdexception.h"
#include "platform/fd/unique_fd.h"

namespace kd {
namespace {

using testing::CameraSettingRig;
using namespace std::chrono_literals;

// A small camera of the emulator's with Digest: user "viewer", password "s3cret".
camsim::StandardCameraConfig BoxTestCamera() {
  camsim::StandardCameraConfig config;
  config.port = 0;
  config.width = 320;
  config.height = 240;
  config.sub_width = 0;
  config.fps = 25;
  config.key_interval = 10;
  config.loop_seconds = 1;
  config.user = "viewer";
  config.password = "s3cret";
  return config;
}

// A port that takes connections and never answers a word: the kernel completes the handshake, nobody reads.
struct SilentPort {
  SilentPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  UniqueFd fd;
  int port = 0;
};

// The camera settings window, or its docked twin in the settings chooser: the same box in each.
template <class Window>
class StandardCameraBoxIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(EnsureWidgetApplicationOnScreen(1920, 1200)); }

  StandardCameraBoxIn() : form_(nullptr, rig_.Services()) {
    for (int camera = 1; camera <= 3; ++camera) {
      Event event = CameraSettingRig::MakeEvent("kdm_camera_accessible", {{"cam", std::to_string(camera)}});
      form_.ProcessEvent(event);
    }
  }

  StandardCameraBox& Open(int camera = 1) {
    form_.SetCamera(camera);
    form_.ShowForm();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form_));
    return *form_.StandardBox();
  }
  QLineEdit& Edit(const char* name) { return *Form().template findChild<QLineEdit*>(name); }
  QPushButton& Button(const char* name) { return *Form().template findChild<QPushButton*>(name); }
  std::string Stored(const char* key) {
    try {
      return rig_.Settings().Get("camera1", key);
    } catch (const ESETException&) {
      return {};
    }
  }
  // Types `text` into the field as an operator does and leaves it with Return.
  void Enter(const char* name, const QString& text) {
    QLineEdit& edit = Edit(name);
    edit.setFocus();
    edit.selectAll();
    QTest::keyClicks(&edit, text);
    QTest::keyClick(&edit, Qt::Key_Return);
  }
  // Presses Test and waits, the event loop running, for its line.
  QString TestOutcome(StandardCameraBox& box) {
    QTest::mouseClick(&Button("StandardTestButton"), Qt::LeftButton);
    EXPECT_TRUE(box.Testing());
    // Patient on a loaded machine: the probe's own deadline bounds it well before this.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box.Testing(); }, 60000));
    return box.Message();
  }

  QWidget& Form() { return form_; }

  CameraSettingRig rig_;
  Window form_;
};
using StandardCameraBoxTest = StandardCameraBoxIn<TFCameraSetting>;
using BothCameraSettingWindows = ::testing::Types<TFCameraSetting, TFCameraSetting2>;
TYPED_TEST_SUITE(StandardCameraBoxIn, BothCameraSettingWindows);

TYPED_TEST(StandardCameraBoxIn, ShowsTheKeysWithThePasswordMaskedAndNowhereElse) {
  this->rig_.Settings().Put("camera1", "url", "rtsp://admin:pa%40ss@192.0.2.7/Streaming/101", true);
  this->rig_.Settings().Put("camera1", "substream_url", "rtsp://192.0.2.7:8554/sub", true);
  this->rig_.Settings().Put("camera1", "transport", "udp", true);
  StandardCameraBox& box = this->Open();
  ASSERT_TRUE(this->form_.isAncestorOf(&box));
  EXPECT_TRUE(box.isVisible());
  EXPECT_LE(box.width(), this->form_.width()) << "the box fits the window's column";
  EXPECT_EQ(this->Edit("StandardUrlEdit").text(), "rtsp://192.0.2.7:554/Streaming/101");
  EXPECT_EQ(this->Edit("StandardUserEdit").text(), "admin");
  EXPECT_EQ(this->Edit("StandardPasswordEdit").text(), "pa@ss");
  EXPECT_EQ(this->Edit("StandardPasswordEdit").echoMode(), QLineEdit::Password);
  EXPECT_EQ(this->Edit("StandardSubUrlEdit").text(), "rtsp://192.0.2.7:8554/sub");
  EXPECT_EQ(this->Form().template findChild<QComboBox*>("StandardTransportBox")->currentText(), "udp");
  // No text of the window shows the password: every field but the masked one, every label, every title.
  const auto no_password = [&](const QString& text, const QString& where) {
    EXPECT_FALSE(text.contains("pa@ss") || text.contains("pa%40ss")) << where.toStdString();
  };
  for (QLineEdit* edit : this->Form().template findChildren<QLineEdit*>())
    if (edit->echoMode() == QLineEdit::Normal) no_password(edit->displayText(), edit->objectName());
  for (QLabel* label : this->Form().template findChildren<QLabel*>()) no_password(label->text(), label->objectName());
  for (QGroupBox* group : this->Form().template findChildren<QGroupBox*>())
    no_password(group->title(), group->objectName());
  no_password(this->form_.windowTitle(), "title");

  // Saved as shown: the credentials in their own keys, the address without them, the file the client's.
  QTest::mouseClick(&this->Button("StandardSaveButton"), Qt::LeftButton);
  EXPECT_EQ(box.Message(), "Saved");
  EXPECT_EQ(this->Stored("url"), "rtsp://192.0.2.7:554/Streaming/101");
  EXPECT_EQ(this->Stored("user"), "admin");
  EXPECT_EQ(this->Stored("password"), "pa@ss");
  EXPECT_EQ(this->Stored("transport"), "udp");
  const auto source = this->rig_.Settings().StandardSourceOf(1);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->MainToOpen(), "rtsp://admin:pa%40ss@192.0.2.7:554/Streaming/101");
  const std::filesystem::path file = this->rig_.Settings().GetFileName();
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  bool announced = false;
  for (const Event& event : this->rig_.Posted())
    announced |= event.GetName() == "kdm_camera_source_changed" && event.Get("cam") == "1";
  EXPECT_TRUE(announced);

  // Without an address the camera is a maker's camera again: its section keeps none of the keys.
  for (const char* field : {"StandardUrlEdit", "StandardSubUrlEdit", "StandardUserEdit", "StandardPasswordEdit"})
    this->Edit(field).clear();
  QTest::mouseClick(&this->Button("StandardSaveButton"), Qt::LeftButton);
  EXPECT_EQ(box.Message(), "Saved");
  for (const char* key : {"url", "substream_url", "user", "password", "transport"})
    EXPECT_EQ(this->Stored(key), "") << key;
  std::string why;
  EXPECT_FALSE(this->rig_.Settings().StandardSourceOf(1, &why).has_value());
  EXPECT_EQ(why, "");
}

TEST_F(StandardCameraBoxTest, AnAddressThatIsNotRtspIsRefusedWhenEnteredAndNeverStored) {
  StandardCameraBox& box = Open();
  const struct {
    const char* typed;
    const char* reason;
  } cases[] = {
      {"http://192.0.2.7/video", "Refused: not an rtsp:// address"},
      {"rtsp://", "Refused: no host"},
      {"rtsp://192.0.2.7:99999/main", "Refused: a bad port"},
  };
  for (const auto& c : cases) {
    Enter("StandardUrlEdit", c.typed);
    EXPECT_EQ(box.Message(), c.reason) << c.typed;
    EXPECT_EQ(Edit("StandardUrlEdit").text(), c.typed) << "left for the operator to mend";
    QTest::mouseClick(&Button("StandardSaveButton"), Qt::LeftButton);
    EXPECT_EQ(box.Message(), c.reason) << c.typed;
    EXPECT_EQ(Stored("url"), "") << c.typed;
  }
  Enter("StandardSubUrlEdit", "ftp://192.0.2.7/sub");
  EXPECT_EQ(box.Message(), "Refused: not an rtsp:// address");
  // A user and password typed inside the address move to their fields.
  Enter("StandardUrlEdit", "rtsp://viewer:s3cret@192.0.2.7:8554/main");
  EXPECT_EQ(Edit("StandardUrlEdit").text(), "rtsp://192.0.2.7:8554/main");
  EXPECT_EQ(Edit("StandardUserEdit").text(), "viewer");
  EXPECT_EQ(Edit("StandardPasswordEdit").text(), "s3cret");
}

TEST_F(StandardCameraBoxTest, TestSaysWhatTheEmulatorsCameraSendsOrWhyNot) {
  camsim::StandardCamera camera(BoxTestCamera(), 1, 0);
  camera.Start();
  StandardCameraBox& box = Open();
  box.SetTestDeadline(15s);  // patient on a loaded machine
  const QString address = QString("rtsp://127.0.0.1:%1/main").arg(camera.Port());
  Enter("StandardUrlEdit", address);
  Enter("StandardUserEdit", "viewer");
  Enter("StandardPasswordEdit", "s3cret");
  EXPECT_EQ(TestOutcome(box), "H.264, 320x240, 25 frames/s");
  EXPECT_TRUE(Button("StandardTestButton").isEnabled());

  Enter("StandardPasswordEdit", "wrong");
  EXPECT_EQ(TestOutcome(box), "Wrong user or password (the camera answered 401)");
  Enter("StandardPasswordEdit", "s3cret");
  Enter("StandardUrlEdit", QString("rtsp://127.0.0.1:%1/nothing").arg(camera.Port()));
  EXPECT_EQ(TestOutcome(box), "No such stream on the camera (404): check the path");
  EXPECT_EQ(Stored("url"), "") << "a test stores nothing";

  // A camera whose server is full or failing (503), and one with no session left (453).
  Enter("StandardUrlEdit", address);
  camsim::FaultPlan refusing;
  refusing.refuse = 503;
  camera.SetFaults(refusing);
  EXPECT_EQ(TestOutcome(box), "The camera refused: it is full or failing (5xx)");
  refusing.refuse = 453;
  camera.SetFaults(refusing);
  EXPECT_EQ(TestOutcome(box), "The camera refused the session: opening the session: RTSP 453");
  camera.SetFaults({});
  EXPECT_EQ(TestOutcome(box), "H.264, 320x240, 25 frames/s") << "a test after a refusal";

  // A port where nothing listens: the connection is refused at once.
  const int closed_port = SilentPort().port;
  Enter("StandardUrlEdit", QString("rtsp://127.0.0.1:%1/main").arg(closed_port));
  const QString refused = TestOutcome(box);
  EXPECT_TRUE(refused.startsWith("Could not connect: ") && refused.contains("refused")) << refused.toStdString();
}

TEST_F(StandardCameraBoxTest, TestOfAPortThatNeverAnswersEndsAtItsDeadlineAndAClosedWindowEndsIt) {
  SilentPort silent;
  StandardCameraBox& box = Open();
  box.SetTestDeadline(1500ms);
  Enter("StandardUrlEdit", QString("rtsp://127.0.0.1:%1/main").arg(silent.port));
  EXPECT_EQ(TestOutcome(box), "No answer from the camera before the deadline");

  // Closing the window while a test waits ends the test with it, without a word.
  box.SetTestDeadline(60s);
  QTest::mouseClick(&Button("StandardTestButton"), Qt::LeftButton);
  ASSERT_TRUE(box.Testing());
  const QString testing = box.Message();
  EXPECT_TRUE(testing.startsWith("Testing rtsp://127.0.0.1:")) << testing.toStdString();
  form_.close();
  EXPECT_FALSE(box.Testing());
  QApplication::processEvents();
  EXPECT_EQ(box.Message(), testing);
  EXPECT_TRUE(Button("StandardTestButton").isEnabled());
}

}  // namespace
}  // namespace kd
