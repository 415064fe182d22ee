#pragma once

#include <functional>
#include <utility>

namespace kd {

// An observable value: assigning a value that differs under `Compare` keeps the old one as Previous and
// then runs the owner's change routine on the assigning thread. An equal value changes nothing and never
// notifies. Construction runs no routine. Not locked: the owner's thread assigns.
template <typename Owner, typename T, typename Compare = std::less<T>>
class GProperty {
 public:
  using Callback = void (Owner::*)(GProperty&);

  GProperty(Owner* owner, T initial, Callback callback = nullptr)
      : owner_(owner), previous_(initial), current_(std::move(initial)), callback_(callback) {}
  GProperty(const GProperty&) = delete;
  GProperty& operator=(const GProperty&) = delete;

  void Set(const T& value) {
    Compare less;
    if (!less(current_, value) && !less(value, current_)) return;
    previous_ = std::move(current_);
    current_ = value;
    if (callback_ != nullptr && notify_ && owner_ != nullptr) (owner_->*callback_)(*this);
  }
  // Takes the other property's current value, with the same rule.
  void Set(const GProperty& other) { Set(other.current_); }
  GProperty& operator=(const T& value) {
    Set(value);
    return *this;
  }

  const T& Get() const { return current_; }
  operator const T&() const { return current_; }
  const T& Previous() const { return previous_; }

  void SetCallback(Callback callback) { callback_ = callback; }
  // On from construction; while off, changes are kept but the routine does not run.
  void SetNotify(bool on) { notify_ = on; }

 private:
  bool notify_ = true;
  Owner* owner_;
  T previous_;
  T current_;
  Callback callback_;
};

}  // namespace kd
