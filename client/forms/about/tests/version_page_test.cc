#include "client/forms/about/version_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "client/core/kd_event_queue.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

using ::testing::ElementsAre;

class RecordingView : public VersionPage::View {
 public:
  void SetProducer(const std::string& name) override { producer = name; }
  void SetVersion(const std::string& text) override { version = text; }
  void SetResolution(const std::string& text) override { resolution = text; }
  void SetCameraLines(const std::vector<std::string>& items) override {
    lines = items;
    ++fills;
  }
  void ScheduleRebuild() override { ++scheduled; }
  std::u16string CaptionText(VersionPage::Caption caption) override { return captions[caption]; }
  void SetCaptionText(VersionPage::Caption caption, const std::u16string& text) override { captions[caption] = text; }

  std::string producer, version, resolution;
  std::vector<std::string> lines;
  int fills = 0;
  int scheduled = 0;
  std::u16string captions[VersionPage::kCaptionCount] = {u"Camera", u"Version", u"Screen resolution"};
};

class VersionPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteIni(
        "[common]\r\ncameras=3\r\n[camera1]\r\nip=127.0.1.1\r\n[camera2]\r\nip=127.0.1.2\r\n"
        "[camera3]\r\nip=127.0.1.3\r\n");
    settings_ = root_.Build();
  }
  VersionPage& Page(std::string producer = "Acme Vision") {
    if (!page_) {
      page_ = std::make_unique<VersionPage>(
          view_, VersionPage::Services{settings_.get(), language_.get(), std::move(producer), {4, 7, 1, 1}});
    }
    return *page_;
  }
  void Detect(std::optional<std::string> camera, std::optional<std::string> text, std::optional<std::string> mac) {
    Event event("kdm_camera_detected", 5);
    if (camera) event.Set("cam", *camera);
    if (text) event.Set("string", *text);
    if (mac) event.Set("mac", *mac);
    event.Set("model", "420");
    Page().ProcessEvent(event);
  }
  // What the window's zero-time timer does after the batch.
  void EndOfBatch() {
    if (view_.scheduled > handled_) {
      handled_ = view_.scheduled;
      Page().RebuildList();
    }
  }
  int PrintMessages() {
    int count = 0;
    while (queue_.Size() > 0) count += queue_.Pop().GetName() == "print";
    return count;
  }

  KdEventQueue queue_;
  ScopedInputQueue installed_{queue_};
  kd::testing::SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
  std::unique_ptr<KdLanguage> language_;
  RecordingView view_;
  std::unique_ptr<VersionPage> page_;
  int handled_ = 0;
};

TEST_F(VersionPageTest, CamerasAreListedInNumberOrderWithMacAndIp) {
  Detect("3", "QV0420 v3", "00-0C-00-00-00-03");
  Detect("1", "QV0420 v1", "00-0C-00-00-00-01");
  Detect("2", "QV0450 v1", "00-0C-00-00-00-02");
  EndOfBatch();
  EXPECT_THAT(view_.lines, ElementsAre("1. QV0420 v1, MAC: \"00-0C-00-00-00-01\", IP: \"127.0.1.1\"",
                                       "2. QV0450 v1, MAC: \"00-0C-00-00-00-02\", IP: \"127.0.1.2\"",
                                       "3. QV0420 v3, MAC: \"00-0C-00-00-00-03\", IP: \"127.0.1.3\""));
  // Detected again with other firmware: one line, in its place.
  Detect("2", "QV0450 v2", "00-0C-00-00-00-02");
  EndOfBatch();
  ASSERT_EQ(view_.lines.size(), 3u);
  EXPECT_EQ(view_.lines[1], "2. QV0450 v2, MAC: \"00-0C-00-00-00-02\", IP: \"127.0.1.2\"");
}

