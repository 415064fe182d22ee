// Show modes, the show command, the template commands and the panoramic labels.

#include <algorithm>

#include "client/core/kd_event_queue.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/g_img_frm_modes.h"
#include "client/liveview/zooms.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "localisation/kd_language.h"
#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// Must stay equal to the value ToolButton18Click sends, because OnShowModeUpdated compares the
// current template with it to decide whether the labels show.
constexpr int kPanoramicTemplate = 13;

}  // namespace

// Works in two independent steps: the windows from "view", then the regime from "show" and
// "big_cam". The outcome is written back into the same event, and a refusal in the second step
// does not undo the first.
void TGImgFrm::OnShowCommand(Event& event) {
  try {
    SetWindowsVisible(static_cast<std::uint8_t>(StrToTruncatedInt(event.Get("view"))));
  } catch (const EAAException&) {
    // Without a usable "view" the windows stay as they are and the command goes on.
  } catch (const EConvertError&) {
  }
  try {
    const std::string& show = event.Get("show");
    // Zero stands for "no regime recognised", so neither kAllCameras nor kOneCamera may take that
    // value.
    SHOW_REGIME regime{0};
    int camera = 0;
    if (show == "all") {
      regime = kAllCameras;
    } else if (show == "single") {
      regime = kOneCamera;
      camera = StrToTruncatedInt(event.Get("big_cam"));
    }
    if (regime == SHOW_REGIME{0}) throw EAAException("\"show\" - is absent or unknown");
    if (regime == kOneCamera) {
      // Checked before anything is stored, so a refused command leaves the big camera, the zoom
      // and the regime as they were. With 16 cameras, 1 and 16 pass while 0 and 17 are refused.
      if (camera < 1 || camera > settings_->GetCameraCount()) throw EAAException("\"big_cam\" out of range");
      // Stored before the regime is set, so that whatever reacts to the change already finds the
      // new camera.
      bigCamera_ = camera;
      if (zooms_ != nullptr && zooms_->CurrentId() != 0) zooms_->Current()->cam = camera;
    }
    // Every accepted command posts one "show_change" and repaints once, also when nothing changes.
    if (showRegime_.Get() == regime) OnShowRegimeChanged(showRegime_);
    showRegime_.Set(regime);
    event.Set("res", "1");
  } catch (const EAAException& e) {
    RefuseShow(event, e.what());
  } catch (const EConvertError& e) {
    // The command also comes from remote clients: a "big_cam" that is no number is refused like a bad key.
    RefuseShow(event, e.what());
  }
}

void TGImgFrm::RefuseShow(Event& event, const std::string& why) {
  PostPrintMessage(why);
  event.Set("res", "0");
  event.Set("des", why);
}

// Bit 1 is the main window, bit 2 the statistics and bit 4 the messages. A mask of 5 shows the
// window and, if permitted, the messages, and hides the statistics.
void TGImgFrm::SetWindowsVisible(std::uint8_t mask) {
  view_.SetWindowVisible((mask & 1) != 0);
  // The developer's windows show to whoever sits at the console.
  const bool developer = (mask & 6) == 0 || DeveloperAllowed("developer windows");
  // Hiding needs no permission. A form that may not be shown is left in its present state rather
  // than hidden.
  const auto apply = [developer](ToolFormRole* form, bool visible) {
    if (form == nullptr) return;
    if (!visible) {
      form->HideForm();
    } else if (developer) {
      form->ShowForm();
    }
  };
  apply(peers_.statistics, (mask & 2) != 0);
  apply(peers_.messages, (mask & 4) != 0);
}

// Moves to the next regime in the ring. Coming from the all-cameras view, the tile under the
// pointer supplies the camera; otherwise the present big camera is kept.
void TGImgFrm::ToggleShowRegime() {
  int camera = bigCamera_;
  if (showRegime_.Get() == kAllCameras) {
    camera = CameraTileAt(currentPos_.x, currentPos_.y);
    view_.FlashTile(cameraTiles_[camera].tileRect);
  }
  // The front is copied to the back and then dropped, so the ring turns by one and keeps its
  // length: A, B becomes B, A. It must not be empty.
  regimeRing_.push_back(regimeRing_.front());
  regimeRing_.pop_front();
  // The camera has to be in place before the regime is set on the next line, as in OnShowCommand.
  if (regimeRing_.front() == kOneCamera) bigCamera_ = camera;
  showRegime_.Set(regimeRing_.front());
}

void TGImgFrm::LeaveSingleView() {
  if (showRegime_.Get() == kOneCamera) ToggleShowRegime();
}

// Full screen takes precedence: the first double click only leaves it, and a second one is needed
// to change the regime. A double click that hits no camera changes nothing.
void TGImgFrm::FormDblClick() {
  const int camera = CameraAtPoint(currentPos_.x, currentPos_.y);
  if (fullScreen_.Get()) {
    fullScreen_.Set(false);
  } else if (camera != 0) {
    ToggleShowRegime();
  }
}

