/*
 * Builds the surroundings that the motion settings page runs in during tests and stands in for its
 * track bars. The constructor writes the ini text, builds the settings from it, adds the cameras,
 * loads the language and last installs the input queue. From then on tests put frames into the
 * motion queue under its lock and read events by draining the input queue, so an event is seen by
 * one read only.
 */
#include "client/motion/tests/motion_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "foundation/win_bitmap.h"

namespace kd::testing {
namespace {

// Writes each code unit low byte first and adds no byte order mark: u"G" (0x0047) becomes the
// bytes 47 00.
std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace

// The text in `motion` must end with a line break, because "[camera1]" is appended directly to it.
MotionRig::MotionRig(const std::string& motion) {
  root_.MapDrive('D');
  root_.WriteIni("[common]\r\ncameras=3\r\n[menu]\r\ntype_of_motion_figure=1\r\n[motion]\r\n" + motion +
                 "[camera1]\r\ndisk=D\r\n[camera2]\r\ndisk=D\r\n[camera3]\r\ndisk=D\r\n");
  settings_ = root_.Build();
  settings_->SetCamera(1, KDSetup::Camera(CAMERA_MODEL{3}, false, 0, 1));
  for (int camera : {2, 3}) settings_->SetCamera(camera, KDSetup::Camera(CAMERA_MODEL{2}, false, 61215, camera));
  const auto lang = root_.Folder() / "lang.ini";
  std::ofstream(lang, std::ios::binary) << Utf16Le(
      u"[Grid]\r\nger=Raster\r\n[Camera]\r\nger=Kamera\r\n[Software]\r\nger=Programm\r\n"
      u"[Disabled]\r\nger=Aus\r\n[Enabled]\r\nger=Ein\r\n");
  language_ = std::make_unique<KdLanguage>([this] { return root_.Folder(); });
  language_->Load(lang);
  language_->SetLang(Language::lgGERMAN);
  installed_.emplace(input_);
}

// The pointers are borrowed from the rig, so it must outlive whatever uses them.
MotionSettingsPage::Services MotionRig::Services() {
  return {settings_.get(), language_.get(), &motion, &motionLock, &root_.Log()};
}

void MotionRig::Store(int camera, CAMERA_PROPERTY property, const std::string& value) {
  settings_->Put("camera" + std::to_string(camera), KDSetup::PropertyIniConformity::GetKey(property), value, true);
}

std::vector<Event> MotionRig::Posted() {
  std::vector<Event> events;
  while (input_.Size() > 0) events.push_back(input_.Pop());
  return events;
}

std::vector<std::string> MotionRig::PostedTexts() {
  std::vector<std::string> texts;
  for (const Event& event : Posted()) {
    // A wrong priority fails the test but does not stop the loop, so the remaining events are
    // still listed.
    EXPECT_EQ(event.GetPriority(), 5) << event.GetName();
    texts.push_back(event.GetName() + " " + event.ToString());
  }
  return texts;
}

Event MotionRig::MakeEvent(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
  Event event(name, Event::kDefaultPriority);
  for (auto& [key, value] : parameters) event.Set(key, std::move(value));
  return event;
}

LVideoMotionInfo MotionRig::Picture(int camera, int width, int height, std::uint8_t level, std::vector<Ordinate> points,
                                    int scale, int regime) {
  LVideoMotionInfo frame;
  frame.camera = camera;
  frame.regime = IMAGE_REGIME(regime);
  frame.bitmap = KdBitmap(width, height, 24);
  frame.bitmap.SetScale(scale);
  frame.bitmap.GetBitmap()->Fill(level, level, level);
  frame.points = std::move(points);
  return frame;
}

void MotionRig::Queue(const LVideoMotionInfo& frame) {
  std::lock_guard hold(motionLock);
  // The frame goes to the first queue whatever its camera number is.
  motion.front().push(frame);
}

void RecordingPageView::SetBarRange(Bar bar, int minimum, int maximum) {
  BarState& state = bars[bar];
  state.minimum = minimum;
  state.maximum = maximum;
  // std::clamp is undefined when the upper bound is below the lower, hence the inner max: a range
  // of 5 to 3 puts the position at 5.
  state.position = std::clamp(state.position, minimum, std::max(minimum, maximum));
}

void RecordingPageView::SetBarPosition(Bar bar, int position) {
  BarState& state = bars[bar];
  state.position = std::clamp(position, state.minimum, std::max(state.minimum, state.maximum));
  // Runs after the position is stored, so a handler reading BarPosition gets the clamped value,
  // 100 for a request of 150 on the default range.
  if (onSetPosition) onSetPosition(bar);
}

}  // namespace kd::testing
