#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

// One statement of the capability table's construction. Copies replace the whole destination by the
// source (the cells keep pointing at the source's descriptors); cell steps write one cell of the model's
// (mini, version) table, creating missing levels first; a later write to a cell replaces its pointer.
enum class CapabilityOp : std::uint8_t {
  kModelCopy,     // every mini flag and version table of source_model
  kMiniCopy,      // every version table of (model, false) becomes those of (model, true)
  kVersionCopy,   // (model, mini, source_version) becomes (model, mini, version)
  kNumber,        // PropertyNumber minimum..maximum, default text
  kIrisStatus,    // PropertyIrisStatus
  kLighting,      // PropertyLighting, default from the time-zone bias
  kNightTrigger,  // PropertyDNNightTrigger
  kString,        // PropertyString, default text
  kLens,          // PropertyLens over the lens numbers
  kRoll,          // PropertyRoll: minimum and maximum are the two values, default text
  kLineSize,      // PropertyImageLineSize from the six fields of `line`
  kErase,         // removes the cell from that one table
  kShare,         // the descriptor of the same property in (source_model, source_mini, source_version)
};

struct CapabilityStep {
  CapabilityOp op = CapabilityOp::kNumber;
  bool mini = false;
  std::uint32_t version = 0;
  CAMERA_PROPERTY property = cmNONE;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  const char* text = "";
  // Start minimum, maximum, default; length minimum, maximum, default.
  std::array<std::uint16_t, 6> line{};
  CAMERA_MODEL source_model{};
  bool source_mini = false;
  std::uint32_t source_version = 0;
};

// The statements of one model, run in order.
struct CapabilityModelRows {
  CAMERA_MODEL model{};
  std::span<const CapabilityStep> steps;
};

// What the descriptors need beyond the rows.
struct CapabilityContext {
  std::set<std::int32_t> lenses;
  std::optional<int> bias_minutes;
  KDSetup* settings = nullptr;  // read by the night trigger
};

// Runs the rows of each model in the given order. Every new descriptor is appended to `descriptors`,
// which owns it; the table's cells are plain pointers into it. A step that copies or shares from a
// table that does not exist is a fault of the rows and raises GException.
void BuildCapabilityTable(std::span<const CapabilityModelRows> rows, const CapabilityContext& context,
                          KDSetup::CapabilityTable& table,
                          std::vector<std::unique_ptr<KDSetup::Property>>& descriptors);

}  // namespace kd
