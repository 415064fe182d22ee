#include <gtest/gtest.h>

#include <string>

#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

// A standard camera is a camera section with url=; what it gets and what a maker's camera keeps.
TEST(KDSetupStandardTest, ASectionWithUrlIsAStandardCameraAndEveryOtherSectionIsNot) {
  testing::SettingsTestRoot root;
  root.WriteIni(
      "[common]\r\ncameras=4\r\n"
      "[camera1]\r\nip=127.0.0.1\r\nmodel=3\r\n"
      "[camera2]\r\nurl=rtsp://admin:pw@10.0.0.5/main\r\nname=Gate\r\n"
      "[camera3]\r\nurl=rtsp://10.0.0.6:8554/a\r\nsubstream_url=rtsp://10.0.0.6:8554/b\r\nuser=u\r\npassword=p\r\n"
      "transport=udp\r\n"
      "[camera4]\r\nurl=http://10.0.0.7/\r\n");
  std::unique_ptr<KDSetup> settings = root.Build();

  std::string why = "untouched";
  EXPECT_FALSE(settings->StandardSourceOf(1, &why));
  EXPECT_EQ(why, "") << "a maker's camera is no standard camera, and no fault";

  const auto gate = settings->StandardSourceOf(2, &why);
  ASSERT_TRUE(gate) << why;
  EXPECT_EQ(gate->main.Printable(), "rtsp://10.0.0.5:554/main");
  EXPECT_EQ(gate->user, "admin");
  EXPECT_EQ(gate->password, "pw");
  EXPECT_FALSE(gate->udp);
  EXPECT_FALSE(gate->sub);

  const auto third = settings->StandardSourceOf(3, &why);
  ASSERT_TRUE(third) << why;
  EXPECT_TRUE(third->udp);
  ASSERT_TRUE(third->sub);
  EXPECT_EQ(third->sub->Printable(), "rtsp://10.0.0.6:8554/b");
  EXPECT_EQ(third->SubToOpen(), "rtsp://u:p@10.0.0.6:8554/b");

  EXPECT_FALSE(settings->StandardSourceOf(4, &why));
  EXPECT_EQ(why, "url: not an rtsp:// address");

  // Without ip or model, a standard camera keeps the generic kind: the properties every camera has are read
  // from its section, and the maker's camera's model stays its own.
  EXPECT_EQ(settings->GetCamera(2).model, CAMERA_MODEL{0});
  EXPECT_EQ(settings->GetCameraProperty(2, cmNAME), "Gate");
  EXPECT_EQ(settings->GetCameraProperty(2, cmENABLED), "1");
  EXPECT_EQ(settings->GetCameraProperty(2, cmSAVE_ENABLED), "1");
  EXPECT_EQ(settings->GetCameraProperty(2, cmMODEL), "0");
  EXPECT_EQ(settings->GetCameraProperty(2, cmMOTION_TRIGGER), "8");
  EXPECT_EQ(settings->GetCameraProperty(1, cmMODEL), "3");
}

}  // namespace
}  // namespace kd
