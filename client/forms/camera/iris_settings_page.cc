/*
 * Turns events and the operator's input into control states, and changed settings into events.
 * ProcessEvent passes an event to its handler, which updates the tables kept per camera and
 * reloads the page through LoadCamera where needed. The change handlers of sliders and edit boxes
 * work on the row named by ActiveProperty, so PanelEnter must come before input in a row.
 * CommitBar and CommitEdit hand the value to SendProperty, which disables the row until the update
 * event for that property arrives. Loaded blocks sending while a load is under way or has not
 * succeeded.
 */
#include "client/forms/camera/iris_settings_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "client/core/kd_event_queue.h"
#include "client/core/window_helpers.h"
#include "client/forms/camera/settings_action.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "localisation/kd_language.h"
#include "settings/lens_setup.h"

namespace kd {
namespace {

constexpr signed char kPriority = 5;
constexpr int kWhite = 0xFFFFFF;
constexpr int kSilver = 0xC0C0C0;
constexpr int kEnterKey = 13;
// Typed values beyond this cannot be a position of any iris track bar; they are refused before conversion.
constexpr double kLargestTypedValue = 1e9;

struct IrisStatusLook {
  const char16_t* text;
  int colour;  // TColor
};
// The place in this table is the status number of the event, so the order must stay: 0 is UNKNOWN
// and 3 is IDLE. The colour is the panel's background.
constexpr IrisStatusLook kIrisStatuses[] = {
    {u"UNKNOWN", 0x000000}, {u"MANUAL", 0xF0CAA6},     {u"DISABLED", 0x000000},
    {u"IDLE", 0x808080},    {u"EVALUATING", 0x808000}, {u"TOO DARK", 0x0000FF},
    {u"CLOSING", 0x800080}, {u"CLOSED", 0x000080},     {u"OPENING", 0xFF0000},
};

std::u16string Decimal(long long value) { return ToWideChar(std::to_string(value)); }

// The general real form with a point, whatever the process's locale: the shortest text that reads back as
// the value. Shown values are multiples of a slider's step, so that is the form of at most 15 significant
// digits ("2.25", "0.35", "10").
std::u16string GeneralText(long double value) {
  char text[32];
  // The shortest form of a double takes at most 24 characters, so the buffer holds it and the
  // result needs no error check. The cast drops the extra digits a long double may carry, which
  // would otherwise lengthen the text.
  const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(value));
  return std::u16string(text, end.ptr);
}

// A stored value as StrToTruncatedInt reads it; the plain decimal numbers the settings hold are read without
// going through a conversion to floating point.
int StoredNumber(std::string_view text) {
  // The largest such number, 999999999, fits an int, while ten digits might not.
  constexpr std::size_t kPlainDigits = 9;  // always inside int
  int value = 0;
  // An empty text, a sign, a point or a longer number goes on to StrToTruncatedInt: "120" is read
  // here, "-3" and "12.7" are not.
  if (!text.empty() && text.size() <= kPlainDigits &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }
  return StrToTruncatedInt(text);
}

// Without blanks and control characters at either end, as the lens catalogue stores names.
std::string Trim(std::string_view text) {
  // The cast matters for UTF-8: bytes above 127 can be negative as char and would then count as
  // blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, so std::equal does not read past the end of b. Letters A to Z
  // are folded; other bytes must match exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

void IrisSettingsPage::Control::SetEnabled(ControlStates& controls, bool enabled) const {
  // Rows leave the names of controls they lack empty, and SetEnabled would throw for an empty
  // name.
  for (const std::string* name : {&Panel, &Bar, &Edit, &Label, &CheckBox})
    if (!name->empty()) controls.SetEnabled(*name, enabled);
}

IrisSettingsPage::IrisSettingsPage(View& view, Services services)
    : Setup(services.settings),
      Lenses(services.lenses),
      Translator(services.language),
      view_(view),
      fill_editor_lens_list_(std::move(services.fillEditorLensList)),
      admin_(std::move(services.admin)),
      controls_([this](std::string_view name, const ControlState& state) { view_.ApplyControl(name, state); }),
      Handlers_{
          {"kdm_camera_accessible", &IrisSettingsPage::OnCameraAccessible},
          {"kdm_camera_property_updated", &IrisSettingsPage::OnCameraPropertyUpdated},
          {"show_change", &IrisSettingsPage::OnShowChange},
          {"kdm_iris_status", &IrisSettingsPage::OnIrisStatus},
      },
      EventProcessor(this, &Handlers_) {
  // The controls must be there before FormCreate, whose lookups throw for an unknown name. Each
  // one added also reaches the view through the sink.
  for (auto& [name, state] : DesignControls()) controls_.Add(std::move(name), std::move(state));
  view_.SetTitle(u"Iris Settings");
  FormCreate();
}

void IrisSettingsPage::FormCreate() {
  // The page owns the converters and the rows hold plain pointers to them. Each converter has its
  // own allocation, so its address stays the same when the vector grows.
  const auto make = [this](auto converter) -> const ConvValue* {
    converters_.push_back(std::make_unique<decltype(converter)>(converter));
    return converters_.back().get();
  };
  // A check box has no scale, so its row gets no converter; code that uses Converter works on rows
  // with a bar.
  PropertyControls[cmIRIS_ENABLED] = Control("", "", "", "", "IrisOnOffBox", nullptr);
  PropertyControls[cmIRIS_SPEED] = Control("SpeedPanel", "SpeedBar", "SpeedEdit", "Label6", "", make(ConvValue(1, 0)));
  PropertyControls[cmIRIS_GAIN] = Control("GainPanel", "GainBar", "GainEdit", "Label7", "", make(ConvGain(125, 3)));
  PropertyControls[cmIRIS_PEROSITION_ENABLED] = Control("", "", "", "", "ReposOnOffBox", nullptr);
  PropertyControls[cmIRIS_REPOSITION_F_STOPS] =
      Control("FStopsPanel", "FStopsBar", "FStopsEdit", "Label1", "", make(ConvFStop(5, 1)));
  PropertyControls[cmIRIS_REPOSITION_F_STOPS_MIN] =
      Control("FStopsMinPanel", "FStopsMinBar", "FStopsMinEdit", "Label2", "", make(ConvFStop(5, 1)));
  PropertyControls[cmIRIS_REPOSITION_PERIOD] =
      Control("PeriodPanel", "PeriodBar", "PeriodEdit", "Label3", "", make(ConvPeriod(5, 2)));
  PropertyControls[cmIRIS_REPOSITION_STABLE_PERIOD] =
      Control("StabPanel", "StabBar", "StabEdit", "Label4", "", make(ConvPeriod(5, 2)));
  PropertyControls[cmLENS] = Control("LensSelect");

  for (const auto& [property, row] : PropertyControls) {
    // The handlers do not hold the row they were set for. They look up ActiveProperty when they
    // run, so it has to name the right row by then.
    if (!row.Bar.empty()) controls_.SetOnChange(row.Bar, [this] { EditFollowsBar(); });
    if (!row.Edit.empty()) controls_.SetOnChange(row.Edit, [this] { CheckEdit(); });
    // Keeps the address of the row inside PropertyControls, which therefore must not be refilled
    // after this. Check boxes and the lens list have no bar and stay out.
    if (!row.Bar.empty())
      slider_rows_.push_back({property, &row, controls_.Find(row.Bar), controls_.Find(row.Edit), 0, {}});
  }
  // Places are looked up once here because each load of a camera uses them.
  iris_box_ = controls_.Find("IrisOnOffBox");
  repos_box_ = controls_.Find("ReposOnOffBox");
  lens_select_ = controls_.Find("LensSelect");
  status_label_ = controls_.Find("IrisStatusLabel");
  status_panel_ = controls_.Find("IrisStatusPanel");

  // The rows' edit boxes and labels take the menu's colours once, with a font of their own, so that the
  // base form's later colour and language steps pass them by.
  Act("colours", [this] {
    // The settings are read before the first control is touched, so a failed read does not leave
    // some rows coloured and others not.
    const int control_colour = StrToTruncatedInt(Setup->GetMenu(mpCONTROL_COLOR));
    const int font_colour = StrToTruncatedInt(Setup->GetMenu(mpFONT_COLOR));
    const std::string font = FontFamilyOf(0);
    for (const auto& [property, row] : PropertyControls) {
      for (const std::string* name : {&row.Edit, &row.Label}) {
        if (name->empty()) continue;
        controls_.Update(*name, [&](ControlState& s) {
          s.color = control_colour;
          s.fontColor = font_colour;
          s.font = font;
        });
      }
    }
  });
  controls_.Update("FormIris", [](ControlState& s) { s.font = FontFamilyOf(0); });
  // Also refills the lens list of the other editor, if a function for that was given.
  FillLensList();
}

std::u16string IrisSettingsPage::Tr(const std::u16string& text) {
  return Translator != nullptr ? Translator->Translate(text) : text;
}

template <class Body>
void IrisSettingsPage::Act(std::string_view action, Body&& body, std::string_view suffix) {
  const auto report = [&](std::string_view why) {
    // Joins action, suffix and reason, for example "[FormIris] kdm_iris_status refused: ..." for
    // an event and "[FormIris] showing: ..." without a suffix.
    PostPrintMessage("[FormIris] " + std::string(action) + std::string(suffix) + ": " + std::string(why));
  };
  RunSettingsAction(body, report);
}

bool IrisSettingsPage::MayChange(std::string_view action) {
  // Without an admin_ function there is no restriction. Otherwise it is asked anew for each
  // action.
  if (!admin_ || admin_()) return true;
  PostPrintMessage("[FormIris] " + std::string(action) + " refused: the operator is no administrator");
  return false;
}

template <class Body>
void IrisSettingsPage::LensAct(Body&& body) {
  // The permission is asked before the body runs, so a refusal changes nothing in the catalogue or
  // on the page.
  if (!MayChange("editing the lens catalogue")) return;
  try {
    body();
  } catch (const ESETException& e) {
    // A catalogue error is shown to the operator in ErrLabel; other exceptions leave this method.
    ShowError(ToWideChar(e.Message()));
  }
}

// --- Events --------------------------------------------------------------------------------------------------

void IrisSettingsPage::ProcessEvent(Event& event) {
  const auto handler = EventProcessor.FindHandler(event);
  if (handler == nullptr) return;
  // The handlers throw for parameters they cannot use, such as a camera out of range, so they run
  // inside Act, with the event's name in the report.
  Act(
      event.GetName(), [&] { (this->*handler)(event); }, " refused");
}

int IrisSettingsPage::CameraParameter(const Event& event) const {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  // Cameras count from 1, so with four of them both 0 and 5 are refused. Handlers may use the
  // result as a key without checking it again.
  if (camera < 1 || camera > Setup->GetCameraCount())
    throw EConvertError("camera " + std::to_string(camera) + " out of range");
  return camera;
}

void IrisSettingsPage::OnCameraAccessible(Event& event) {
  const int camera = CameraParameter(event);
  const KDSetup::Camera kind = Setup->GetCamera(camera);
  // A camera whose kind has no iris does not enter the list or Cameras, and SetCamera later
  // ignores it.
  if (!Setup->IsSupported(cmIRIS_ENABLED, kind)) return;
  // A repeated event renews the kind, though the number is listed once.
  Cameras[camera] = kind;
  const std::u16string text = Decimal(camera);
  const ControlState& box = controls_["CameraSelect"];
  if (std::find(box.items.begin(), box.items.end(), text) == box.items.end()) {
    // The box sorts its items as texts and keeps the selected one.
    const std::u16string selected = box.itemIndex >= 0 ? box.items[box.itemIndex] : std::u16string();
    std::vector<std::u16string> items = box.items;
    // The order is that of texts: adding 10 to 1 and 2 gives 1, 10, 2. A selected 2 then moves
    // from index 1 to index 2, which is why the selection is found again by its text.
    items.insert(std::upper_bound(items.begin(), items.end(), text), text);
    const auto kept = std::find(items.begin(), items.end(), selected);
    const int index = selected.empty() || kept == items.end() ? -1 : static_cast<int>(kept - items.begin());
    controls_.SetItems("CameraSelect", std::move(items), index);
  }
  // Without a selection, the camera that has just come in becomes the current one. SetItemIndex
  // runs no select handler, so CurrentCamera is set by hand.
  if (controls_["CameraSelect"].itemIndex < 0) {
    CurrentCamera = camera;
    controls_.SetItemIndex("CameraSelect", 0);
  }
  // Must come before the load, which disables rows whose ready flag is false.
  FillPropertyReady(camera);
  // While the window is hidden the data is just collected; FormShow loads it.
  if (visible_ && camera == CurrentCamera) LoadCamera();
}

void IrisSettingsPage::OnCameraPropertyUpdated(Event& event) {
  const int camera = CameraParameter(event);
  // Keeps the low byte, so 298 would become 42; numbers that have no row on this page are then
  // dropped.
  const auto property = static_cast<CAMERA_PROPERTY>(StrToTruncatedInt(event.Get("property")) & 0xFF);
  if (!PropertyControls.contains(property)) return;
  // Recorded for other cameras too, so their rows are enabled when they are selected later.
  PropertyReady[camera][property] = true;
  if (camera != CurrentCamera) return;
  LoadCamera();
  // Disabling a row in SendProperty can take the focus from its control. Once the row is back, the
  // focus returns if the operator was last on this property.
  if (visible_ && property == FocusProperty && !FocusControl.empty()) view_.SetFocus(FocusControl);
}

void IrisSettingsPage::OnShowChange(Event& event) {
  const std::string& regime = event.Get("regime");
  // The camera number is read for these two regimes alone, so other events need not carry a usable
  // one.
  if (regime != "single" && regime != "part_to_whole") return;
  SetCamera(StrToTruncatedInt(event.Get("big_cam")));
}

void IrisSettingsPage::OnIrisStatus(Event& event) {
  const int camera = CameraParameter(event);
  // The status of a camera that is not selected is dropped and not kept for later.
  if (camera != CurrentCamera) return;
  const auto status = static_cast<std::uint8_t>(StrToTruncatedInt(event.Get("status")) & 0xFF);
  IrisStatus[camera] = status;
  ShowIrisStatus(status);
}

// --- Lists ---------------------------------------------------------------------------------------------------

void IrisSettingsPage::SetCamera(int camera) {
  // Selecting the camera already shown would reload the page for nothing.
  if (!Cameras.contains(camera) || camera == CurrentCamera) return;
  const std::vector<std::u16string>& items = controls_["CameraSelect"].items;
  const auto found = std::find(items.begin(), items.end(), Decimal(camera));
  if (found == items.end()) return;
  // Takes the same way as a choice by the operator, so index, CurrentCamera and rows change
  // together.
  CameraSelectSelect(static_cast<int>(found - items.begin()));
}

void IrisSettingsPage::FillLensList() {
  LensNumbers.clear();
  std::vector<std::u16string> items;
  if (Lenses != nullptr) {
    for (const std::int32_t number : Lenses->GetLenses()) {
      // Each lens has its own try, so one that cannot be read is reported and left out while the
      // rest are still listed.
      try {
        std::string caption = Lenses->GetProducer(number);
        // The blank is added only before a model: a producer alone gives a caption without a
        // trailing blank.
        if (const std::string model = Lenses->GetModel(number); !model.empty()) caption += " " + model;
        LensNumbers[caption] = number;
        items.push_back(ToWideChar(caption));
      } catch (const EConvertError& e) {
        PostPrintMessage("[FormIris] lens " + std::to_string(number) + ": " + e.Message());
      } catch (const EAAException& e) {
        PostPrintMessage("[FormIris] lens " + std::to_string(number) + ": " + e.Message());
      }
    }
  }
  // Clears the selection without sending anything, since SetItems runs no select handler. LoadLens
  // chooses the item again.
  controls_.SetItems("LensSelect", std::move(items), -1);
  if (fill_editor_lens_list_) fill_editor_lens_list_();
}

bool IrisSettingsPage::FindLens(const std::string& caption, int& number) const {
  // Both sides are trimmed because a lens without a producer has a caption that begins with a
  // blank. The parameter number is left as it was when nothing matches.
  const std::string wanted = Trim(caption);
  for (const auto& [text, lens] : LensNumbers) {
    if (SameIgnoringCase(Trim(text), wanted)) {
      number = lens;
      return true;
    }
  }
  return false;
}

void IrisSettingsPage::FillPropertyReady(int camera) {
  // A supported property starts as ready. Cameras must already hold the camera's kind when this
  // runs.
  for (const auto& [property, row] : PropertyControls)
    PropertyReady[camera][property] = Setup->IsSupported(property, Cameras[camera]);
}

// --- Loading -------------------------------------------------------------------------------------------------

void IrisSettingsPage::EnableRows(int camera) {
  // A property that was sent and not yet answered has its flag false, so its row stays disabled
  // through reloads in between.
  for (const auto& [property, row] : PropertyControls) EnableRow(property, PropertyReady[camera][property]);
}

void IrisSettingsPage::ReportRead(int camera, CAMERA_PROPERTY property, const std::string& why) {
  PostPrintMessage("[FormIris] camera " + std::to_string(camera) + " property " +
                   std::to_string(static_cast<int>(property)) + ": " + why);
}

void IrisSettingsPage::EnableRow(CAMERA_PROPERTY property, bool enabled) {
  // Only the page enables its rows, so a row set as wanted is left alone: a load touches no record then.
  const auto [applied, first] = rows_enabled_.try_emplace(property, enabled);
  // The first call for a property goes through even if the value is the same, because nothing has
  // been applied to its controls yet.
  if (!first && applied->second == enabled) return;
  applied->second = enabled;
  PropertyControls.at(property).SetEnabled(controls_, enabled);
}

bool IrisSettingsPage::ReadStored(int camera, CAMERA_PROPERTY property, int& value) {
  try {
    const std::string text = Setup->GetCameraProperty(camera, property);
    // Switches are read as whole numbers by StrToInt, the others by StoredNumber. The parameter is
    // assigned on success alone, so a failed read leaves it untouched.
    value = property == cmIRIS_ENABLED || property == cmIRIS_PEROSITION_ENABLED ? StrToInt(text) : StoredNumber(text);
    return true;
  } catch (const EKDSetupException& e) {
    ReportRead(camera, property, e.Message());
  } catch (const EConvertError& e) {
    ReportRead(camera, property, e.Message());
  }
  return false;
}

void IrisSettingsPage::LoadSwitch(int camera, CAMERA_PROPERTY property, ControlStates::Key check_box) {
  int value = 0;
  if (ReadStored(camera, property, value)) {
    // Runs no click handler, so loading a switch does not send it back.
    controls_.SetChecked(check_box, value != 0);
  } else {
    controls_.SetEnabled(check_box, false);
  }
}

void IrisSettingsPage::LoadRow(int camera, SliderRow& slider) {
  const CAMERA_PROPERTY property = slider.property;
  std::pair<std::int32_t, std::int32_t> range;
  std::string text;
  try {
    // Range and text are both read before a control is touched; if either is refused, the row is
    // disabled and its old contents stay.
    range = Setup->GetPropertyRange(property, Cameras[camera]);
    text = Setup->GetCameraProperty(camera, property);
  } catch (const EKDSetupException&) {
    // The camera's kind lacks the property.
    EnableRow(property, false);
    return;
  }
  int stored = 0;
  try {
    stored = StoredNumber(text);
  } catch (const EConvertError& e) {
    ReportRead(camera, property, e.Message());
    EnableRow(property, false);
    return;
  }
  // The range goes first, because the position is clamped to the range in force: a stored 300 put
  // into an old range of 1 to 255 would end as 255.
  controls_.SetRange(slider.bar, range.first, range.second);
  controls_.SetPosition(slider.bar, stored);
  // The text is made again only when the number differs from the one shown last; an empty text
  // means that none has been made yet.
  if (slider.shownText.empty() || slider.shownValue != stored) {
    slider.shownValue = stored;
    slider.shownText = GeneralText(slider.row->Converter->ToValue(stored));
  }
  controls_.SetText(slider.edit, slider.shownText);
  // The loaded text counts as the last accepted one, which CheckEdit puts back after a bad entry.
  EditTexts[property] = controls_[slider.edit].text;
}

void IrisSettingsPage::LoadLens(int camera) {
  if (LensNumbers.empty()) return;
  int stored = 0;
  if (!ReadStored(camera, cmLENS, stored)) {
    // An unreadable lens number shows as no selection.
    controls_.SetItemIndex(lens_select_, -1);
    return;
  }
  for (const auto& [caption, number] : LensNumbers) {
    if (number != stored) {
      // Done at each mismatch, so if no lens has the stored number the list ends without a
      // selection.
      controls_.SetItemIndex(lens_select_, -1);
      continue;
    }
    const std::vector<std::u16string>& items = controls_[lens_select_].items;
    // The list keeps the catalogue's order and LensNumbers does not, so the index has to be found
    // by the caption.
    const auto found = std::find(items.begin(), items.end(), ToWideChar(caption));
    controls_.SetItemIndex(lens_select_, found == items.end() ? -1 : static_cast<int>(found - items.begin()));
    return;
  }
}

void IrisSettingsPage::LoadCamera() {
  // Stays false until the last step, so SendProperty sends nothing that the load itself sets off.
  // It also stays false when a step throws or no camera is selected.
  Loaded = false;
  const int c = CurrentCamera;
  if (c == 0) {
    // Nothing to show: every row stays greyed and nothing can be sent.
    for (const auto& [property, row] : PropertyControls) EnableRow(property, false);
    return;
  }
  // Comes before the values, so the steps below can still disable a row whose value cannot be
  // read.
  EnableRows(c);
  LoadSwitch(c, cmIRIS_ENABLED, iris_box_);
  LoadSwitch(c, cmIRIS_PEROSITION_ENABLED, repos_box_);
  // ActiveProperty is borrowed for the loop and put back after it, so the operator's own row is
  // the active one again.
  const CAMERA_PROPERTY kept = ActiveProperty;
  for (SliderRow& slider : slider_rows_) {
    // The track bar's change handler fills the edit box of the active row: this one.
    ActiveProperty = slider.property;
    LoadRow(c, slider);
  }
  ActiveProperty = kept;
  LoadLens(c);
  if (Setup->IsSupported(cmIRIS_STATUS, Cameras[c])) {
    controls_.SetEnabled(status_label_, true);
    ShowIrisStatus(IrisStatus[c]);
  } else {
    const ControlState& panel = controls_[status_panel_];
    // Skips copying the record when the panel is already blank and silver.
    if (!panel.caption.empty() || panel.color != kSilver) {
      controls_.Update(status_panel_, [](ControlState& s) {
        s.caption.clear();
        s.color = kSilver;
      });
    }
    controls_.SetEnabled(status_label_, false);
  }
  Loaded = true;
}

void IrisSettingsPage::ShowIrisStatus(std::uint8_t status) {
  // A number beyond the table, 9 or more, leaves the panel as it is.
  if (status >= std::size(kIrisStatuses)) return;
  const IrisStatusLook& look = kIrisStatuses[status];
  const std::u16string text = Tr(look.text);
  // Caption and colours change in one step, so the view gets one record and not three.
  controls_.Update(status_panel_, [&](ControlState& s) {
    s.caption = text;
    s.color = look.colour;
    s.fontColor = kWhite;
  });
}

// --- Sending -------------------------------------------------------------------------------------------------

void IrisSettingsPage::SendProperty(CAMERA_PROPERTY property, int value) {
  // Loaded and the camera are tested before the permission, so input during a load does not log a
  // refusal.
  if (!Loaded || CurrentCamera == 0 || !MayChange("sending a setting")) return;
  int stored = 0;
  // A value equal to the stored one is not sent, so releasing a bar where it stood causes no
  // event. If the stored value cannot be read, nothing is sent either.
  if (!ReadStored(CurrentCamera, property, stored) || stored == value) return;
  Event event("kdm_set_camera_property", "cam", std::to_string(CurrentCamera), kPriority);
  event.Set("property", std::to_string(static_cast<int>(property)))
      .Set("value", std::to_string(value))
      .Set("default", "0");
  // Marked as waiting before the event is posted, so an answer finds the flag already false and
  // turns it back, however soon it comes.
  PropertyReady[CurrentCamera][property] = false;
  if (PropertyControls.contains(property)) EnableRow(property, false);
  PostEvent(event);
}

const IrisSettingsPage::Control* IrisSettingsPage::ActiveSlider() const {
  const auto found = PropertyControls.find(ActiveProperty);
  // Check boxes and the lens list have no bar, so they count as no active slider and the callers
  // return without doing anything.
  if (found == PropertyControls.end() || found->second.Bar.empty()) return nullptr;
  return &found->second;
}

void IrisSettingsPage::EditFollowsBar() {
  const Control* row = ActiveSlider();
  if (row == nullptr) return;
  // If the text differs, this runs CheckEdit, which then records it as accepted or refuses it.
  controls_.SetText(row->Edit, GeneralText(row->Converter->ToValue(controls_[row->Bar].position)));
}

void IrisSettingsPage::CheckEdit() {
  const Control* row = ActiveSlider();
  if (row == nullptr) return;
  const std::u16string text = controls_[row->Edit].text;
  // An empty box is allowed while typing and becomes the last accepted text, so a bad character
  // typed next is replaced by an empty box.
  if (text.empty()) {
    EditTexts[ActiveProperty].clear();
    return;
  }
  bool accepted = false;
  try {
    const double value = StrToFloat(ToUtf8(text));
    if (std::isfinite(value) && std::fabs(value) < kLargestTypedValue) {
      const int position = row->Converter->ToPosition(value);
      const ControlState& bar = controls_[row->Bar];
      // Both ends of the range are allowed: on a bar of 1 to 255, positions 1 and 255 pass, and 0
      // and 256 are refused. A text that is no number leaves accepted false and takes the same
      // way.
      accepted = bar.min <= position && position <= bar.max;
    }
  } catch (const EConvertError&) {
  }
  if (accepted) {
    EditTexts[ActiveProperty] = text;
    return;
  }
  ShowError(u"\"" + text + u"\"  bad value");
  // Putting the last accepted text back checks it again; an equal text changes nothing.
  controls_.SetText(row->Edit, EditTexts[ActiveProperty]);
}

void IrisSettingsPage::CommitBar() {
  const Control* row = ActiveSlider();
  if (row == nullptr) return;
  const CAMERA_PROPERTY property = ActiveProperty;
  const int position = controls_[row->Bar].position;
  // The text is rewritten from the bar even if the bar did not move, so a half-typed number does
  // not stay beside the value that is sent.
  controls_.SetText(row->Edit, GeneralText(row->Converter->ToValue(position)));
  SendProperty(property, position);
}

void IrisSettingsPage::CommitEdit() {
  const Control* row = ActiveSlider();
  if (row == nullptr) return;
  const CAMERA_PROPERTY property = ActiveProperty;
  const std::u16string text = controls_[row->Edit].text;
  // An empty box sends nothing; EditExit fills it again from the bar.
  if (text.empty()) return;
  const double typed = StrToFloat(ToUtf8(text));
  if (!std::isfinite(typed) || std::fabs(typed) >= kLargestTypedValue) return;
  // Rounds to a value the converter can show, and the box takes the rounded text before the bar
  // moves.
  const long double rounded = row->Converter->Round(typed);
  controls_.SetText(row->Edit, GeneralText(rounded));
  const ControlState& bar = controls_[row->Bar];
  // Rounding could carry the value past an end of the bar, so the position is limited once more,
  // with the upper bound raised to min as in ControlStates.
  const int position =
      std::clamp(row->Converter->ToPosition(static_cast<double>(rounded)), bar.min, std::max(bar.min, bar.max));
  controls_.SetPosition(row->Bar, position);
  // The position is read back from the control, so what is sent is what the bar holds.
  SendProperty(property, controls_[row->Bar].position);
}

void IrisSettingsPage::ShowError(const std::u16string& text) {
  controls_.SetCaption("ErrLabel", text);
  view_.StartMessageTimer();
}

void IrisSettingsPage::ClearError() { controls_.SetCaption("ErrLabel", u""); }

void IrisSettingsPage::RememberFocus(CAMERA_PROPERTY property, std::string_view control) {
  FocusProperty = property;
  // Kept as a string because the name is needed later, when the property's update arrives.
  FocusControl = std::string(control);
}

// --- Showing and hiding --------------------------------------------------------------------------------------

void IrisSettingsPage::FormShow() {
  // Set before the load and outside Act, so it holds even if loading fails.
  visible_ = true;
  PostEvent(Event("kdm_form_iris_setting_change_visble", "visible", "1", kPriority));
  Act("showing", [this] {
    if (FirstShow) {
      // Cleared before the selection is made, so a failure there does not cause a second first
      // show.
      FirstShow = false;
      if (GetCameraCount() > 0) CameraSelectSelect(0);
    }
    // Needed on later shows, as changes to the camera list are not loaded while the window is
    // hidden. After a first selection it runs a second time, but equal values touch no record.
    LoadCamera();
  });
}

void IrisSettingsPage::FormHide() {
  visible_ = false;
  PostEvent(Event("kdm_form_iris_setting_change_visble", "visible", "0", kPriority));
}

void IrisSettingsPage::Localize() {
  const int language = Translator != nullptr ? static_cast<int>(Translator->GetLang()) : 0;
  // Done even without a translator; controls without a font of their own take this one.
  controls_.Update("FormIris", [&](ControlState& s) { s.font = FontFamilyOf(language); });
  if (Translator == nullptr) return;
  view_.SetTitle(Translator->Translate(KdLanguage::KeyOf(this), u"Iris Settings"));
  for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7", "Label8", "ExitPanel",
                           "SavePanel", "SaveAsPanel", "RemovePanel", "IrisOnOffBox", "ReposOnOffBox", "GroupBox1",
                           "ReposBox", "LensBox", "IrisStatusLabel"}) {
    // The address of the record serves as the key for its caption. It stays the same because no
    // control is added after the constructor.
    const ControlState& state = controls_[name];
    controls_.SetCaption(name, Translator->Translate(KdLanguage::KeyOf(&state), state.caption));
  }
}