void TGImgFrm::OnShowModeUpdated(Event&) {
  PostPrintMessage("show mode updated");
  // Remembered even while another template is shown, because ToolButton18Click reads it later
  // through LabelRule::kPanoramic.
  panoramic_ = StrToTruncatedInt(settings_->GetCommon(cpSHOW_MODE)) != 0;
  SetPanoramicLabelsVisible(panoramic_ && template_.Get() == kPanoramicTemplate);
}

// --- Template commands ---------------------------------------------------------------------------------------

void TGImgFrm::TemplateCommand(int value, bool leave_single_view, LabelRule labels) {
  // Comes first, so the new template is set after the single view has been left.
  if (leave_single_view) LeaveSingleView();
  template_.Set(static_cast<TEMPLATE_VIDEO_ALL>(value));
  // LabelRule::kKeep matches neither test, so the labels stay as the previous command left them.
  if (labels == LabelRule::kHide) SetPanoramicLabelsVisible(false);
  if (labels == LabelRule::kPanoramic) SetPanoramicLabelsVisible(panoramic_);
}

void TGImgFrm::ToolButton4Click() { TemplateCommand(1, true, LabelRule::kHide); }
void TGImgFrm::ToolButton5Click() { TemplateCommand(2, true, LabelRule::kHide); }
void TGImgFrm::ToolButton6Click() { TemplateCommand(3, true, LabelRule::kHide); }
void TGImgFrm::ToolButton7Click() { TemplateCommand(4, true, LabelRule::kHide); }
// Sends the same template value as N6x61Click but hides the labels, which that command leaves
// alone.
void TGImgFrm::ToolButton9Click() { TemplateCommand(6, true, LabelRule::kHide); }
void TGImgFrm::N5x51Click() { TemplateCommand(5, true, LabelRule::kKeep); }
void TGImgFrm::N6x61Click() { TemplateCommand(6, true, LabelRule::kKeep); }
void TGImgFrm::N8x81Click() { TemplateCommand(7, true, LabelRule::kKeep); }
void TGImgFrm::N10x101Click() { TemplateCommand(8, true, LabelRule::kKeep); }
void TGImgFrm::N15x151Click() { TemplateCommand(9, true, LabelRule::kKeep); }
// From here on the commands pass false: the template changes without leaving the single view.
void TGImgFrm::ToolButton11Click() { TemplateCommand(10, false, LabelRule::kHide); }
void TGImgFrm::ToolButton12Click() { TemplateCommand(11, false, LabelRule::kHide); }
void TGImgFrm::ToolButton10Click() { TemplateCommand(12, false, LabelRule::kHide); }
void TGImgFrm::ToolButton18Click() { TemplateCommand(13, false, LabelRule::kPanoramic); }
void TGImgFrm::ToolButton19Click() { TemplateCommand(14, false, LabelRule::kHide); }
void TGImgFrm::ToolButton20Click() { TemplateCommand(15, false, LabelRule::kHide); }

// --- Panoramic labels ------------------------------------------------------------------------------------------

void TGImgFrm::SetPanoramicLabelsVisible(bool visible) {
  // The view receives the whole label model, so position and captions set by PlacePanoramicLabels
  // survive a change of visibility.
  panoramicLabels_.visible = visible;
  view_.ApplyPanoramicLabels(panoramicLabels_);
}

// Sets position and captions but not the visible flag. Both tops are offsets within the video
// area, and each label starts 120 above its own: with the area at 40 and top1 at 300, the upper
// label lands at 220.
void TGImgFrm::PlacePanoramicLabels(int top1, int top2) {
  const TRect& a = videoArea_;
  const int left = a.left + (a.Width() - kPanoramicLabelWidth) / 2;
  panoramicLabels_.top.left = panoramicLabels_.bottom.left = left;
  panoramicLabels_.top.top = a.top + top1 - 120;
  panoramicLabels_.bottom.top = a.top + top2 - 120;
  const std::u16string name =
      language_ != nullptr ? language_->Translate(u"Panoramic Camera") : std::u16string(u"Panoramic Camera");
  // Both captions get the plain text before any model is read, so an exception below still leaves
  // something to show.
  panoramicLabels_.top.caption = panoramicLabels_.bottom.caption = name;
  // Models that cannot be read leave the plain texts.
  try {
    const int first = StrToTruncatedInt(settings_->GetCameraProperty(1, cmMODEL));
    if (first == 8 || first == 9) {
      panoramicLabels_.top.caption = ToWideChar(GetModelText(CAMERA_MODEL(first), false, false)) + u" " + name;
      // Read after the upper caption is finished: if camera 5 fails here, the upper label keeps
      // its model name and the lower one its plain text.
      const int fifth = StrToTruncatedInt(settings_->GetCameraProperty(5, cmMODEL));
      panoramicLabels_.bottom.caption = ToWideChar(GetModelText(CAMERA_MODEL(fifth), false, false)) + u" " + name;
    }
  } catch (const std::exception&) {
  }
  view_.ApplyPanoramicLabels(panoramicLabels_);
}

}  // namespace kd
