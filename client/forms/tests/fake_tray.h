#pragma once

#include <QString>

#include "client/forms/tray_icon.h"

namespace kd::testing {

// The notification area: absent until a test says it exists.
class FakeTray : public TrayIcon {
 public:
  bool IsAvailable() const override { return available; }
  bool IsVisible() const override { return visible; }
  bool SetVisible(bool on) override {
    if (!available) return false;
    visible = on;
    return true;
  }
  void SetContextMenu(QMenu* value) override { menu = value; }
  void SetToolTip(const QString& text) override { tool_tip = text; }

  bool available = false;
  bool visible = false;
  QMenu* menu = nullptr;
  QString tool_tip;
};

}  // namespace kd::testing
