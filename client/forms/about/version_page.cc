/*
 * Shows the program's version and producer at construction and keeps the detected cameras in a map
 * from camera number to description and MAC. A detection event passes through the processor to its
 * handler, which stores the texts and asks the view for a rebuild; the rebuild reads the settings
 * for the stored cameras and replaces the whole list. The flag rebuildScheduled_ keeps a burst of
 * detections to one request.
 */
#include "client/forms/about/version_page.h"

#include "client/core/kd_event_queue.h"
#include "client/core/window_helpers.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

VersionPage::VersionPage(View& view, Services services)
    : view_(view),
      services_(std::move(services)),
      handlers_{{"kdm_camera_detected", &VersionPage::OnCameraDetected}},
      processor_(this, &handlers_) {
  view_.SetVersion(VersionText(services_.version));
  view_.SetProducer(services_.producer);
}

void VersionPage::Localize() {
  if (services_.language == nullptr) return;
  for (int i = 0; i < kCaptionCount; ++i) {
    const auto caption = static_cast<Caption>(i);
    view_.SetCaptionText(
        caption, services_.language->Translate(KdLanguage::KeyOf(&captionKeys_[i]), view_.CaptionText(caption)));
  }
}

void VersionPage::FormShow(int width, int height) {
  view_.SetResolution(std::to_string(width) + "x" + std::to_string(height));
}

void VersionPage::OnCameraDetected(Event& event) {
  int camera = 0;
  try {
    camera = StrToTruncatedInt(event.Get("cam"));
    // Both texts are read here and dropped, so that an Exception from either is reported by this
    // catch before anything is stored.
    event.Get("mac");
    event.Get("string");
  } catch (const Exception& e) {
    PostPrintMessage("[FormVersion] " + event.GetName() + ": " + e.Message());
    return;
  }
  // Without settings the count is 0 and the camera is refused; RebuildList can therefore use
  // settings unchecked, since it reads them for stored cameras only.
  const int count = services_.settings != nullptr ? services_.settings->GetCameraCount() : 0;
  if (camera < 1 || camera > count) {
    PostPrintMessage("[FormVersion] " + event.GetName() + ": no camera " + std::to_string(camera));
    return;
  }
  cameras_[camera] = {event.Get("string"), event.Get("mac")};
  if (!rebuildScheduled_) {
    rebuildScheduled_ = true;
    view_.ScheduleRebuild();
  }
}

void VersionPage::RebuildList() {
  // Cleared first, so a detection after this point asks for a new rebuild.
  rebuildScheduled_ = false;
  std::vector<std::string> lines;
  lines.reserve(cameras_.size());
  for (const auto& [camera, texts] : cameras_) {
    // A standard camera is known by its stream's address, shown without its user and password.
    std::string url;
    try {
      url = services_.settings->Get("camera" + std::to_string(camera), kUrlKey);
    } catch (const ESETException&) {
    }
    if (!url.empty()) {
      lines.push_back(std::to_string(camera) + ". " + texts.first + ", address: \"" + PrintableAddress(url) + "\"");
      continue;
    }
    std::string ip;
    try {
      ip = services_.settings->GetCameraProperty(camera, cmIP);
    } catch (const Exception& e) {
      PostPrintMessage("[FormVersion] IP of camera " + std::to_string(camera) + ": " + e.Message());
    }
    lines.push_back(std::to_string(camera) + ". " + texts.first + ", MAC: \"" + texts.second + "\", IP: \"" + ip +
                    "\"");
  }
  view_.SetCameraLines(lines);
}

}  // namespace kd
