#include "client/liveview/g_img_frm.h"

#include <QCloseEvent>
#include <QDockWidget>

#include "client/core/widgets/form_services.h"
#include "foundation/fatal_exit.h"

namespace kd {

TGImgFrm* GImgFrm = nullptr;

TGImgFrm::TGImgFrm(QWidget*) : QMainWindow(nullptr) {
  setObjectName("GImgFrm");
  setAutoFillBackground(true);
  const char* names[] = {"TBToolWindow1", "TBToolWindow2", "TBToolWindow3"};
  for (std::size_t i = 0; i < tool_windows_.size(); ++i) {
    tool_windows_[i] = new QDockWidget(this);
    tool_windows_[i]->setObjectName(names[i]);
    addDockWidget(i < 2 ? Qt::LeftDockWidgetArea : Qt::BottomDockWidgetArea, tool_windows_[i]);
  }
  tool_windows_[2]->hide();
  GImgFrm = this;
}

TGImgFrm::~TGImgFrm() {
  if (GImgFrm == this) GImgFrm = nullptr;
}

void TGImgFrm::UpdateDockColors() {
  for (QDockWidget* dock : tool_windows_) {
    dock->setAutoFillBackground(true);
    dock->setPalette(palette());
  }
}

QDockWidget* TGImgFrm::ToolWindow(int number) {
  return number >= 1 && number <= 3 ? tool_windows_[number - 1] : nullptr;
}

void TGImgFrm::closeEvent(QCloseEvent* event) {
  // The client ends through its one exit path; the shut-down destroys this window.
  event->ignore();
  Guarded(this, [] { FatalExit(0); });
}

}  // namespace kd
