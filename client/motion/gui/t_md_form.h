#pragma once

#include "adapters/display/display_surface.h"
#include "client/motion/zone_editor.h"

class QMouseEvent;
class QPaintEvent;
class QResizeEvent;

namespace kd {

// The zone editor window: the editor's bitmap stretched over the whole widget (smoothly), and the band
// of a drag drawn over it while the drag lasts. Borderless; it fills the motion settings window's picture
// panel. GUI thread only.
class TMDForm : public DisplaySurface, public ZoneEditor::View {
 public:
  explicit TMDForm(QWidget* parent);
  ~TMDForm() override;

  ZoneEditor& Editor() { return editor_; }
  void Present(WinBitmap& bitmap, const TRect& client) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ZoneEditor editor_;
};
extern TMDForm* MDForm;

}  // namespace kd
