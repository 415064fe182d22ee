/*
 * Keeps one record for each control in a vector, in the order added, with a name index and lists
 * of child places beside it. A setter turns its key into a place, returns early if nothing would
 * change, edits a copy of the record and passes it to Store. Store clamps, compares, saves, tells
 * the sink and then runs the change handler. Entries are appended and not removed, so a place
 * taken once stays good.
 */
#include "client/forms/camera/control_states.h"

#include <algorithm>
#include <stdexcept>

namespace kd {
namespace {

void Clamp(ControlState& state) {
  // The upper bound is raised to min when max lies below it, because std::clamp needs ordered
  // bounds. A range of 5 to 3 thus holds every position at 5.
  if (state.kind == ControlKind::kTrackBar)
    state.position = std::clamp(state.position, state.min, std::max(state.min, state.max));
}

}  // namespace

void ControlStates::Add(std::string name, ControlState state) {
  if (Has(name)) throw std::logic_error("control added twice: " + name);
  std::size_t parent = 0;
  // The parent is looked up before anything is stored, so an unknown parent throws with the
  // containers unchanged.
  if (!state.parent.empty()) parent = IndexOf(state.parent);
  Clamp(state);
  const std::size_t index = entries_.size();
  if (!state.parent.empty()) entries_[parent].children.push_back(index);
  entries_.push_back({std::move(state), {}, {}});
  order_.push_back(name);
  index_.emplace(std::move(name), index);
  sink_(order_.back(), entries_.back().state);
}

std::size_t ControlStates::IndexOf(Key control) const {
  // A key that carries a place skips the map; the place is checked against the number of entries
  // and the key's name is not read.
  if (control.index_ != Key::kByName) {
    if (control.index_ >= entries_.size()) throw std::out_of_range("no control at " + std::to_string(control.index_));
    return control.index_;
  }
  const auto found = index_.find(control.name_);
  if (found == index_.end()) throw std::out_of_range("no control " + std::string(control.name_));
  return found->second;
}

ControlStates::Key ControlStates::Find(std::string_view name) const {
  Key key;
  // The key returned holds the place and no view of the name, so it may outlive the caller's
  // string.
  key.index_ = IndexOf(name);
  return key;
}

const ControlState& ControlStates::operator[](Key control) const { return entries_[IndexOf(control)].state; }

void ControlStates::SetOnChange(Key control, Handler handler) {
  entries_[IndexOf(control)].handler = std::move(handler);
}

void ControlStates::Store(std::size_t index, ControlState& next) {
  Entry& entry = entries_[index];
  // Clamping comes before the comparison: position 15 in a range of 0 to 10 that already stands at
  // 10 is no change.
  Clamp(next);
  if (entry.state == next) return;
  // Worked out before the move below, which replaces the old values.
  const bool changed = entry.state.position != next.position || entry.state.text != next.text;
  entry.state = std::move(next);
  // The sink hears of this change before the handler can cause further ones, so it receives them
  // in order.
  sink_(order_[index], entry.state);
  // The handler may change this very control again: it reads the stored state.
  if (changed && entries_[index].handler) entries_[index].handler();
}

template <class T>
void ControlStates::SetField(Key control, T ControlState::*field, T value) {
  const std::size_t index = IndexOf(control);
  if (entries_[index].state.*field == value) return;
  ControlState next = entries_[index].state;
  next.*field = std::move(value);
  Store(index, next);
}

void ControlStates::SetPosition(Key control, int position) {
  const std::size_t index = IndexOf(control);
  const ControlState& state = entries_[index].state;
  // Saves the copy of the record when the clamped position is the stored one; Store would find no
  // difference either.
  if (state.kind == ControlKind::kTrackBar &&
      std::clamp(position, state.min, std::max(state.min, state.max)) == state.position)
    return;
  ControlState next = state;
  next.position = position;
  Store(index, next);
}

void ControlStates::SetRange(Key control, int min, int max) {
  const std::size_t index = IndexOf(control);
  if (entries_[index].state.min == min && entries_[index].state.max == max) return;
  ControlState next = entries_[index].state;
  next.min = min;
  next.max = max;
  // A new range can move the position and so run the handler: position 0 under a new range of 1 to
  // 255 becomes 1.
  Store(index, next);
}

void ControlStates::SetText(Key control, std::u16string text) {
  SetField(control, &ControlState::text, std::move(text));
}

void ControlStates::SetEnabled(Key control, bool enabled) { SetField(control, &ControlState::enabled, enabled); }

void ControlStates::SetChecked(Key control, bool checked) { SetField(control, &ControlState::checked, checked); }

void ControlStates::SetItemIndex(Key control, int item) { SetField(control, &ControlState::itemIndex, item); }

void ControlStates::SetItems(Key control, std::vector<std::u16string> items, int item) {
  const std::size_t index = IndexOf(control);
  const ControlState& state = entries_[index].state;
  if (state.items == items && state.itemIndex == item) return;
  ControlState next = state;
  next.items = std::move(items);
  next.itemIndex = item;
  // List and index go out in one record, so the sink does not see a new list with an old index.
  Store(index, next);
}

void ControlStates::SetCaption(Key control, std::u16string caption) {
  SetField(control, &ControlState::caption, std::move(caption));
}

void ControlStates::EnableTree(std::size_t index, bool enabled) {
  // Children first, as the widget tree's own walk does.
  for (const std::size_t child : entries_[index].children) EnableTree(child, enabled);
  SetEnabled(order_[index], enabled);
}

void ControlStates::EnableControls(Key control, bool enabled, bool recursive) {
  if (recursive) {
    EnableTree(IndexOf(control), enabled);
  } else {
    // The children keep their own flags here, but IsEnabled still counts them as disabled while
    // this control is.
    SetEnabled(control, enabled);
  }
}

void ControlStates::FireTrackBarChanges() {
  // Handlers may set controls but must not add one, since growing entries_ would invalidate this
  // loop.
  for (Entry& entry : entries_) {
    if (entry.state.kind == ControlKind::kTrackBar && entry.handler) entry.handler();
  }
}

bool ControlStates::IsEnabled(Key control) const {
  for (const ControlState* state = &(*this)[control];; state = &(*this)[state->parent]) {
    if (!state->enabled) return false;
    if (state->parent.empty()) return true;
  }
}

void ControlStates::Update(Key control, const std::function<void(ControlState&)>& change) {
  const std::size_t index = IndexOf(control);
  ControlState next = entries_[index].state;
  // The edit works on a copy, so an exception from it leaves the stored record as it was.
  change(next);
  Store(index, next);
}

}  // namespace kd