// --- The operator's input ------------------------------------------------------------------------------------

void IrisSettingsPage::PanelEnter(std::string_view panel) {
  for (const auto& [property, row] : PropertyControls) {
    // Rows without a panel are passed over, and an unknown panel leaves the active row as it was.
    if (!row.Panel.empty() && row.Panel == panel) ActiveProperty = property;
  }
}

void IrisSettingsPage::ControlEnter(std::string_view control) {
  // The property remembered is ActiveProperty, not that of the row found here, so the panel's
  // enter has to come before the control's.
  for (const auto& [property, row] : PropertyControls) {
    if ((!row.Bar.empty() && row.Bar == control) || (!row.Edit.empty() && row.Edit == control))
      RememberFocus(ActiveProperty, control);
  }
}

void IrisSettingsPage::TrackBarChanged(std::string_view control, int position) {
  // Moving the bar updates the edit box through the change handler and sends nothing; sending
  // waits for the release, so one drag gives one value.
  Act(std::string(control), [&] { controls_.SetPosition(control, position); });
}

void IrisSettingsPage::TrackBarRelease(std::string_view control) {
  // The name serves the report; the row that is committed is the active one.
  Act(std::string(control), [this] { CommitBar(); });
}

void IrisSettingsPage::TextEdited(std::string_view control, const std::u16string& text) {
  // A changed text is checked at once through the change handler, but it is not sent until Enter.
  Act(std::string(control), [&] { controls_.SetText(control, text); });
}

