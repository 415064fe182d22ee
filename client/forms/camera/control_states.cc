#include "client/forms/camera/control_states.h"

#include <algorithm>
#include <stdexcept>

namespace kd {
namespace {

void Clamp(ControlState& state) {
  if (state.kind == ControlKind::kTrackBar)
    state.position = std::clamp(state.position, state.min, std::max(state.min, state.max));
}

}  // namespace

void ControlStates::Add(std::string name, ControlState state) {
  if (Has(name)) throw std::logic_error("control added twice: " + name);
  std::size_t parent = 0;
  if (!state.parent.empty()) parent = IndexOf(state.parent);
  Clamp(state);
  const std::size_t index = entries_.size();
  if (!state.parent.empty()) entries_[parent].children.push_back(index);
  entries_.push_back({std::move(state), {}, {}});
  order_.push_back(name);
  index_.emplace(std::move(name), index);
  sink_(order_.back(), entries_.back().state);
}

std::size_t ControlStates::IndexOf(std::string_view name) const {
  const auto found = index_.find(name);
  if (found == index_.end()) throw std::out_of_range("no control " + std::string(name));
  return found->second;
}

const ControlState& ControlStates::operator[](std::string_view name) const { return entries_[IndexOf(name)].state; }

void ControlStates::SetOnChange(std::string_view name, Handler handler) {
  entries_[IndexOf(name)].handler = std::move(handler);
}

void ControlStates::Store(std::size_t index, ControlState& next) {
  Entry& entry = entries_[index];
  Clamp(next);
  if (entry.state == next) return;
  const bool changed = entry.state.position != next.position || entry.state.text != next.text;
  entry.state = std::move(next);
  sink_(order_[index], entry.state);
  // The handler may change this very control again: it reads the stored state.
  if (changed && entries_[index].handler) entries_[index].handler();
}

template <class T>
void ControlStates::SetField(std::string_view name, T ControlState::*field, T value) {
  const std::size_t index = IndexOf(name);
  if (entries_[index].state.*field == value) return;
  ControlState next = entries_[index].state;
  next.*field = std::move(value);
  Store(index, next);
}

void ControlStates::SetPosition(std::string_view name, int position) {
  const std::size_t index = IndexOf(name);
  const ControlState& state = entries_[index].state;
  if (state.kind == ControlKind::kTrackBar &&
      std::clamp(position, state.min, std::max(state.min, state.max)) == state.position)
    return;
  ControlState next = state;
  next.position = position;
  Store(index, next);
}

void ControlStates::SetRange(std::string_view name, int min, int max) {
  const std::size_t index = IndexOf(name);
  if (entries_[index].state.min == min && entries_[index].state.max == max) return;
  ControlState next = entries_[index].state;
  next.min = min;
  next.max = max;
  Store(index, next);
}

void ControlStates::SetText(std::string_view name, std::u16string text) {
  SetField(name, &ControlState::text, std::move(text));
}

void ControlStates::SetEnabled(std::string_view name, bool enabled) { SetField(name, &ControlState::enabled, enabled); }

void ControlStates::SetChecked(std::string_view name, bool checked) { SetField(name, &ControlState::checked, checked); }

void ControlStates::SetItemIndex(std::string_view name, int item) { SetField(name, &ControlState::itemIndex, item); }

void ControlStates::SetItems(std::string_view name, std::vector<std::u16string> items, int item) {
  const std::size_t index = IndexOf(name);
  const ControlState& state = entries_[index].state;
  if (state.items == items && state.itemIndex == item) return;
  ControlState next = state;
  next.items = std::move(items);
  next.itemIndex = item;
  Store(index, next);
}

void ControlStates::SetCaption(std::string_view name, std::u16string caption) {
  SetField(name, &ControlState::caption, std::move(caption));
}

void ControlStates::EnableTree(std::size_t index, bool enabled) {
  // Children first, as the widget tree's own walk does.
  for (const std::size_t child : entries_[index].children) EnableTree(child, enabled);
  SetEnabled(order_[index], enabled);
}

void ControlStates::EnableControls(std::string_view name, bool enabled, bool recursive) {
  if (recursive) {
    EnableTree(IndexOf(name), enabled);
  } else {
    SetEnabled(name, enabled);
  }
}

void ControlStates::FireTrackBarChanges() {
  for (Entry& entry : entries_) {
    if (entry.state.kind == ControlKind::kTrackBar && entry.handler) entry.handler();
  }
}

bool ControlStates::IsEnabled(std::string_view name) const {
  for (const ControlState* state = &(*this)[name];; state = &(*this)[state->parent]) {
    if (!state->enabled) return false;
    if (state->parent.empty()) return true;
  }
}

void ControlStates::Update(std::string_view name, const std::function<void(ControlState&)>& change) {
  const std::size_t index = IndexOf(name);
  ControlState next = entries_[index].state;
  change(next);
  Store(index, next);
}

}  // namespace kd
