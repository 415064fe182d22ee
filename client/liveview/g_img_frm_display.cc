// The display output: the DirectDraw surface at the configured size, and a change of the display mode.

#include <string>

#include "adapters/display/gddraw.h"
#include "client/core/kd_event_queue.h"
#include "client/core/screen_info.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "settings/kd_setup.h"

namespace kd {

void TGImgFrm::SetDirectDraw(bool on) {
  if (ddraw_ == nullptr) return;
  if (!on) {
    ddraw_->Release();
    return;
  }
  const int width = StrToTruncatedInt(settings_->GetCommon(cpDDRAW_INIT_WIDTH));
  const int height = StrToTruncatedInt(settings_->GetCommon(cpDDRAW_INIT_HEIGHT));
  if (PrimarySize().monitors == 0) return;
  if (ddraw_->IsInitialized() && ddraw_->Width() == width && ddraw_->Height() == height) return;
  try {
    ddraw_->Reinit(view_.DisplayWindow(), width, height);
    PostPrintMessage("DirectDraw: " + std::to_string(width) + "x" + std::to_string(height) + " inited");
  } catch (const GDDraw::Exception& e) {
    // Every picture then goes through the canvas.
    PostPrintMessage(std::string("DirectDraw: ") + e.what());
  }
}

void TGImgFrm::SetDirectDrawFromSettings() {
  try {
    SetDirectDraw(StrToTruncatedInt(settings_->GetCommon(cpDDRAW)) != 0);
  } catch (const EConvertError& e) {
    PostPrintMessage(std::string("DirectDraw: ") + e.what());
  } catch (const ESETException& e) {
    PostPrintMessage(std::string("DirectDraw: ") + e.what());
  }
}

void TGImgFrm::DisplayChanged() {
  Relayout();
  // Released first, so that a new display mode gets a new surface even at the same size.
  SetDirectDraw(false);
  SetDirectDrawFromSettings();
  FormPaint();
}

}  // namespace kd