TEST_F(VersionPageTest, AStandardCameraShowsItsAddressWithoutUserOrPassword) {
  settings_->Put("camera2", "url", "rtsp://admin:Cam-Pw9@10.0.0.5/Streaming/101", true);
  Detect("2", "H.264 camera", "");
  EndOfBatch();
  EXPECT_THAT(view_.lines, ElementsAre("2. H.264 camera, address: \"rtsp://10.0.0.5:554/Streaming/101\""));
}

TEST_F(VersionPageTest, ChangedIpShowsAfterTheNextDetectionOfAnyCamera) {
  Detect("1", "QV0420 v1", "00-0C-00-00-00-01");
  EndOfBatch();
  settings_->SetCameraProperty(1, cmIP, "10.0.0.9");
  EXPECT_THAT(view_.lines, ElementsAre("1. QV0420 v1, MAC: \"00-0C-00-00-00-01\", IP: \"127.0.1.1\""));
  Detect("3", "QV0420 v3", "00-0C-00-00-00-03");
  EndOfBatch();
  EXPECT_EQ(view_.lines[0], "1. QV0420 v1, MAC: \"00-0C-00-00-00-01\", IP: \"10.0.0.9\"");
}

TEST_F(VersionPageTest, ABurstOfDetectionsRebuildsOnce) {
  root_.WriteIni("[common]\r\ncameras=100\r\n");
  settings_ = root_.Build();
  for (int camera = 1; camera <= 100; ++camera) Detect(std::to_string(camera), "QV0420", "00-0C-00-00-00-00");
  EXPECT_EQ(view_.scheduled, 1);
  EndOfBatch();
  EXPECT_EQ(view_.fills, 1);
  EXPECT_EQ(view_.lines.size(), 100u);
}

TEST_F(VersionPageTest, MalformedDetectionsAreRefusedOneMessageEach) {
  Detect("1", "QV0420 v1", "00-0C-00-00-00-01");
  EndOfBatch();
  const auto before = view_.lines;
  Detect("2", "QV0420", std::nullopt);
  Detect("x", "QV0420", "00");
  Detect("0", "QV0420", "00");
  Detect("4", "QV0420", "00");
  Detect(std::nullopt, "QV0420", "00");
  EXPECT_EQ(PrintMessages(), 5);
  EndOfBatch();
  EXPECT_EQ(view_.lines, before);
  EXPECT_EQ(Page().Cameras().size(), 1u);
}

TEST_F(VersionPageTest, ProducerVersionAndResolution) {
  Page();
  EXPECT_EQ(view_.producer, "Acme Vision");
  EXPECT_EQ(view_.version, "4.7.1.1");
  Page().FormShow(1920, 1080);
  EXPECT_EQ(view_.resolution, "1920x1080");
  Page().FormShow(1280, 1024);
  EXPECT_EQ(view_.resolution, "1280x1024");
}

TEST_F(VersionPageTest, EmptyProducerLeavesTheTitleEmpty) {
  Page("");
  EXPECT_EQ(view_.producer, "");
}

TEST_F(VersionPageTest, GermanTranslatesTheThreeCaptions) {
  const auto lang = root_.Folder() / "lang.ini";
  std::ofstream(lang, std::ios::binary) << Utf16Le(
      u"[Camera]\r\nger=Kamera\r\n[Version]\r\nger=Fassung\r\n[Screen resolution]\r\nger=Bildschirmaufl\u00f6sung\r\n");
  language_ = std::make_unique<KdLanguage>([this] { return root_.Folder(); });
  language_->Load(lang);
  language_->SetLang(Language::lgGERMAN);
  Page().Localize();
  EXPECT_EQ(view_.captions[VersionPage::kCameraGroup], u"Kamera");
  EXPECT_EQ(view_.captions[VersionPage::kVersionLabel], u"Fassung");
  EXPECT_EQ(view_.captions[VersionPage::kResolutionLabel], u"Bildschirmaufl\u00f6sung");
  EXPECT_EQ(view_.producer, "Acme Vision");
}

}  // namespace
}  // namespace kd
