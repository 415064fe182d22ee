/*
 * Shares image requests out between a base regime and a list of zoom windows, and reads both kinds
 * of request from events. Next moves the turn on and Current works out that turn's regime, noting
 * the window as it does so; CurrentZoom is therefore meaningful only after Current has returned 5.
 */
#include "client/acquisition/qv_loader_regime.h"

#include <algorithm>
#include <string>

#include "foundation/conversions.h"
#include "foundation/kdexception.h"

namespace kd {

int QVLoader::Regime::IndexOf(int id) const {
  for (std::size_t i = 0; i < zooms_.size(); ++i) {
    if (zooms_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

void QVLoader::Regime::Set(const LZoomInfo& window) {
  const int index = IndexOf(window.id);
  if (index >= 0) {
    zooms_[static_cast<std::size_t>(index)] = window;
  } else {
    zooms_.push_back(window);
  }
}

void QVLoader::Regime::Remove(int id) {
  const int index = IndexOf(id);
  if (index < 0) return;
  zooms_.erase(zooms_.begin() + index);
  Event removed("kdm_zoom_removed", "id", std::to_string(id), 5);
  send_(removed);
}

std::uint8_t QVLoader::Regime::Effective() const {
  if (base_ != 0) return base_;
  return zooms_.empty() ? 0 : 5;
}

std::uint8_t QVLoader::Regime::Current() {
  // One turn gives one answer, even if windows change meanwhile. Turn 0 is the exception and is
  // worked out at each call, since 0 also marks "nothing computed".
  if (computedTurn_ != 0 && computedTurn_ == turn_) return current_;
  if (zooms_.empty() || base_ == 1) {
    current_ = base_;
  } else {
    const auto n = static_cast<std::uint32_t>(zooms_.size());
    // With base 2 and two windows the turns run window 0, window 1, base, then again; with base 0
    // or 4 the windows alone alternate.
    const std::uint32_t slot = base_ == 2 ? turn_ % (n + 1) : turn_ % n;
    if (slot == n) {
      current_ = base_;
    } else {
      current_ = 5;
      currentZoom_ = zooms_[slot];
    }
  }
  computedTurn_ = turn_;
  return current_;
}

LZoomInfo ZoomInfoFromEvent(const Event& event) {
  LZoomInfo window;
  window.dy = StrToTruncatedInt(event.Get("dy"));
  window.dx = StrToTruncatedInt(event.Get("dx"));
  window.zoom = StrToTruncatedInt(event.Get("zoom"));
  try {
    window.id = StrToTruncatedInt(event.Get("id"));
  } catch (const EAAException&) {
    window.id = 0;
  }
  return window;
}

IMAGE_REGIME RegimeFromResolution(const Event& event) {
  const std::string& text = event.Get("resolution");
  if (text == "full") return IMAGE_REGIME{1};
  if (text == "quarter") return IMAGE_REGIME{4};
  if (text == "zoom") return IMAGE_REGIME{5};
  return IMAGE_REGIME{2};
}

}  // namespace kd
