#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <vector>

#include "client/liveview/g_img_frm.h"

class QDockWidget;

namespace kd {

class DisplaySurface;

// Puts the frame lines where they belong: the window's into the video widget's canvas (a line no longer
// asked for goes back to the window colour), each tool window's into a transparent layer over it. A tool
// window shown, hidden or resized asks for the lines again.
class FrameLinesPainter : public QObject {
 public:
  FrameLinesPainter(DisplaySurface& video, const std::array<QDockWidget*, 3>& tool_windows,
                    std::function<void()> changed);
  ~FrameLinesPainter() override;

  void Paint(const TGImgFrm::FrameLines& lines, ColorRef background);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Layer;

  DisplaySurface& video_;
  std::array<QDockWidget*, 3> tool_windows_;
  std::array<Layer*, 3> layers_{};  // children of the tool windows
  std::vector<TRect> strokes_;      // drawn into the canvas last
  std::function<void()> changed_;
};

}  // namespace kd