void IrisSettingsPage::EditKeyUp(std::string_view control, int key) {
  if (key == kEnterKey) Act(std::string(control), [this] { CommitEdit(); });
}

void IrisSettingsPage::EditExit(std::string_view control) {
  // Leaving the box without Enter drops the typed value and shows the bar's again.
  Act(std::string(control), [this] { EditFollowsBar(); });
}

void IrisSettingsPage::CheckBoxClick(std::string_view control, bool checked) {
  // Setting the mark runs no handler, so the sending is done below. The mark changes even if
  // sending is refused.
  controls_.SetChecked(control, checked);
  const CAMERA_PROPERTY property = control == "IrisOnOffBox"    ? cmIRIS_ENABLED
                                   : control == "ReposOnOffBox" ? cmIRIS_PEROSITION_ENABLED
                                                                : cmNONE;
  if (property != cmNONE) Act(std::string(control), [&] { SendProperty(property, checked ? 1 : 0); });
}

void IrisSettingsPage::CameraSelectSelect(int index) {
  const std::vector<std::u16string>& items = controls_["CameraSelect"].items;
  if (index < 0 || index >= static_cast<int>(items.size())) return;
  controls_.SetItemIndex("CameraSelect", index);
  // The item's text is the camera number: in a list of 1, 10, 2, index 2 is camera 2. The
  // reference still fits after SetItemIndex, which stores an equal list in the same record.
  CurrentCamera = StrToInt(ToUtf8(items[index]));
  Act("CameraSelect", [this] { LoadCamera(); });
}

