#include "client/forms/camera/control_states.h"

#include <algorithm>
#include <stdexcept>

namespace kd {

void ControlStates::Add(std::string name, ControlState state) {
  if (!state.parent.empty() && !Has(state.parent)) throw std::out_of_range("control parent not added: " + state.parent);
  if (state.kind == ControlKind::kTrackBar)
    state.position = std::clamp(state.position, state.min, std::max(state.min, state.max));
  order_.push_back(name);
  const auto [entry, added] = states_.insert_or_assign(std::move(name), std::move(state));
  if (!added) throw std::logic_error("control added twice: " + entry->first);
  sink_(entry->first, entry->second);
}

const ControlState& ControlStates::operator[](std::string_view name) const {
  const auto found = states_.find(name);
  if (found == states_.end()) throw std::out_of_range("no control " + std::string(name));
  return found->second;
}

ControlState& ControlStates::At(std::string_view name) {
  const auto found = states_.find(name);
  if (found == states_.end()) throw std::out_of_range("no control " + std::string(name));
  return found->second;
}

void ControlStates::SetOnChange(std::string_view name, Handler handler) {
  At(name);
  handlers_.insert_or_assign(std::string(name), std::move(handler));
}

void ControlStates::Store(std::string_view name, const ControlState& next) {
  ControlState& state = At(name);
  if (state == next) return;
  const bool changed = state.position != next.position || state.text != next.text;
  state = next;
  sink_(name, state);
  if (!changed) return;
  if (const auto handler = handlers_.find(name); handler != handlers_.end() && handler->second) handler->second();
}

void ControlStates::SetPosition(std::string_view name, int position) {
  ControlState next = At(name);
  next.position = std::clamp(position, next.min, std::max(next.min, next.max));
  Store(name, next);
}

void ControlStates::SetRange(std::string_view name, int min, int max) {
  ControlState next = At(name);
  next.min = min;
  next.max = max;
  next.position = std::clamp(next.position, min, std::max(min, max));
  Store(name, next);
}

void ControlStates::SetText(std::string_view name, std::u16string text) {
  ControlState next = At(name);
  next.text = std::move(text);
  Store(name, next);
}

void ControlStates::SetEnabled(std::string_view name, bool enabled) {
  ControlState next = At(name);
  next.enabled = enabled;
  Store(name, next);
}

void ControlStates::EnableControls(std::string_view name, bool enabled, bool recursive) {
  if (recursive) {
    // Children first, as the widget tree's own walk does.
    for (const std::string& child : order_) {
      if (states_.find(child)->second.parent == name) EnableControls(child, enabled, true);
    }
  }
  SetEnabled(name, enabled);
}

void ControlStates::FireTrackBarChanges() {
  for (const std::string& name : order_) {
    if (states_.find(name)->second.kind != ControlKind::kTrackBar) continue;
    if (const auto handler = handlers_.find(name); handler != handlers_.end() && handler->second) handler->second();
  }
}

bool ControlStates::IsEnabled(std::string_view name) const {
  for (const ControlState* state = &(*this)[name];; state = &(*this)[state->parent]) {
    if (!state->enabled) return false;
    if (state->parent.empty()) return true;
  }
}

void ControlStates::Update(std::string_view name, const std::function<void(ControlState&)>& change) {
  ControlState next = At(name);
  change(next);
  if (next.kind == ControlKind::kTrackBar)
    next.position = std::clamp(next.position, next.min, std::max(next.min, next.max));
  Store(name, next);
}

}  // namespace kd
