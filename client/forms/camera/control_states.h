#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// What a window's control is, as far as its state goes.
enum class ControlKind {
  kPanel,     // a plain panel or frame; holds controls
  kGroupBox,  // a titled group; holds controls
  kTrackBar,  // GTTrackBar
  kLabel,     // a caption or value label
  kCheckBox,
  kRadioGroup,  // a titled group of radio buttons, one per item
  kList,        // a drop-down list: pick only
  kComboBox,    // an editable combo box: pick or type
  kEdit,
  kButton,
  kButtonPanel,  // a panel used as a button (TTntMPanel)
  kStatusPanel,  // a coloured panel showing a caption
};

// A panel's outer bevel.
enum class Bevel { kNone, kLowered, kRaised, kSpace };

// One control of a window as its logic sees it: what the logic reads back and writes. Colours are TColor
// numbers, -1 for the window's own; texts are the control's, untranslated until the logic translates them.
struct ControlState {
  ControlKind kind = ControlKind::kPanel;
  std::string parent;  // empty: the window itself
  int row = 0;         // the row inside its parent; controls of one row stand side by side
  bool enabled = true;
  bool visible = true;
  int position = 0;
  int min = 0;
  int max = 10;
  int frequency = 1;  // track bar ticks; 0 none
  int itemIndex = -1;
  std::vector<std::u16string> items;
  std::u16string text;     // edits and combo boxes
  std::u16string caption;  // labels, panels, groups, check boxes, buttons
  std::u16string hint;
  bool showHint = false;
  bool checked = false;
  int color = -1;
  int fontColor = -1;
  std::string font;  // empty: the window's
  Bevel bevelOuter = Bevel::kRaised;
  int shift = 0;
  // A highlighted panel: its inner bevel and a bold caption.
  Bevel bevelInner = Bevel::kNone;
  bool bold = false;

  bool operator==(const ControlState&) const = default;
};

// The states of a window's controls under their names, with the rules of the widget library the window's logic
// relies on, kept in one place:
// - a track bar's position stays inside its range, also when the range changes;
// - a position or a text changed by anyone runs the control's change handler, once per real change;
// - a check mark, item index or item list set here runs no click or select handler;
// - EnableControls with recursion sets the control and everything inside it; a control counts as enabled
//   only while it and every parent are.
// Every record that changes goes to the sink at once; an unchanged one does not. GUI thread only.
class ControlStates {
 public:
  using Sink = std::function<void(std::string_view name, const ControlState& state)>;
  using Handler = std::function<void()>;

  // Names a control: by its name, or by the place Find gave for it once, which spares the name's lookup on a
  // path that runs often.
  class Key {
   public:
    Key() = default;
    Key(std::string_view name) : name_(name) {}
    Key(const char* name) : name_(name) {}
    Key(const std::string& name) : name_(name) {}

   private:
    friend class ControlStates;
    static constexpr std::size_t kByName = static_cast<std::size_t>(-1);
    std::string_view name_;
    std::size_t index_ = kByName;
  };

  explicit ControlStates(Sink sink) : sink_(std::move(sink)) {}
  ControlStates(const ControlStates&) = delete;
  ControlStates& operator=(const ControlStates&) = delete;

  // Adds a control after those added before; a parent must be added before its children. Handed to the sink.
  void Add(std::string name, ControlState state);
  // The names in the order they were added.
  const std::vector<std::string>& Names() const { return order_; }
  bool Has(std::string_view name) const { return index_.find(name) != index_.end(); }
  // std::out_of_range for a name never added.
  const ControlState& operator[](Key control) const;
  // The control's place, for a caller that comes back to it often; std::out_of_range for a name never added.
  Key Find(std::string_view name) const;
  void SetOnChange(Key control, Handler handler);

  void SetPosition(Key control, int position);
  void SetRange(Key control, int min, int max);
  void SetText(Key control, std::u16string text);
  void SetEnabled(Key control, bool enabled);
  // The same as Update for one field, without copying a record that does not change.
  void SetChecked(Key control, bool checked);
  void SetItemIndex(Key control, int index);
  void SetItems(Key control, std::vector<std::u16string> items, int index);
  void SetCaption(Key control, std::u16string caption);
  void EnableControls(Key control, bool enabled, bool recursive);
  // Runs the change handler of every track bar once, in the order they were added.
  void FireTrackBarChanges();
  // Enabled itself and every parent up to the window.
  bool IsEnabled(Key control) const;
  // Changes any other field: `change` edits a copy; a real change is stored and handed to the sink.
  void Update(Key control, const std::function<void(ControlState&)>& change);

 private:
  struct Entry {
    ControlState state;
    Handler handler;
    std::vector<std::size_t> children;
  };

  std::size_t IndexOf(Key control) const;
  // Stores a record with one field changed; an equal value copies nothing.
  template <class T>
  void SetField(Key control, T ControlState::*field, T value);
  void Store(std::size_t index, ControlState& next);
  void EnableTree(std::size_t index, bool enabled);

  Sink sink_;
  std::vector<Entry> entries_;  // in the order added
  std::vector<std::string> order_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace kd
