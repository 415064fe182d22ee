#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "client/acquisition/qv_loader.h"
#include "client/core/frame_records.h"
#include "client/core/zoom_window.h"
#include "foundation/event.h"

namespace kd {

// The loader's regime scheduler: the base regime the live display wants and the zoom windows of the camera;
// turn by turn it says in which regime, and for which window, the next image is asked. The loader's thread
// alone uses it.
class QVLoader::Regime {
 public:
  // Removals are announced through `send`, the loader's mailbox.
  explicit Regime(std::function<void(Event&)> send) : send_(std::move(send)) {}

  // Position of the window with that id, -1 when absent.
  int IndexOf(int id) const;
  // Replaces the window of the same id in its place, else appends it.
  void Set(const LZoomInfo& window);
  // Removes the window and sends kdm_zoom_removed {id}; nothing for an unknown id.
  void Remove(int id);
  void SetBase(std::uint8_t regime) { base_ = regime; }
  std::uint8_t Base() const { return base_; }
  std::uint8_t Effective() const;
  std::uint8_t Current();
  LZoomInfo CurrentZoom() const { return currentZoom_; }
  void Next() { ++turn_; }
  bool HasZooms() const { return !zooms_.empty(); }
  unsigned ZoomCount() const { return static_cast<unsigned>(zooms_.size()); }

 private:
  std::uint32_t turn_ = 0;
  std::uint32_t computedTurn_ = 0;
  std::uint8_t base_ = 0;
  std::uint8_t current_ = 0;
  std::vector<LZoomInfo> zooms_;
  LZoomInfo currentZoom_;
  std::function<void(Event&)> send_;
};

// {zoom, dx, dy, id} of an event; a missing "id" gives 0, any other missing key raises EAAException.
LZoomInfo ZoomInfoFromEvent(const Event& event);
// "full" 1, "half" 2, "quarter" 4, "zoom" 5, anything else 2.
IMAGE_REGIME RegimeFromResolution(const Event& event);

}  // namespace kd
