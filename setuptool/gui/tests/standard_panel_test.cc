// The window's standard cameras offscreen: camsim's ONVIF cameras on this process's loopback addresses, found
// by the probe of the addresses typed, added to Kaleidan.ini with the user and password typed, once.
#include "setuptool/gui/standard_panel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <sstream>

#include "adapters/ui/tests/widget_application.h"
#include "camsim/tests/emulator_fixture.h"
#include "foundation/data_folder.h"
#include "platform/root/system_root.h"
#include "settings/setup2.h"
#include "setuptool/gui/main_form.h"
#include "setuptool/gui/tests/loopback_engine_setup.h"
#include "setuptool/gui/tests/scripted_questions.h"
#include "setuptool/tests/fake_host_network.h"
#include "setuptool/tests/fake_pinger.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using camsim::TestAddress;
namespace fs = std::filesystem;

constexpr int kPanelPatience = 90000;  // ms: a search and its reads on a loaded machine
constexpr const char* kPanelPassword = "Pw-51c0&<w>";

std::string PanelFileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class StandardPanelTest : public camsim::EmulatorTest {
 protected:
  StandardPanelTest() : root_(SystemRoot::Open(folder_ / "root")) { EnsureWidgetApplication(); }
  ~StandardPanelTest() override { form_.reset(); }

  camsim::StandardCamera& AddStandard(int n) {
    camsim::StandardCameraConfig config;
    config.address = TestAddress(n);
    config.port = 0;
    config.width = 320;
    config.height = 240;
    config.sub_width = 160;
    config.sub_height = 120;
    config.fps = 5;
    config.key_interval = 5;
    config.loop_seconds = 1;
    config.user = "admin";
    config.password = kPanelPassword;
    return emulator_->AddStandardCamera(config);
  }
  fs::path Ini() const { return fs::path(GetDataFolder(root_)) / "Kaleidan.ini"; }
  void Open() {
    network_.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
    form_ = std::make_unique<TForm1>(root_, questions_, testing::LoopbackEngineSetup(network_, pinger_, 5ms), nullptr,
                                     "Quovant Optics");
    form_->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form_->Idle(); }, kPanelPatience));
  }
  template <class T>
  T* W(const char* name) const {
    T* widget = form_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Type(const char* edit, const std::string& text) {
    QLineEdit* field = W<QLineEdit>(edit);
    field->clear();
    QTest::keyClicks(field, QString::fromStdString(text));
  }
  // Clicks the button and waits for the panel's worker to end and its results to show.
  void ClickAndWait(const char* button) {
    QTest::mouseClick(W<QPushButton>(button), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return form_->StandardCameras().Idle(); }, kPanelPatience));
  }
  std::string Status() const { return W<QLabel>("StandardStatus")->text().toStdString(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    QListWidget* list = W<QListWidget>("StandardList");
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    return lines;
  }

  TempFolder folder_;
  SystemRoot root_;
  FakeHostNetwork network_;
  FakePinger pinger_;
  ScriptedQuestions questions_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(StandardPanelTest, FoundCameraIsAddedWithItsPasswordOnceAndARefusalIsSaid) {
  AddCamera(1, "430/61705,mac=02-00-00-00-00-01");
  camsim::StandardCamera& camera = AddStandard(5);
  {
    fs::create_directories(Ini().parent_path());
    Setup2 store(Ini());
    store.Put("common", "cameras", "1");
    store.Put("camera1", "mac", "02-00-00-00-00-01");
    store.Put("camera1", "ip", TestAddress(1));
    store.Save();
  }
  Open();
  EXPECT_EQ(W<QLineEdit>("StandardPasswordEdit")->echoMode(), QLineEdit::Password);

  // A probe text that is no address is said, and nothing is searched.
  Type("StandardProbeEdit", "300.1.2.3");
  ClickAndWait("ButtonFindStandard");
  EXPECT_EQ(Status(), "Not an address or range: 300.1.2.3");
  EXPECT_TRUE(Lines().empty());

  // Found with a wrong password: listed by its discovery reply, the refusal said on its line.
  Type("StandardProbeEdit", TestAddress(5) + "/32");
  Type("StandardUserEdit", "admin");
  Type("StandardPasswordEdit", "wrong");
  ClickAndWait("ButtonFindStandard");
  EXPECT_EQ(Status(), "Standard cameras found: 1");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].rfind(TestAddress(5), 0), 0u) << Lines()[0];
  EXPECT_NE(Lines()[0].find("Camsim"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("SC-H264"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("The camera refused the user or the password."), std::string::npos) << Lines()[0];

  // Adding it with the wrong password says so and writes nothing.
  const std::string before = PanelFileBytes(Ini());
  W<QListWidget>("StandardList")->setCurrentRow(0);
  ClickAndWait("ButtonAddStandard");
  EXPECT_EQ(Status(), "The camera refused the user or the password.");
  EXPECT_EQ(PanelFileBytes(Ini()), before);

  // With the right one its streams are read and it becomes the second camera.
  Type("StandardPasswordEdit", kPanelPassword);
  ClickAndWait("ButtonAddStandard");
  EXPECT_EQ(Status(), "Added to Kaleidan.ini: Camsim SC-H264");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("H264 320x240 5 fps; H264 160x120 5 fps"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("[In Kaleidan.ini]"), std::string::npos) << Lines()[0];
  const std::string stream = "rtsp://" + TestAddress(5) + ":" + std::to_string(camera.Port());
  {
    Setup2 written(Ini());
    EXPECT_EQ(written.Get("common", "cameras"), "2");
    EXPECT_EQ(written.Get("camera1", "mac"), "02-00-00-00-00-01");
    EXPECT_EQ(written.Get("camera2", "url"), stream + "/main");
    EXPECT_EQ(written.Get("camera2", "substream_url"), stream + "/sub");
    EXPECT_EQ(written.Get("camera2", "user"), "admin");
    EXPECT_EQ(written.Get("camera2", "password"), kPanelPassword);
    EXPECT_EQ(written.Get("camera2", "description"), "Camsim SC-H264");
  }
  struct stat status {};
  ASSERT_EQ(::stat(Ini().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A new search shows it as already in the file, and adding it again changes nothing.
  ClickAndWait("ButtonFindStandard");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("[In Kaleidan.ini]"), std::string::npos) << Lines()[0];
  const std::string added = PanelFileBytes(Ini());
  W<QListWidget>("StandardList")->setCurrentRow(0);
  ClickAndWait("ButtonAddStandard");
  EXPECT_EQ(Status(), "Already in Kaleidan.ini");
  EXPECT_EQ(PanelFileBytes(Ini()), added);

  // The password shows nowhere in the window.
  for (const QWidget* widget : form_->findChildren<QWidget*>()) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      EXPECT_EQ(label->text().toStdString().find(kPanelPassword), std::string::npos)
          << label->objectName().toStdString();
    }
  }
  for (const std::string& line : Lines()) EXPECT_EQ(line.find(kPanelPassword), std::string::npos);
  EXPECT_EQ(questions_.log, std::vector<std::string>{});
}

// Nothing chosen: the panel asks for a camera and writes nothing.
TEST_F(StandardPanelTest, AddWithoutAChosenCameraAsksForOne) {
  AddCamera(1, "430/61705,mac=02-00-00-00-00-01");
  Open();
  ClickAndWait("ButtonAddStandard");
  EXPECT_EQ(Status(), "Choose a standard camera first.");
  EXPECT_FALSE(fs::exists(Ini()));
}

}  // namespace
}  // namespace kd
