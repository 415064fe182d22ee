#pragma once

namespace kd {

// The value converters of the iris window's sliders: a track bar's position is the raw number the camera
// stores; the edit box beside it shows the value in the operator's units, rounded to the slider's step
// (step units of 10 to the power -digits). Values are extended precision; a position keeps the low 32 bits
// of its 64-bit truncation. A converter never changes after construction.
class ConvValue {
 public:
  // step must be at least 1, digits at least 0.
  ConvValue(int step, int digits) : step(step), digits(digits) {}
  virtual ~ConvValue() = default;

  // p
  virtual long double ToValue(int position) const;
  // trunc(v + 0.5)
  virtual int ToPosition(double value) const;
  // The value rounded to the nearest multiple of the step, a remainder of half an even step going down.
  long double Round(double value) const;

  const int step;
  const int digits;

 protected:
  // trunc(scaled + 0.5) as a 64-bit integer, its low 32 bits.
  static int Truncate(long double scaled);
};

// Gain: p x 0.125.
class ConvGain : public ConvValue {
 public:
  using ConvValue::ConvValue;
  long double ToValue(int position) const override;
  int ToPosition(double value) const override;
};

// F-stops: (p + 1) x 0.5.
class ConvFStop : public ConvValue {
 public:
  using ConvValue::ConvValue;
  long double ToValue(int position) const override;
  int ToPosition(double value) const override;
};

// Periods: p x 0.05.
class ConvPeriod : public ConvValue {
 public:
  using ConvValue::ConvValue;
  long double ToValue(int position) const override;
  int ToPosition(double value) const override;
};

}  // namespace kd
