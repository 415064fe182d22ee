// The docks around the tile area: where each splitter stands, how far it may go, the size it leaves to the
// tool windows of its dock, and the size of floating tool windows.

#include "client/liveview/g_img_frm.h"

namespace kd {

namespace {

// The room a splitter leaves to the tile area.
constexpr int kTileRoom = 200;
constexpr int kFloatingMaxWidth = 400;
constexpr int kFloatingArchiveMaxHeight = 300;
constexpr int kAligns[] = {TGImgFrm::kDockLeft, TGImgFrm::kDockBottom, TGImgFrm::kDockRight};

bool IsDock(int align) {
  return align == TGImgFrm::kDockBottom || align == TGImgFrm::kDockLeft || align == TGImgFrm::kDockRight;
}

}  // namespace

// Works from the layout alone and touches no member, so the position is the splitter's left or top
// edge in the layout's own coordinates. The splitter sits on the inner side of its dock: with a
// right dock starting at 1000 and a splitter 4 wide it stands at 996, while a left dock ending at
// 300 puts it at 300 itself.
TGImgFrm::SplitterPlace TGImgFrm::PlaceSplitter(int align, const DockLayout& layout, bool full_screen) {
  SplitterPlace place;
  if (!IsDock(align)) return place;
  place.width = layout.splitterWidth;
  const auto found = layout.docks.find(align);
  const TRect dock = found != layout.docks.end() ? found->second : TRect{};
  switch (align) {
    case kDockBottom:
      place.position = dock.top - place.width;
      break;
    case kDockLeft:
      place.position = dock.right;
      break;
    default:
      place.position = dock.left - place.width;
      break;
  }
  // One shown tool window in this dock is enough. The position is filled in even when the splitter
  // is hidden, because SplitterLimit reads it whatever the visibility.
  bool holds = false;
  for (const ToolWindowPlace& window : layout.toolWindows) holds = holds || (window.dock == align && window.shown);
  place.visible = holds && !full_screen;
  return place;
}

// Each limit is a dock size, measured from the dock's own edge. At a client width of 1600 with the
// left splitter at 300 and 4 wide, the right dock may grow to 1600 - (300 + 4 + 200) = 1096. The
// left and right limits depend on each other's splitter, so moving one changes the limit of the
// other.
int TGImgFrm::SplitterLimit(int align, int client_width, int client_height,
                            const std::map<int, SplitterPlace>& splitters) {
  const auto at = [&](int key) {
    const auto found = splitters.find(key);
    return found != splitters.end() ? found->second : SplitterPlace{};
  };
  switch (align) {
    case kDockLeft:
      return at(kDockRight).position - kTileRoom;
    case kDockBottom:
      return client_height - kTileRoom;
    case kDockRight:
      return client_width - (at(kDockLeft).position + at(kDockLeft).width + kTileRoom);
    default:
      return 0;
  }
}

// Caps one dimension per window: 900x500 becomes 900x300 for window 3 and 400x500 for the others.
// A smaller size passes through unchanged.
std::pair<int, int> TGImgFrm::FloatingSize(int number, int width, int height) {
  if (number == 3) return {width, std::min(height, kFloatingArchiveMaxHeight)};
  return {std::min(width, kFloatingMaxWidth), height};
}

// A size at or above the limit is refused and new_size is set to the limit. The size is remembered
// in both cases, because SplitterMoved gets no size of its own and takes it from splitterSizes_.
bool TGImgFrm::SplitterCanResize(int align, int& new_size) {
  const DockLayout layout = peers_.docks != nullptr ? peers_.docks->Docks() : DockLayout{};
  const int limit = SplitterLimit(align, layout.clientWidth, layout.clientHeight, splitters_);
  const bool accept = new_size < limit;
  if (!accept) new_size = limit;
  splitterSizes_[align] = new_size;
  return accept;
}

void TGImgFrm::SplitterMoved(int align) {
  const auto stored = splitterSizes_.find(align);
  // The windows are resized before the splitter is placed, since PlaceDockSplitter asks for the
  // docks again and must find the new sizes.
  SetDockedWindowsSize(align, stored != splitterSizes_.end() ? stored->second : 0);
  PlaceDockSplitter(align);
}

void TGImgFrm::SetDockedWindowsSize(int align, int size) {
  if (!IsDock(align) || peers_.docks == nullptr) return;
  const DockLayout layout = peers_.docks->Docks();
  // Tool windows are numbered from 1, the list from 0. The loop walks a copy of the layout, so a
  // resize cannot change the list under it.
  for (int number = 1; number <= static_cast<int>(layout.toolWindows.size()); ++number) {
    const ToolWindowPlace& window = layout.toolWindows[number - 1];
    if (window.dock != align) continue;
    if (align == kDockBottom) {
      peers_.docks->ResizeToolWindow(number, window.width, size);
    } else {
      peers_.docks->ResizeToolWindow(number, size, window.height);
    }
  }
}

std::map<int, int> TGImgFrm::DockLimits(const DockLayout& layout) const {
  std::map<int, int> limits;
  for (int align : kAligns) limits[align] = SplitterLimit(align, layout.clientWidth, layout.clientHeight, splitters_);
  return limits;
}

void TGImgFrm::PlaceDockSplitter(int align) {
  if (!IsDock(align) || peers_.docks == nullptr) return;
  const DockLayout layout = peers_.docks->Docks();
  // The new place must be stored before DockLimits runs, because the limits are computed from
  // splitters_.
  splitters_[align] = PlaceSplitter(align, layout, fullScreen_.Get());
  peers_.docks->ApplyDockLimits(DockLimits(layout));
}

void TGImgFrm::PlaceDockSplitters() {
  if (peers_.docks == nullptr) return;
  const DockLayout layout = peers_.docks->Docks();
  // All three are placed before any limit is computed; otherwise the left limit would use the
  // right splitter's old position.
  for (int align : kAligns) splitters_[align] = PlaceSplitter(align, layout, fullScreen_.Get());
  peers_.docks->ApplyDockLimits(DockLimits(layout));
}

void TGImgFrm::DockInsertRemoveBar(int align) {
  if (created_) PlaceDockSplitter(align);
}

void TGImgFrm::DockResize(int align) {
  if (!created_) return;
  PlaceDockSplitter(align);
  Relayout();
  // The cleared area is drawn again at once: pictures that stand still would otherwise stay away.
  FormPaint();
}

void TGImgFrm::ToolWindowDockChanged(int number) {
  // The number becomes an index into toolWindows, so anything outside 1 to 3 is turned away first.
  if (!created_ || peers_.docks == nullptr || number < 1 || number > 3) return;
  const ToolWindowPlace window = peers_.docks->Docks().toolWindows[number - 1];
  if (window.dock != kNoDock) return;
  const auto [width, height] = FloatingSize(number, window.width, window.height);
  // A window already within its cap is left alone.
  if (width != window.width || height != window.height) peers_.docks->ResizeToolWindow(number, width, height);
}

}  // namespace kd
