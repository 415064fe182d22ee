#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/core/form_processors.h"
#include "foundation/event.h"

namespace kd {

class KDSetup;
class KdLanguage;

// The "About" window's contents without Qt: the producer, the program's version, the screen resolution at
// each show and one line per camera detected since the start, with its description, MAC and configured IP.
// Detections update the camera map at once; the list is rebuilt once per batch of events (the view's
// zero-time timer calls RebuildList), so a start with many cameras costs one settings read per camera.
// GUI thread only.
class VersionPage {
 public:
  // The captions Localize translates, each keyed by its control.
  enum Caption { kCameraGroup, kVersionLabel, kResolutionLabel, kCaptionCount };

  class View {
   public:
    virtual ~View() = default;
    // The title and GroupBox1.
    virtual void SetProducer(const std::string& name) = 0;
    virtual void SetVersion(const std::string& version) = 0;
    virtual void SetResolution(const std::string& resolution) = 0;
    // Replaces every line of the list.
    virtual void SetCameraLines(const std::vector<std::string>& lines) = 0;
    // Calls RebuildList once the current batch of events has been handled.
    virtual void ScheduleRebuild() = 0;
    virtual std::u16string CaptionText(Caption caption) = 0;
    virtual void SetCaptionText(Caption caption, const std::u16string& text) = 0;
  };

  struct Services {
    KDSetup* settings = nullptr;
    KdLanguage* language = nullptr;
    std::string producer;               // UTF-8, shown whole
    std::vector<std::uint8_t> version;  // four numbers
  };

  VersionPage(View& view, Services services);

  void ProcessEvent(Event& event) { processor_.Process(event); }
  void Localize();
  // At each show, with the primary screen's size.
  void FormShow(int width, int height);
  void RebuildList();

  const std::map<int, std::pair<std::string, std::string>>& Cameras() const { return cameras_; }

 private:
  using Handlers = KdEventProcessorForm<VersionPage>::Table;

  void OnCameraDetected(Event& event);

  View& view_;
  const Services services_;
  Handlers handlers_;
  KdEventProcessorForm<VersionPage> processor_;
  std::map<int, std::pair<std::string, std::string>> cameras_;  // camera -> description, MAC
  bool rebuildScheduled_ = false;
  std::array<char, kCaptionCount> captionKeys_{};  // one address per translated caption
};

}  // namespace kd
