// The iris window's controls as its form's design has them.
#include "client/forms/camera/iris_settings_page.h"

namespace kd {
namespace {

using K = ControlKind;

// Builds a record from the fields that differ between controls; the others keep the defaults of
// ControlState. A plain panel is made flat and a button panel raised, while other kinds keep the
// default bevel.
ControlState Make(K kind, std::string parent, int row, std::u16string caption = {}) {
  ControlState state;
  state.kind = kind;
  state.parent = std::move(parent);
  state.row = row;
  state.caption = std::move(caption);
  if (kind == K::kPanel || kind == K::kButtonPanel)
    state.bevelOuter = kind == K::kPanel ? Bevel::kNone : Bevel::kRaised;
  return state;
}

// The position starts at min and not at the default 0, so it lies in the range from the outset:
// SpeedBar, with 1 to 255, starts at 1. The row is 0 because each bar sits in a panel of its own.
ControlState Bar(std::string parent, int min, int max, int frequency) {
  ControlState state = Make(K::kTrackBar, std::move(parent), 0);
  state.min = min;
  state.max = max;
  state.position = min;
  state.frequency = frequency;
  return state;
}

}  // namespace

std::vector<std::pair<std::string, ControlState>> IrisSettingsPage::DesignControls() {
  // The order of this list matters: ControlStates::Add throws for a parent it does not know, so
  // each panel or group comes before what it holds.
  std::vector<std::pair<std::string, ControlState>> controls;
  const auto add = [&](std::string name, ControlState state) {
    controls.emplace_back(std::move(name), std::move(state));
  };
  // The window itself: its font is the one the controls without a font of their own take.
  ControlState window = Make(K::kPanel, "", 0);
  // The record carries the window's font and is not a parent: top-level controls have an empty
  // parent name, so hiding it here does not touch them.
  window.visible = false;
  add("FormIris", window);
  add("Label5", Make(K::kLabel, "", 0, u"Camera"));
  // The list starts without items; cameras enter it as their events arrive.
  ControlState camera = Make(K::kList, "", 0);
  camera.color = 0xFFFFFF;
  add("CameraSelect", camera);
  ControlState error = Make(K::kLabel, "", 0);
  // TColor keeps red in the lowest byte, so this is red.
  error.fontColor = 0x0000FF;
  error.font = "DejaVu Sans";
  add("ErrLabel", error);
  add("GroupBox1", Make(K::kGroupBox, "", 1, u"Iris"));
  add("ExitPanel", Make(K::kButtonPanel, "", 2, u"Exit"));

  add("IrisOnOffBox", Make(K::kCheckBox, "GroupBox1", 0, u"Enabled"));
  add("Panel1", Make(K::kPanel, "GroupBox1", 1));
  // Adds one slider row: a panel holding a label, a track bar and an edit box side by side. The
  // names must match those FormCreate puts in PropertyControls. The range is a starting one, since
  // LoadRow sets the range of the camera's kind.
  const auto slider = [&](const std::string& parent, int row, const char* panel, const char* label,
                          const char16_t* caption, const char* bar, int min, int max, int frequency, const char* edit) {
    add(panel, Make(K::kPanel, parent, row));
    add(label, Make(K::kLabel, panel, 0, caption));
    add(bar, Bar(panel, min, max, frequency));
    add(edit, Make(K::kEdit, panel, 0));
  };
  slider("Panel1", 0, "SpeedPanel", "Label6", u"Speed", "SpeedBar", 1, 255, 10, "SpeedEdit");
  slider("Panel1", 1, "GainPanel", "Label7", u"Gain", "GainBar", 8, 255, 15, "GainEdit");
  // Each level counts for IsEnabled: with ReposBox or Panel1 disabled, the sliders inside count as
  // disabled too.
  add("ReposBox", Make(K::kGroupBox, "Panel1", 2, u"Repositioning"));
  add("ReposOnOffBox", Make(K::kCheckBox, "ReposBox", 0, u"Enabled"));
  add("ReposPanel", Make(K::kPanel, "ReposBox", 1));
  slider("ReposPanel", 0, "FStopsPanel", "Label1", u"F-stops", "FStopsBar", 1, 19, 1, "FStopsEdit");
  slider("ReposPanel", 1, "FStopsMinPanel", "Label2", u"F-stops min", "FStopsMinBar", 1, 19, 1, "FStopsMinEdit");
  slider("ReposPanel", 2, "PeriodPanel", "Label3", u"Period", "PeriodBar", 0, 900, 50, "PeriodEdit");
  slider("ReposPanel", 3, "StabPanel", "Label4", u"Stability period", "StabBar", 0, 900, 50, "StabEdit");

  add("LensBox", Make(K::kGroupBox, "GroupBox1", 2, u"Lens"));
  add("Label8", Make(K::kLabel, "LensBox", 0, u"Select"));
  ControlState lens = Make(K::kList, "LensBox", 0);
  lens.color = 0xFFFFFF;
  add("LensSelect", lens);
  // The button row and the lens editor take turns at the same place.
  add("LensPanel", Make(K::kPanel, "LensBox", 1));
  add("SavePanel", Make(K::kButtonPanel, "LensPanel", 0, u"Save"));
  add("SaveAsPanel", Make(K::kButtonPanel, "LensPanel", 0, u"Save As"));
  add("RemovePanel", Make(K::kButtonPanel, "LensPanel", 0, u"Remove"));
  // It shares row 1 with LensPanel and starts hidden, so one of the two is visible at first;
  // SaveAsPanelClick and CloseLensEditor swap them.
  ControlState editor = Make(K::kPanel, "LensBox", 1);
  editor.visible = false;
  add("ProducerModelPanel", editor);
  // The word is the caption and not typed input: the text starts empty, and the text is what
  // OkPanelClick reads.
  add("ProducerEdit", Make(K::kEdit, "ProducerModelPanel", 0, u"Producer"));
  add("ModelEdit", Make(K::kEdit, "ProducerModelPanel", 0, u"Model"));
  add("OkPanel", Make(K::kButtonPanel, "ProducerModelPanel", 1, u"Ok"));
  add("CancelPanel", Make(K::kButtonPanel, "ProducerModelPanel", 1, u"Cancel"));
  add("IrisStatusLabel", Make(K::kLabel, "LensBox", 2, u"Status"));
  // No caption is given, so the panel is blank until a status or the colour for an unsupported one
  // is set.
  ControlState status = Make(K::kStatusPanel, "LensBox", 2);
  status.bevelOuter = Bevel::kRaised;
  status.font = "DejaVu Sans";
  add("IrisStatusPanel", status);
  return controls;
}

}  // namespace kd