int IrisSettingsPage::SelectedLens() const {
  const ControlState& box = controls_["LensSelect"];
  // The result is 0 when nothing is selected, and also when the caption has no number in
  // LensNumbers.
  if (box.itemIndex < 0 || box.itemIndex >= static_cast<int>(box.items.size())) return 0;
  const auto found = LensNumbers.find(ToUtf8(box.items[box.itemIndex]));
  return found == LensNumbers.end() ? 0 : found->second;
}

void IrisSettingsPage::LensSelectSelect(int index) {
  // The index is stored first because SelectedLens reads it from the control.
  controls_.SetItemIndex("LensSelect", index);
  Act("LensSelect", [this] { SendProperty(cmLENS, SelectedLens()); });
}

void IrisSettingsPage::StoreLensValues(int lens) {
  const std::pair<CAMERA_PROPERTY, const char*> values[] = {{cmIRIS_SPEED, "SpeedBar"},
                                                            {cmIRIS_REPOSITION_F_STOPS, "FStopsBar"},
                                                            {cmIRIS_REPOSITION_F_STOPS_MIN, "FStopsMinBar"}};
  for (const auto& [property, bar] : values)
    Lenses->SetProperty(lens, property, std::to_string(controls_[bar].position));
}

void IrisSettingsPage::CloseLensEditor() {
  // One panel is hidden before the other is shown, because they share a place.
  controls_.Update("ProducerModelPanel", [](ControlState& s) { s.visible = false; });
  controls_.Update("LensPanel", [](ControlState& s) { s.visible = true; });
}

