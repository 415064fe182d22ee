// The silver lines around the picture area and along the tool windows' edges.

#include <algorithm>
#include <utility>

#include "client/liveview/g_img_frm.h"

namespace kd {

void TGImgFrm::PaintFrameLines() {
  if (fullScreen_.Get()) return;
  FrameLines lines;
  bool left_tool_window = false;
  for (int number = 1; number <= 2; ++number) {
    const std::optional<TRect> shown = view_.ShownToolWindow(number);
    if (!shown) continue;
    left_tool_window = true;
    const int w = shown->Width();
    const int h = shown->Height();
    lines.toolWindows[number - 1] = {{{0, 0}, {0, h}}, {{0, h}, {w, h}}};
  }
  // The title band and the tool bar lie above the video widget: its lines start at its top.
  const int top = videoArea_.top;
  const int r = videoArea_.right;
  const int b = videoArea_.bottom;
  if (!left_tool_window) lines.window.push_back({{0, top}, {0, b}});
  lines.window.push_back({{r, top}, {r, b}});
  if (const std::optional<TRect> archive = view_.ShownToolWindow(3)) {
    const int h = archive->Height() - kFrameLineWidth;
    lines.toolWindows[2] = {{{0, h}, {archive->Width(), h}}};
  }
  lines.window.push_back({{0, b}, {r, b}});
  view_.PaintFrameLines(lines);
}

TRect TGImgFrm::LineStroke(const FrameLine& line, int width, int height) {
  // The pen covers its width right of and below the line, its far end included so that two lines meeting
  // there close the corner; a line on the control's far edge moves inside it.
  const auto place = [](int from, int to, int extent) {
    const int high = std::min(std::max(from, to) + kFrameLineWidth, extent);
    const int low = std::min(std::min(from, to), high - kFrameLineWidth);
    return std::pair{std::max(low, 0), high};
  };
  const auto [left, right] = place(line.from.x, line.to.x, width);
  const auto [top, bottom] = place(line.from.y, line.to.y, height);
  return {left, top, right, bottom};
}

}  // namespace kd
