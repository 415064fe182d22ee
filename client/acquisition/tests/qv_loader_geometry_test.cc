#include <gtest/gtest.h>

#include "client/acquisition/qv_loader.h"
#include "client/acquisition/tests/camera_traffic.h"
#include "client/acquisition/tests/property_rig.h"

namespace kd::testing {
namespace {

using camsim::WaitUntil;

std::string Window(int start, int length) { return std::to_string(length * 65536 + start); }

class GeometryTest : public PropertyTest {
 protected:
  // Waits for a full image request of the camera since `mark` whose name has `part`.
  bool RequestsImage(std::size_t mark, const std::string& part) {
    return WaitUntil([&] {
      Drain(1);
      for (const std::string& file : Since(mark).Files()) {
        if (file.rfind("image?res=full;", 0) == 0 && file.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  camsim::Window Readout() {
    return camera_->With([](camsim::CameraState& s) { return s.ReadoutWindow(); });
  }
};

TEST_F(GeometryTest, AWidthInsideTheCameraWindowIsCutOutUnlessEveryRequestIsWritten) {
  Owned loader =
      Attach(1, "410/61708", 1,
             "save_interval=0\r\nsave_enabled=1\r\nwrite_sensor_geometry=0\r\nimage_width_size=" + Window(0, 1280) +
                 "\r\nimage_height_size=" + Window(0, 1024) + "\r\n");
  // The attach set the width, then the height: one geometry, once both axes are known.
  EXPECT_EQ(CountEvents("kdm_image_geometry"), 1);

  std::size_t mark = Mark();
  Set(1, cmIMAGE_WIDTH_SIZE, Window(160, 960));
  EXPECT_TRUE(Since(mark).ParameterValues(29).empty());
  EXPECT_TRUE(RequestsImage(mark, ";x0=160;y0=0;x1=1120;y1=1024;"));
  const Event geometry = EventsNamed("kdm_image_geometry").back();
  EXPECT_EQ(geometry.Get("left"), "160");
  EXPECT_EQ(geometry.Get("right"), "1120");
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 1, frames));
  EXPECT_EQ(frames.back().left, 160);

  // Every request written: the camera's window moves and the image is all of it.
  mark = Mark();
  Set(1, cmWRITE_SENSOR_GEOMETRY, "1");
  EXPECT_EQ(Since(mark).ParameterValues(29), std::vector<int>{160});
  EXPECT_EQ(Since(mark).ParameterValues(31), std::vector<int>{960});
  EXPECT_EQ(Readout().x, 160);
  EXPECT_EQ(Readout().width, 960);
  EXPECT_TRUE(RequestsImage(mark, ";x0=0;y0=0;x1=960;"));

  // The next width is measured against the window the camera now reads out, not the one read at the
  // attach: 0..640 lies outside 160..1120, so it is written.
  Set(1, cmWRITE_SENSOR_GEOMETRY, "0");
  mark = Mark();
  Set(1, cmIMAGE_WIDTH_SIZE, Window(0, 640));
  EXPECT_EQ(Since(mark).ParameterValues(29), std::vector<int>{0});
  EXPECT_EQ(Since(mark).ParameterValues(31), std::vector<int>{640});
  EXPECT_EQ(Readout().x, 0);
  EXPECT_EQ(Readout().width, 640);
  EXPECT_TRUE(RequestsImage(mark, ";x0=0;y0=0;x1=640;"));
}

TEST_F(GeometryTest, HeightsAndTheQV0431sSecondWindow) {
  struct Row {
    const char* spec;
    int start;
    int length;
    int height;  // of the camera's window afterwards
  };
  // 1088 is fitted to 1080 before it is stored; the geometry turns a stored 1072 into 1080 except on the
  // QV0431, whose padded lines are taken off each frame instead.
  const Row rows[] = {{"430/61705", 0, 1088, 1080}, {"430/61705", 0, 1072, 1080}, {"431", 0, 1072, 1072}};
  int first = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.spec) + " " + std::to_string(row.length));
    Owned loader = Attach(first, row.spec, 1, "save_enabled=0\r\nwrite_sensor_geometry=1\r\n");
    Set(first, cmIMAGE_HEIGHT_SIZE, Window(row.start, row.length));
    EXPECT_EQ(Readout().height, row.height);
    first += 1;
  }

  Owned loader = Attach(first, "431", 1, "save_enabled=0\r\nwrite_sensor_geometry=1\r\n");
  const auto second = [&] { return camera_->With([](camsim::CameraState& s) { return s.SecondWindow(); }); };
  Set(first, cmIMAGE_WIDTH_SIZE, Window(0, 2048));
  EXPECT_EQ(second().x, 0);
  EXPECT_EQ(second().width, 1280);
  Set(first, cmIMAGE_WIDTH_SIZE, Window(320, 1600));
  EXPECT_EQ(second().x, 168);
  EXPECT_EQ(second().width, 1056);
}

TEST_F(GeometryTest, WindowStepsAndFittedValuesFollowTheModel) {
  Owned five = Attach(1, "430/61705", 1, "save_enabled=0\r\n");
  EXPECT_EQ(five->WindowSizeStep(cmIMAGE_WIDTH_SIZE, 2040), 8);
  EXPECT_EQ(five->WindowSizeStep(cmIMAGE_HEIGHT_SIZE, 1536), 4);
  EXPECT_EQ(five->WindowSizeStep(cmIMAGE_WIDTH_SIZE, 1280), 32);
  five.reset();
  Owned seven = Attach(5, "450/61705", 1, "save_enabled=0\r\n");
  EXPECT_EQ(seven->WindowSizeStep(cmIMAGE_WIDTH_SIZE, 1280), 32);
  const std::uint32_t value = 1088u * 65536u + 172u;
  EXPECT_EQ(seven->FitWindowValue(cmIMAGE_HEIGHT_SIZE, value), 1080u * 65536u + 160u);
  EXPECT_EQ(seven->FitWindowValue(cmIMAGE_WIDTH_SIZE, value), value);
}

TEST_F(GeometryTest, AFourSensorWidthMovesTheWindowOfEverySensor) {
  Owned loader = Attach(1, "860/61708", 4, "save_enabled=0\r\n");
  const std::size_t mark = Mark();
  const int before = CountEvents("kdm_camera_property_updated");
  // Stored as fitted to the model's step of 32: 200 and 1024.
  Set(1, cmIMAGE_WIDTH_SIZE, Window(200, 1024));
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_property_updated") == before + 16; }));
  ASSERT_TRUE(Transcript().AwaitSettled(camsim::kSettlePatience));
  // The window goes out through the library's parameters; the registers in units of two pixels then read
  // what the camera made of it, so writing them again would change nothing and is skipped.
  EXPECT_EQ(Since(mark).ParameterValues(29), (std::vector<int>{200, 200, 200, 200}));
  EXPECT_EQ(Since(mark).ParameterValues(31), (std::vector<int>{1024, 1024, 1024, 1024}));
  camera_->With([](camsim::CameraState& s) {
    EXPECT_EQ(s.RegisterOnPage(3, 216), 100);
    EXPECT_EQ(s.RegisterOnPage(3, 217), 612);
    return 0;
  });
}

}  // namespace
}  // namespace kd::testing