void IrisSettingsPage::SavePanelClick() {
  view_.FlashPanel("SavePanel");
  // The values on the page overwrite those of the selected lens without a question.
  LensAct([this] { StoreLensValues(SelectedLens()); });
}

void IrisSettingsPage::SaveAsPanelClick() {
  controls_.Update("LensPanel", [](ControlState& s) { s.visible = false; });
  controls_.Update("ProducerModelPanel", [](ControlState& s) { s.visible = true; });
  view_.SetFocus("ProducerEdit");
}

void IrisSettingsPage::OkPanelClick() {
  // Closing the editor is the last step, so when the catalogue throws, the editor stays open with
  // the typed texts for another try.
  LensAct([this] {
    // Blanks alone name no lens: the catalogue would store one that is neither present nor free.
    const std::string producer = Trim(ToUtf8(controls_["ProducerEdit"].text));
    const std::string model = Trim(ToUtf8(controls_["ModelEdit"].text));
    if (producer.empty() && model.empty()) {
      view_.ErrorBox(u"\"Producer\" and/or \"Mode\" must be present", u"Error");
      return;
    }
    // The outer trim removes the blank left when one part is missing: no producer and model "X1"
    // give "X1".
    const std::string name = Trim(producer + " " + model);
    int lens = 0;
    if (FindLens(name, lens)) {
      // A yes keeps the existing lens number and replaces its values; a no closes the editor with
      // nothing stored.
      if (!view_.AskYesNo(u"\"" + ToWideChar(name) + u"\" - lens already exists. Replace it?", u"Warning")) {
        CloseLensEditor();
        return;
      }
    } else {
      lens = Lenses->Save(producer, model);
    }
    StoreLensValues(lens);
    // Refilled after the values are stored, so a new lens appears in the list. This also clears
    // the selection.
    FillLensList();
    CloseLensEditor();
  });
}

void IrisSettingsPage::CancelPanelClick() {
  view_.FlashPanel("CancelPanel");
  CloseLensEditor();
}

void IrisSettingsPage::ProducerModelPanelExit() {
  // The exit may also arrive after Ok or Cancel has closed the editor; then there is nothing left
  // to do.
  if (controls_["ProducerModelPanel"].visible) CloseLensEditor();
}

void IrisSettingsPage::RemovePanelClick() {
  view_.FlashPanel("RemovePanel");
  LensAct([this] {
    // If nothing was removed the list is not refilled, which also keeps the current selection.
    if (Lenses->Remove(SelectedLens())) FillLensList();
  });
}

void IrisSettingsPage::ExitPanelClick() {
  view_.FlashPanel("ExitPanel");
  // Hides the window only; the page lives on with its cameras and values for the next show.
  view_.SetVisible(false);
}

}  // namespace kd
